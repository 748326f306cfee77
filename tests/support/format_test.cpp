/*
 * Pins the exact text produced by the formatting helpers, from single numbers up to whole
 * messages. The tests start with floats and dynamic values, go on to quoting, and end with textf
 * and errorf, whose verbs show the same value and quote forms inside a format string. The longer
 * input lists are tables run in a loop, with a trace naming the row that failed. Expected texts
 * follow Go's fmt conventions, so a change in one character counts as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/format.hpp"

namespace kestrova {
namespace {

TEST(FormatFloat, GoDefaultFormSwitchesToExponentBelow1eMinus4AndFrom1e6) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* shortestForm;  // %v
        const char* plainForm;     // formatFloat
    };
    // The shortest form turns to an exponent when the decimal exponent is below -4 or at least 6:
    // 999999.5 has exponent 5 and stays plain, 1e6 does not; 0.0001 has -4 and stays plain,
    // 0.00001 does not. A null plainForm skips the second check for values whose plain text runs
    // to a hundred characters or more.
    const Case cases[] = {
        {1e6, "1e+06", "1000000"},
        {123456, "123456", "123456"},
        {1234567, "1.234567e+06", "1234567"},
        {123456789, "1.23456789e+08", "123456789"},
        {100000, "100000", "100000"},
        {999999.5, "999999.5", "999999.5"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-05", "0.00001"},
        {1e-6, "1e-06", "0.000001"},
        {1e-7, "1e-07", "0.0000001"},
        {1e20, "1e+20", "100000000000000000000"},
        {1e21, "1e+21", "1000000000000000000000"},
        {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
        {9007199254740992.0, "9.007199254740992e+15", "9007199254740992"},
        {1.2345678901234567e19, "1.2345678901234567e+19", "12345678901234567000"},
        {2.0, "2", "2"},
        {-2.5, "-2.5", "-2.5"},
        {0.0, "0", "0"},
        {-0.0, "-0", "-0"},
        {5e-324, "5e-324", nullptr},
        {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
        {1e100, "1e+100", nullptr},
        {std::nan(""), "NaN", "NaN"},
        {inf, "+Inf", "+Inf"},
        {-inf, "-Inf", "-Inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortestForm);
        EXPECT_EQ(formatShortestFloat(c.value), c.shortestForm);
        if (c.plainForm) {
            EXPECT_EQ(formatFloat(c.value), c.plainForm);
        }
    }
    // The smallest positive double has one shortest digit, a 5 in the 324th decimal place, so its
    // plain form is a long run of zeros ending in 5.
    EXPECT_EQ(formatFloat(5e-324).substr(0, 8), "0.000000");
    EXPECT_EQ(formatFloat(5e-324).back(), '5');
    // Exponent 308 means 309 digits before the decimal point, and no fraction follows.
    EXPECT_EQ(formatFloat(1.7976931348623157e308).size(), 309u);
}

TEST(FormatValue, DefaultFormOfDynamicValues) {
    EXPECT_EQ(formatValue(Value(nullptr)), "<nil>");
    EXPECT_EQ(formatValue(Value("text \"as is\"")), "text \"as is\"");
    EXPECT_EQ(formatValue(Value(true)), "true");
    EXPECT_EQ(formatValue(Value(-42)), "-42");
    // Reading this value as signed would give -1.
    EXPECT_EQ(formatValue(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(formatValue(Value(1e6)), "1e+06");
    EXPECT_EQ(formatValue(Value::array({"a", "b", nullptr, 1.5})), "[a b <nil> 1.5]");
    EXPECT_EQ(formatValue(Value::array()), "[]");
    EXPECT_EQ(formatValue(Value::object()), "map[]");
    // Keys come out in byte order, not in the order given: B (0x42) sorts before a (0x61).
    EXPECT_EQ(formatValue(Value{{"k", "v"}, {"a", 1}, {"B", true}}), "map[B:true a:1 k:v]");
    EXPECT_EQ(formatValue(Value{{"a", {{"b", 1}}}, {"c", {1, 2}}}), "map[a:map[b:1] c:[1 2]]");
    // Bytes are listed as numbers; as text these two would read "hi".
    EXPECT_EQ(formatValue(Value::binary({104, 105})), "[104 105]");
}

TEST(Quote, EscapesNonPrintableRunesAndInvalidBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b\\c\n\t\x01\x7f\u00a0é\u200b\xff", R"("a\"b\\c\n\t\x01\x7f\u00a0é\u200b\xff")"},
        {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
        {std::string("\0", 1), R"("\x00")"},
        {"'", R"("'")"},
        {"\u0085\u00ad\u00a1\u00ff", R"("\u0085\u00ad¡ÿ")"},
        {"\u2028\u2029\u200e\u2060\u2064\ufeff", R"("\u2028\u2029\u200e\u2060\u2064\ufeff")"},
        {"\u3000\u2000\u200a\u202f\u205f\u1680", R"("\u3000\u2000\u200a\u202f\u205f\u1680")"},
        {"\ue000\uf8ff\ufdd0\uffff", R"("\ue000\uf8ff\ufdd0\uffff")"},
        {"\U000e0001\U000f0000\U0010ffff", R"("\U000e0001\U000f0000\U0010ffff")"},
        {"中文，全角。😀\U0001f1e6\u0301\ufffd", "\"中文，全角。😀\U0001f1e6\u0301\ufffd\""},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is invalid UTF-8
        {"\xe4\xb8", R"("\xe4\xb8")"},          // truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(quote(c.in), c.out);
    }
}

TEST(Quote, RunesInSingleQuotes) {
    EXPECT_EQ(quoteRune('x'), "'x'");
    EXPECT_EQ(quoteRune('\''), R"('\'')");
    // The quote that needs escaping is the one used as delimiter, so a double quote stays bare
    // here.
    EXPECT_EQ(quoteRune('"'), R"('"')");
    EXPECT_EQ(quoteRune('\n'), R"('\n')");
    // The argument is a code point, not a byte: 0xff is the letter ÿ, whereas the lone byte \xff
    // in a string is invalid.
    EXPECT_EQ(quoteRune(0xff), "'ÿ'");
    EXPECT_EQ(quoteRune(0x80), R"('\u0080')");
    // A surrogate is no valid rune and is replaced by U+FFFD itself, not by an escape.
    EXPECT_EQ(quoteRune(0xD800), "'\ufffd'");
}

TEST(Quote, BackquotedWhenTheTextAllowsIt) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Nothing can be escaped between backquotes, so a backquote, a line break, DEL, a byte order
    // mark or invalid UTF-8 forces the double-quoted form. Tabs and no-break spaces are allowed
    // through.
    const Case cases[] = {
        {"plain text", "`plain text`"},
        {"tab\there \u00a0中", "`tab\there \u00a0中`"},
        {"C:\\path \"x\"", "`C:\\path \"x\"`"},
        {"back`quote", R"("back`quote")"},
        {"line\nbreak", R"("line\nbreak")"},
        {"del\x7f", R"("del\x7f")"},
        {"bom\ufeff", R"("bom\ufeff")"},
        {"bad\xff", R"("bad\xff")"},
        {"", "``"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quoteBackquoted(c.in), c.out);
    }
}

TEST(Textf, VerbsRenderTheirArguments) {
    const Value number(0.5);
    const Value text("v");
    const Value list = Value::array({1, "a"});
    const Error cause("boom");
    EXPECT_EQ(textf("%s=%d %t %v", "a", 42, true, 2.5), "a=42 true 2.5");
    EXPECT_EQ(textf("%v|%v|%v|%v|%v|%v", "s", -7, 1e6, false, number, cause), "s|-7|1e+06|false|0.5|boom");
    // With the # flag the backquoted form is preferred: c:\x keeps its single backslash, while a`b
    // has to fall back to double quotes.
    EXPECT_EQ(textf("%q %q %#q %#q", "a\"b", text, "c:\\x", "a`b"), R"("a\"b" "v" `c:\x` "a`b")");
    EXPECT_EQ(textf("%q", std::int64_t{'x'}), "'x'");
    EXPECT_EQ(textf("%s %v", list, Value(nullptr)), "[1 a] <nil>");
    EXPECT_EQ(textf("failed: %w", cause), "failed: boom");
    EXPECT_EQ(textf("100%% %s", "done"), "100% done");
    // The sign counts towards the width: -42 in six columns is a minus and five digits.
    EXPECT_EQ(textf("%02d:%03d:%06d %06d", 5, 7, 123, -42), "05:007:000123 -00042");
    // Padding counts characters, not bytes: 中 takes three bytes in UTF-8 but still gets four
    // spaces to fill five columns.
    EXPECT_EQ(textf("[%5s|%-5s|%3d]", "ab", "中", 7), "[   ab|中    |  7]");
    EXPECT_EQ(textf("%02d", 12345), "12345");
    EXPECT_EQ(textf("参数无效：%s。", "全角"), "参数无效：全角。");
}

TEST(Textf, MismatchedAndMissingArgumentsAreShownInPlace) {
    const Value number(1.5);
    const Value nothing(nullptr);
    EXPECT_EQ(textf("%d", "x"), "%!d(string=x)");
    EXPECT_EQ(textf("%s", 5), "%!s(int=5)");
    EXPECT_EQ(textf("%d", 1.5), "%!d(float64=1.5)");
    // A Value is reported under the type it holds, here the same as a bare double; a null one,
    // below, has no type to name.
    EXPECT_EQ(textf("%d", number), "%!d(float64=1.5)");
    EXPECT_EQ(textf("%t", "yes"), "%!t(string=yes)");
    EXPECT_EQ(textf("%d", nothing), "%!d(<nil>)");
    EXPECT_EQ(textf("%w", "plain"), "%!w(string=plain)");
    EXPECT_EQ(textf("%z", 1), "%!z(int=1)");
    EXPECT_EQ(textf("%s and %s", "one"), "one and %!s(MISSING)");
    EXPECT_EQ(textf("%s", "a", 2, true), "a%!(EXTRA int=2, bool=true)");
    EXPECT_EQ(textf("tail %"), "tail %!(NOVERB)");
}

TEST(Errorf, KeepsTheWrappedCauseReachable) {
    // The detail is empty because find looks it up by type alone.
    struct Tag final : ErrorDetail {};
    const Error inner("root cause", std::make_shared<const Tag>());
    const Error middle = errorf("step %s: %w", "one", inner);
    const Error outer = errorf("%s 参数无效: %w", "video_url", middle);
    EXPECT_EQ(outer.message(), "video_url 参数无效: step one: root cause");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "step one: root cause");
    // The tag sits two causes down, so the search has to go from outer through middle to inner.
    EXPECT_NE(outer.find<Tag>(), nullptr);

    const Error plain = errorf("value %v", 3);
    EXPECT_EQ(plain.message(), "value 3");
    EXPECT_EQ(plain.cause(), nullptr);
    EXPECT_EQ(errorf("%s", inner).find<Tag>(), nullptr);  // %s shows the text, does not wrap
}

}  // namespace
}  // namespace kestrova
