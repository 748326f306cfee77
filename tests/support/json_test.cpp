#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/json.hpp"

namespace kestrova {
namespace {

std::string compact(const Value& v) {
    auto text = writeJson(v, kCompactJson);
    return text ? *text : "ERROR: " + text.error().message();
}

TEST(JsonWriter, FloatsUseShortestDigitsAndSwitchToExponentOnlyOutsideTheJsonRange) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1e-7, "1e-7"},
        {1e-6, "0.000001"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1e6, "1000000"},
        {123456, "123456"},
        {1234567, "1234567"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.0 / 3, "0.3333333333333333"},
        {9007199254740992.0, "9007199254740992"},
        {9.007199254740992e+15, "9007199254740992"},
        // From 2^53 on the shortest digits are padded with zeros, not replaced by the exact integer.
        {1.2345678901234567e19, "12345678901234567000"},
        {12345678901234567891.0, "12345678901234567000"},
        {1152921504606846976.0, "1152921504606847000"},
        {-9007199254740994.0, "-9007199254740994"},
        {9.99999999999999e20, "999999999999999000000"},
        {2.0, "2"},
        {-0.0, "-0"},
        {0.0, "0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-1.5e-10, "-1.5e-10"},
        {1.2e-100, "1.2e-100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compact(Value(c.value)), c.text);
    }
}

TEST(JsonWriter, IntegersAreExact) {
    EXPECT_EQ(compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(compact(Value(9007199254740993LL)), "9007199254740993");
}

TEST(JsonWriter, NonFiniteNumbersFailAndWriteNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [value, message] :
         {std::pair{std::nan(""), "json: unsupported value: NaN"}, std::pair{inf, "json: unsupported value: +Inf"},
          std::pair{-inf, "json: unsupported value: -Inf"}}) {
        Value doc = {{"ok", 1}, {"bad", Value::array({1, value})}};
        auto text = writeJson(doc, kDocumentJson);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), message);
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in;
        bool escapeHTML;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b\\c\n\r\t\b\f", false, R"("a\"b\\c\n\r\t\b\f")"},
        {std::string("\x00\x01\x1b\x1f\x7f", 5), false, "\"\\u0000\\u0001\\u001b\\u001f\x7f\""},
        {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
        {"<a&b>", false, R"("<a&b>")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", false, R"("\u2028\u2029")"},
        {"é中😀", false, "\"é中😀\""},
        {"a\xff"
         "b",
         false, R"("a\ufffdb")"},
        {"\xc3", false, R"("\ufffd")"},                      // truncated sequence
        {"\xed\xa0\x80", false, R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate: each byte
        {"\xc0\xaf", false, R"("\ufffd\ufffd")"},            // overlong
        {"\xef\xbf\xbd", false, "\"\xef\xbf\xbd\""},         // a real U+FFFD stays raw
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        auto text = writeJson(Value(c.in), JsonOptions{false, c.escapeHTML, false});
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.out);
    }
}

TEST(JsonWriter, HtmlEscapingAppliesToKeysToo) {
    EXPECT_EQ(compact(Value{{"<k>", "&"}}), R"({"\u003ck\u003e":"\u0026"})");
}

TEST(JsonWriter, IndentedLayoutMatchesTheEncoder) {
    Value doc = {
        {"a", 1},
        {"b", {1, 2}},
        {"c", Value::object()},
        {"d", Value::array()},
        {"e", "<&>\xe2\x80\xa8\b\x1b\xff"},
        {"n", nullptr},
        {"t", "0001-01-01T00:00:00Z"},
    };
    const std::string expected = R"({
  "a": 1,
  "b": [
    1,
    2
  ],
  "c": {},
  "d": [],
  "e": "\u003c\u0026\u003e\u2028\b\u001b\ufffd",
  "n": null,
  "t": "0001-01-01T00:00:00Z"
}
)";
    auto text = writeJson(doc, JsonOptions{true, true, true});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);

    auto file = writeJson(doc, kFileJson);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, expected.substr(0, expected.size() - 1));
}

TEST(JsonWriter, CompactFormHasNoBlanksAndKeysSortBytewise) {
    Value doc = {{"b", {1, 2}}, {"a", 1}, {"10", true}, {"9", false}, {"é", nullptr}, {"Z", Value::object()}};
    EXPECT_EQ(compact(doc), R"({"10":true,"9":false,"Z":{},"a":1,"b":[1,2],"é":null})");
}

TEST(JsonWriter, OrderedRecordsKeepFieldOrderAndNest) {
    OrderedValue record;
    record["zeta"] = 1;
    record["alpha"] = OrderedValue::array({OrderedValue{{"y", 2}, {"x", 3.5}}});
    auto text = writeJson(record, kDocumentJson);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"zeta\": 1,\n  \"alpha\": [\n    {\n      \"y\": 2,\n      \"x\": 3.5\n    }\n  ]\n}\n");
}

std::string parseError(std::string_view text) {
    auto v = parseJson(text);
    return v ? "OK " + compact(*v) : v.error().message();
}

TEST(JsonReader, ReadsValuesWithEveryNumberAsDouble) {
    auto v = parseJson(" {\"a\": [1, -2.5e3, 0, true, false, null, \"x\"], \"b\": {}, \"c\": []} \n");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["a"][0].is_number_float());
    EXPECT_TRUE((*v)["a"][2].is_number_float());
    EXPECT_EQ(compact(*v), R"({"a":[1,-2500,0,true,false,null,"x"],"b":{},"c":[]})");
    EXPECT_EQ(parseError("9007199254740993"), "OK 9007199254740992");
    EXPECT_EQ(parseError("1e-400"), "OK 0");
    EXPECT_EQ(parseError("-1e-400"), "OK -0");
    EXPECT_EQ(parseError("5e-324"), "OK 5e-324");
    EXPECT_EQ(parseError("0.000000000000000000000000000001e-300"), "OK 0");
}

