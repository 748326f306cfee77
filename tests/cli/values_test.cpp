/*
 * Pins down the text conversions behind flag values by calling them directly, without a command
 * tree. Each parser is given accepted spellings with their results, then rejected ones with the
 * exact error text. Those texts matter beyond this level, because the command line parser embeds
 * them in its "invalid argument" messages. The CSV functions are tested in both directions, ending
 * with a record that is written and read back.
 */
#include "cli/values.hpp"
#include "support/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::cli {
namespace {

struct BoolCase {
    const char* text;
    bool value;
};

// Twelve exact spellings are accepted. Matching is not case-insensitive, since "tRUE" fails, and
// surrounding spaces are not trimmed.
TEST(FlagValues, BoolLiterals) {
    for (const BoolCase& c : std::initializer_list<BoolCase>{{"1", true},
                                                             {"t", true},
                                                             {"T", true},
                                                             {"TRUE", true},
                                                             {"true", true},
                                                             {"True", true},
                                                             {"0", false},
                                                             {"f", false},
                                                             {"F", false},
                                                             {"FALSE", false},
                                                             {"false", false},
                                                             {"False", false}}) {
        SCOPED_TRACE(c.text);
        auto parsed = parseBoolText(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.value);
    }
    for (const char* bad : {"yes", "tRUE", "", " true", "2"}) {
        SCOPED_TRACE(bad);
        auto parsed = parseBoolText(bad);
        ASSERT_FALSE(parsed);
        // None of the bad words contains a character that needs escaping, so plain concatenation
        // gives the quoted form. The same holds for the float and integer tables below.
        EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
    }
}

struct FloatCase {
    const char* text;
    double value;
};

TEST(FlagValues, FloatSyntax) {
    const double inf = std::numeric_limits<double>::infinity();
    // Underscores may separate digits in the whole part, the fraction and the exponent:
    // "1_23.50_0_0e+1_2" is 123.5 times 10 to the 12th, or 1.235e14. Hex floats scale by powers of
    // two, so "0X1.8P1" is 1.5 times 2, or 3. A value too small to represent, such as 1e-400,
    // becomes 0 without an error.
    for (const FloatCase& c : std::initializer_list<FloatCase>{{"1.5", 1.5},
                                                               {".5", 0.5},
                                                               {"5.", 5},
                                                               {"-2e3", -2000},
                                                               {"1E-2", 0.01},
                                                               {"+7", 7},
                                                               {"1_000", 1000},
                                                               {"1_23.5", 123.5},
                                                               {"1_23.50_0_0e+1_2", 1.235e14},
                                                               {"0x1p-2", 0.25},
                                                               {"0X1.8P1", 3},
                                                               {"0x_1p0", 1},
                                                               {"inf", inf},
                                                               {"-Infinity", -inf},
                                                               {"+INF", inf},
                                                               {"1e-400", 0}}) {
        SCOPED_TRACE(c.text);
        auto parsed = parseFloatText(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message();
        // The comparison is exact, with no tolerance, and it also works for the infinities.
        EXPECT_EQ(*parsed, c.value);
    }
    // NaN is handled apart from the table because it never compares equal, not even to itself.
    auto nan = parseFloatText("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));

    // "0x10" is rejected because a hex float needs a p exponent. An underscore must have a digit
    // on both sides, so "1_.5" and "1._5" fail; the accepted "0x_1p0" shows that a base prefix may
    // also come before it. Unlike the infinities, nan may not carry a sign.
    for (const char* bad : {"abc", "", " 1", "1 ", "+nan", "0x10", "1e", "1e+", "_1", "1_", "1__0", "1_.5", "1._5",
                            "1.2.3", "infx", "--1", "0x", "1,5"}) {
        SCOPED_TRACE(bad);
        auto parsed = parseFloatText(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseFloat: parsing \"") + bad + "\": invalid syntax");
    }
    // Overflow is an error, unlike the underflow above, and it has its own wording because the
    // syntax itself is valid.
    auto huge = parseFloatText("1e400");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(), "strconv.ParseFloat: parsing \"1e400\": value out of range");
}

struct IntCase {
    const char* text;
    std::int64_t value;
};

TEST(FlagValues, IntSyntaxWithBasePrefixes) {
    // The prefix selects the base, and a bare leading zero means octal: "010" is 8 and "0_7" is 7.
    // An underscore may follow the prefix, so "0x_1f" is 16 + 15 = 31. The last two entries are
    // the ends of the 64-bit range. The negative end is one larger in magnitude than the positive
    // end, so it cannot be read as a positive int64 and then negated.
    for (const IntCase& c :
         std::initializer_list<IntCase>{{"42", 42},
                                        {"-42", -42},
                                        {"+5", 5},
                                        {"0", 0},
                                        {"010", 8},
                                        {"0x1F", 31},
                                        {"0X1f", 31},
                                        {"0o17", 15},
                                        {"0b101", 5},
                                        {"1_000", 1000},
                                        {"0x_1f", 31},
                                        {"0_7", 7},
                                        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}}) {
        SCOPED_TRACE(c.text);
        auto parsed = parseIntText(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(*parsed, c.value);
    }
    // "08" and "09" are syntax errors because 8 and 9 are not octal digits; there is no fallback
    // to decimal.
    for (const char* bad : {"08", "09", "", "+", "-", "0x", "_1", "1_", "1__0", "1.0", "1e3", " 1", "0b2", "abc"}) {
        SCOPED_TRACE(bad);
        auto parsed = parseIntText(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseInt: parsing \"") + bad + "\": invalid syntax");
    }
    // The first two values lie one step beyond each end of the range. They are well formed, so the
    // error must say "out of range" and not "invalid syntax".
    for (const char* big : {"9223372036854775808", "-9223372036854775809", "99999999999999999999999"}) {
        SCOPED_TRACE(big);
        auto parsed = parseIntText(big);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(),
                  std::string("strconv.ParseInt: parsing \"") + big + "\": value out of range");
    }
}

