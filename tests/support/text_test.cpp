#include "support/text.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TextHelpers, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {" \t\n\v\f\rx y\r\n", "x y"},
        {"\u00a0\u3000x\u2028\u0085", "x"},
        {"\u00e9", "\u00e9"},
        {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong form of a blank is not a blank
        {"x\xE2\x80", "x\xE2\x80"},  // a truncated sequence stays
        {"x\x80\u3000", "x\x80"},    // a stray continuation byte stays, the blank after it goes
        {"   ", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimSpace(text), expected) << text;
    EXPECT_EQ(trimRightSpace("\u3000 x \u3000"), "\u3000 x");
    EXPECT_EQ(trimTrailingLineBreaks("a\n b\n\n"), "a\n b");
}

TEST(TextHelpers, PaddingCountsRunesAndReplacementNeverRescans) {
    EXPECT_EQ(padRight("模式", 4), "模式  ");
    EXPECT_EQ(padRight("toolong", 3), "toolong");
    EXPECT_EQ(replaceAll("@A@-@A@", "@A@", "x@A@"), "x@A@-x@A@");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(TextHelpers, CaseFoldingTouchesAsciiLettersOnly) {
    EXPECT_EQ(asciiLower("MiXed-ÄÉ_09"), "mixed-ÄÉ_09");
    EXPECT_TRUE(equalFoldASCII("Disable_Update_Check", "disable_update_check"));
    EXPECT_FALSE(equalFoldASCII("mode", "modes"));
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join({}, ", "), "");
}

TEST(TextHelpers, UnicodeLowerCasingMapsEveryRuneAndKeepsInvalidBytes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Ärger", "ärger"},
        {"ΣΑΣ Agent", "σασ agent"},
        {"MiXed-Case_09", "mixed-case_09"},
        {"模式 Ω", "模式 ω"},
        {"A\xff"
         "B\xC3",
         "a\xff"
         "b\xC3"},  // a stray byte and a truncated sequence stay
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(lowerUnicode(text), expected) << text;
}

}  // namespace
}  // namespace kestrova