TEST(JsonReader, DuplicateKeysKeepTheLast) { EXPECT_EQ(parseError(R"({"a":1,"b":2,"a":3})"), R"(OK {"a":3,"b":2})"); }

TEST(JsonReader, StringsDecodeEscapesAndRepairInvalidText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u4E2D")", "é中"},
        {R"("\ud83d\ude00")", "😀"},
        {R"("\ud83d")", "\xef\xbf\xbd"},    // lone high surrogate
        {R"("\ude00x")", "\xef\xbf\xbdx"},  // lone low surrogate
        {R"("\ud83d\u0041")",
         "\xef\xbf\xbd"
         "A"},                                           // high surrogate, then an ordinary escape
        {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd😀"},   // a second high surrogate still pairs
        {"\"a\xff\xc3\"", "a\xef\xbf\xbd\xef\xbf\xbd"},  // invalid bytes
        {"\"\x7f\"", "\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto v = parseJson(c.in);
        ASSERT_TRUE(v) << v.error().message();
        EXPECT_EQ(v->get<std::string>(), c.out);
    }
}

TEST(JsonReader, SyntaxErrorsReadLikeGo) {
    struct Case {
        std::string in;
        std::string message;
    };
    const Case cases[] = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"[1, 2", "unexpected end of JSON input"},
        {R"({"a")", "unexpected end of JSON input"},
        {R"("abc)", "unexpected end of JSON input"},
        {"tru", "unexpected end of JSON input"},
        {"-", "unexpected end of JSON input"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"{} x", "invalid character 'x' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        {"\"a\nb\"", "invalid character '\\n' in string literal"},
        {"\"\t\"", "invalid character '\\t' in string literal"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
        {"trux", "invalid character 'x' in literal true (expecting 'e')"},
        {"nul", "unexpected end of JSON input"},
        {"fals_", "invalid character '_' in literal false (expecting 'e')"},
        {"-a", "invalid character 'a' in numeric literal"},
        {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
        {"1e+", "unexpected end of JSON input"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"'a'", "invalid character '\\'' looking for beginning of value"},
        {"\xff", "invalid character 'ÿ' looking for beginning of value"},
        {std::string("[\x01]", 3), "invalid character '\\x01' looking for beginning of value"},
        {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
        {"[-1e400, 1]", "json: cannot unmarshal number -1e400 into Go value of type float64"},
        {"[1E+400, 2e999]",
         "json: cannot unmarshal number 1E+400 into Go value of type float64"},  // as written, first one
        {"[1e400, x]", "invalid character 'x' looking for beginning of value"},  // syntax first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parseError(c.in), c.message);
    }
}

// Files of records read numbers beyond the double range as infinities; everything else, syntax
// errors first, reads as for dynamic values.
TEST(JsonReader, RecordFilesReadOutOfRangeNumbersAsInfinity) {
    auto v = parseJson(R"({"big": 1e999, "small": -1E+400, "tiny": 1e-400, "list": [2e308, 1]})", JsonNumbers::Record);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ((*v)["big"].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)["small"].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)["tiny"].get<double>(), 0.0);
    EXPECT_EQ((*v)["list"][0].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)["list"][1].get<double>(), 1.0);
    // Such a value is never written back as a number.
    EXPECT_FALSE(writeJson(*v, kFileJson));

    auto syntax = parseJson("[1e999, x]", JsonNumbers::Record);
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().message(), "invalid character 'x' looking for beginning of value");
    EXPECT_EQ(parseError("1e999"), "json: cannot unmarshal number 1e999 into Go value of type float64");
}

TEST(JsonReader, NestingIsLimitedToTenThousandLevels) {
    const std::string deepest = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_TRUE(parseJson(deepest));
    const std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
    EXPECT_EQ(parseError(tooDeep), "invalid character '[' exceeded max depth");
    const std::string hostile = std::string(1'000'000, '{');
    EXPECT_EQ(parseError(hostile), "invalid character '{' looking for beginning of object key string");
    EXPECT_EQ(parseError(std::string(1'000'000, '[')), "invalid character '[' exceeded max depth");
}

TEST(JsonReader, WrittenTextReadsBackTheSameValue) {
    const std::string source = R"({"a":[0.1,1e-7,1e21,-0,"<\u2028>"],"b":{"c":null,"d":true}})";
    auto v = parseJson(source);
    ASSERT_TRUE(v);
    for (const JsonOptions& options : {kDocumentJson, kFileJson, kCompactJson}) {
        auto text = writeJson(*v, options);
        ASSERT_TRUE(text);
        auto again = parseJson(*text);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *v);
    }
}

TEST(JsonMembers, ExactKeyFirstThenOneThatDiffersInCase) {
    const Value object = {{"Mode", "folded"}, {"mode", "exact"}, {"API_KEY", "k"}};
    EXPECT_EQ(*findMemberFolded(object, "mode"), "exact");
    EXPECT_EQ(*findMemberFolded(object, "api_key"), "k");
    EXPECT_EQ(findMemberFolded(object, "api-key"), nullptr);
    EXPECT_EQ(findMemberFolded(Value("mode"), "mode"), nullptr);
}

}  // namespace
}  // namespace kestrova