TEST(FlagValues, ErrorTextsQuoteTheInput) {
    // The input is escaped inside the message, so a quote, a newline or a stray byte becomes
    // visible text and cannot break up the line.
    EXPECT_EQ(parseIntText("a\"b\n").error().message(), "strconv.ParseInt: parsing \"a\\\"b\\n\": invalid syntax");
    EXPECT_EQ(parseBoolText("\xff").error().message(), "strconv.ParseBool: parsing \"\\xff\": invalid syntax");
}

struct CsvCase {
    const char* text;
    std::vector<std::string> fields;
};

TEST(FlagValues, CsvRecords) {
    // Only the first record is read, so "a\nb" yields just "a", and blank lines before it are
    // skipped. A carriage return is dropped before a newline or at the end of the text but kept
    // inside a field. Spaces always stay. Within quotes, a doubled quote stands for one quote, and
    // commas and newlines are ordinary characters.
    for (const CsvCase& c : std::initializer_list<CsvCase>{
             {"a", {"a"}},
             {"a,b", {"a", "b"}},
             {" a, b", {" a", " b"}},
             {"a,", {"a", ""}},
             {",", {"", ""}},
             {"a,\"b,c\"", {"a", "b,c"}},
             {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
             {"\"two\nlines\",x", {"two\nlines", "x"}},
             {"a\nb", {"a"}},
             {"\n\na,b", {"a", "b"}},
             {"a\r\n", {"a"}},
             {"a\r", {"a"}},
             {"a\rb", {"a\rb"}},
             {"\"\"", {""}},
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parseCsvRecord(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(*parsed, c.fields);
    }
}

TEST(FlagValues, CsvErrors) {
    // Lines and columns count from 1. A bare quote is reported at its own position, so "x,a\"b"
    // gives column 4. A missing closing quote is reported just past the end: "\"abc" has four
    // characters and gives column 5. Skipped blank lines still count towards the line number. The
    // "record on line" prefix appears when the error is on a later line than the record's start.
    // Text made only of blank lines holds no record and gives EOF.
    const std::pair<const char*, const char*> cases[] = {
        {"a\"b", "parse error on line 1, column 2: bare \" in non-quoted-field"},
        {"x,a\"b", "parse error on line 1, column 4: bare \" in non-quoted-field"},
        {"\"a\"b", "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
        {"\"abc", "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
        {"\"a\nbc", "record on line 1; parse error on line 2, column 3: extraneous or missing \" in quoted-field"},
        {"\n\na\"b", "parse error on line 3, column 2: bare \" in non-quoted-field"},
        {"\n\n", "EOF"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parseCsvRecord(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), message);
    }
}

TEST(FlagValues, CsvWritingQuotesOnlyWhereNeeded) {
    EXPECT_EQ(formatCsvRecord({"a", "b"}), "a,b");
    // A comma, a quote, a leading space or a newline makes a field quoted, and quotes inside it
    // are doubled. An empty field is written as nothing, which is why the expected text ends in a
    // comma.
    EXPECT_EQ(formatCsvRecord({"a,b", "say \"x\"", " lead", "line\nfeed", ""}),
              "\"a,b\",\"say \"\"x\"\"\",\" lead\",\"line\nfeed\",");
    EXPECT_EQ(formatCsvRecord({}), "");
    // What is written reads back the same.
    const std::vector<std::string> fields{"a,b", "q\"q", " s", "plain"};
    EXPECT_EQ(parseCsvRecord(formatCsvRecord(fields)).value(), fields);
}

}  // namespace
}  // namespace kestrova::cli
