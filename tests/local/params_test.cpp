/*
 * Fixes the contract of the parameter readers that plans use: what counts as absent, what is
 * refused and with which message, and how values are normalized. The readers take a JSON object
 * and a key and return a result that holds either the value, possibly empty for optional ones, or
 * an error whose text names the key. The last test covers the start and end times, where
 * validation comes before the duration is computed.
 */
#include "local/plans/params.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;

// Yields an empty string on success, so comparing it with an expected message also fails when a
// reader accepts what it should refuse.
template <class T>
std::string messageOf(const Result<T>& result) {
    return result ? "" : result.error().message();
}

TEST(ParamReaders, StringsAreTrimmedCheckedAndBlankMeansAbsent) {
    // A null differs from a missing key here: it is given, but is not a string. The newline in
    // "bad" sits between two letters, where trimming cannot remove it.
    const Value params = {{"a", "  clip.mp4 "}, {"blank", "   "}, {"n", 3}, {"null", nullptr}, {"bad", "x\ny"}};
    EXPECT_EQ(optionalStringParam(params, "a").value(), "clip.mp4");
    EXPECT_EQ(optionalStringParam(params, "blank").value(), std::nullopt);
    EXPECT_EQ(optionalStringParam(params, "missing").value(), std::nullopt);
    EXPECT_EQ(messageOf(optionalStringParam(params, "n")), "n 必须是字符串");
    EXPECT_EQ(messageOf(optionalStringParam(params, "null")), "null 必须是字符串");
    EXPECT_EQ(messageOf(optionalStringParam(params, "bad")), "bad 包含不安全字符");
    EXPECT_EQ(requiredStringParam(params, "a").value(), "clip.mp4");
    EXPECT_EQ(messageOf(requiredStringParam(params, "blank")), "blank 是必填参数");
    EXPECT_EQ(messageOf(requiredStringParam(params, "missing")), "missing 是必填参数");
}

TEST(ParamReaders, StringListsDropBlanksAndRefuseOtherShapes) {
    // Blank entries are dropped before the count is checked, so "blanks" fails just like "empty".
    // In "mixed" a single number is enough to refuse the whole list.
    const Value params = {
        {"urls", {" a.mp4", "", "  ", "b.mp4 "}}, {"blanks", {" ", ""}}, {"empty", Value::array()}, {"one", "a.mp4"},
        {"mixed", Value::array({"a", 1})},        {"null", nullptr}};
    EXPECT_THAT(requiredStringListParam(params, "urls").value(), ElementsAre("a.mp4", "b.mp4"));
    EXPECT_EQ(messageOf(requiredStringListParam(params, "blanks")), "blanks 至少需要 1 个元素");
    EXPECT_EQ(messageOf(requiredStringListParam(params, "empty")), "empty 至少需要 1 个元素");
    EXPECT_EQ(messageOf(requiredStringListParam(params, "missing")), "missing 是必填参数");
    for (const char* key : {"one", "mixed", "null"}) {
        EXPECT_EQ(messageOf(requiredStringListParam(params, key)), std::string(key) + " 必须是字符串数组");
    }
}

TEST(ParamReaders, NumbersComeAsNumbersOrTexts) {
    // Text is trimmed and then parsed, exponents included: "1e1" gives 10. A boolean is refused
    // rather than read as 0 or 1.
    const Value params = {{"f", 1.5},     {"i", std::int64_t{3}}, {"text", " 2.5 "}, {"blank", ""},
                          {"exp", "1e1"}, {"word", "abc"},        {"flag", true}};
    EXPECT_EQ(optionalFloatParam(params, "f").value(), 1.5);
    EXPECT_EQ(optionalFloatParam(params, "i").value(), 3.0);
    EXPECT_EQ(optionalFloatParam(params, "text").value(), 2.5);
    EXPECT_EQ(optionalFloatParam(params, "exp").value(), 10.0);
    EXPECT_EQ(optionalFloatParam(params, "blank").value(), std::nullopt);
    EXPECT_EQ(optionalFloatParam(params, "missing").value(), std::nullopt);
    EXPECT_EQ(messageOf(optionalFloatParam(params, "word")), "word 必须是数字");
    EXPECT_EQ(messageOf(optionalFloatParam(params, "flag")), "flag 必须是数字");
}

TEST(ParamReaders, UnsupportedOnlyWhenGivenWithAValue) {
    // Zero, false and an empty object count as given, whereas null, an empty list and blank text
    // do not. Null is thus harmless here although the string readers refuse it.
    const Value params = {{"null", nullptr}, {"empty", Value::array()}, {"blank", " "}, {"list", {"fade"}}, {"zero", 0},
                          {"off", false},    {"map", Value::object()}};
    for (const char* key : {"missing", "null", "empty", "blank"}) EXPECT_TRUE(unsupportedIfPresent(params, key)) << key;
    for (const char* key : {"list", "zero", "off", "map"}) {
        auto status = unsupportedIfPresent(params, key);
        ASSERT_FALSE(status) << key;
        EXPECT_EQ(status.error().message(), std::string(key) + " 当前不支持本地执行，请使用 cloud 模式");
    }
}

TEST(ParamReaders, TrimWindowAndDuration) {
    // An empty error marks a window that must be accepted. Equal times are refused, since 3 to 3
    // would last nothing.
    const struct {
        std::optional<double> start, end;
        std::string error;
        std::optional<double> duration;
    } cases[] = {
        {std::nullopt, std::nullopt, "", std::nullopt},
        {std::nullopt, 5.0, "", 5.0},
        {1.5, 4.0, "", 2.5},
        {0.0, std::nullopt, "", std::nullopt},
        {-1.0, 5.0, "start_time 必须大于等于 0", std::nullopt},
        {std::nullopt, 0.0, "end_time 必须大于 0", std::nullopt},
        {3.0, 3.0, "end_time 必须大于 start_time", std::nullopt},
    };
    for (const auto& c : cases) {
        const Status window = validateTrimWindow(c.start, c.end);
        EXPECT_EQ(window ? "" : window.error().message(), c.error);
        if (c.error.empty()) {
            // A missing start counts as 0, so an end of 5 lasts 5, and 1.5 to 4 lasts 2.5. Without
            // an end the duration stays unknown, even when the start is 0.
            EXPECT_EQ(trimDuration(c.start, c.end), c.duration);
        }
    }
}

}  // namespace
}  // namespace kestrova::local
