/*
 * Covers the checks applied to texts, parameters, results and ffmpeg arguments before they are
 * used. The text tests fix which characters count as unsafe, and the parameter and result tests
 * apply that to nested values, the first by refusing and the second by cleaning a copy. The last
 * test covers the ffmpeg policy, which combines the text check with an option whitelist and a ban
 * on http and https addresses.
 */
#include "local/safety.hpp"

#include <gtest/gtest.h>

namespace kestrova::local {
namespace {

std::string messageOf(const Status& status) { return status ? "" : status.error().message(); }

TEST(SafeText, RefusesControlZeroWidthAndDirectionCharactersOnly) {
    // Two literals need care: the NUL case passes its length, since a plain C string would end at
    // the NUL, and "\x7f" is split from "b", which would otherwise be read as another hex digit.
    const struct {
        std::string text;
        bool safe;
    } cases[] = {
        {"clip.mp4", true},
        {"a\tb", false},
        {"a\nb", false},
        {"a\rb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f"
         "b",
         false},
        {"a\u200Bb", false},  // zero-width space
        {"a\u200Fb", false},  // right-to-left mark
        {"a\u2028b", false},  // line separator
        {"a\u202Eb", false},  // right-to-left override
        {"a\u2066b", false},  // left-to-right isolate
        {"a\u2069b", false},  // pop directional isolate
        {"a\uFEFFb", false},  // byte-order mark
        {"a\u00A0b", true},   // no-break space
        {"a\u200Ab", true},   // hair space
        {"a\u0085b", true},   // C1 control
        {"a\u2065b", true},   // just below the isolates
        {"a\xff\xfe"
         "b",
         true},  // invalid UTF-8 reads as U+FFFD
        {"剪辑 片段.mp4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValidateSafeText(c.text, "参数").has_value(), c.safe);
    }
    EXPECT_EQ(messageOf(ValidateSafeText("a\nb", "输入路径")), "输入路径 包含不安全字符");
    // A blank label is replaced by a general word for text, so the message still has a subject.
    EXPECT_EQ(messageOf(ValidateSafeText("a\nb", "  ")), "文本 包含不安全字符");
}

TEST(SafeText, SanitizeDropsUnsafeCharactersAndTrims) {
    EXPECT_EQ(SanitizeText("  My\u200B Song\n"), "My Song");
    // Invalid bytes are replaced, not dropped: \xff turns into U+FFFD, which itself counts as
    // safe.
    EXPECT_EQ(SanitizeText("a\xff"
                           "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(SanitizeText("\u202Eevil\u202C"), "evil");
}

TEST(SafeText, ParamsAreCheckedAtAnyDepthKeysIncluded) {
    EXPECT_TRUE(ValidateParams(Value{{"video_url", "a.mp4"}, {"n", 3}, {"flag", true}, {"none", nullptr}}));
    EXPECT_EQ(messageOf(ValidateParams(Value{{"cues", Value::array({Value{{"text", "a\tb"}}})}})),
              "参数 包含不安全字符");
    // The offending text is the second list element, so checking only the first would miss it.
    EXPECT_EQ(messageOf(ValidateParams(Value{{"urls", {"a", "b\u202E"}}})), "参数 包含不安全字符");
    // An unsafe key is reported with a label of its own, which tells it apart from an unsafe
    // value.
    EXPECT_EQ(messageOf(ValidateParams(Value{{"outer", Value{{"in\nner", 1}}}})), "参数名 包含不安全字符");
}

TEST(SafeText, SanitizeResultCleansMetadataTextsAtAnyDepth) {
    const Value result = {{"format_meta", {{" Title ", " a\u200Bb\n"}, {"description", " keep\n"}}},
                          {"streams", Value::array({Value{{"ARTIST", "x\ty"}}})},
                          {"comment", {" list ", "stays\n"}},
                          {"title", 5}};
    const Value cleaned = SanitizeResult(result);
    // The key " Title " is recognised despite its case and blanks, yet it keeps its spelling in
    // the result; only the value is cleaned.
    EXPECT_EQ(cleaned["format_meta"][" Title "], "ab");
    // "description" is not among the cleaned keys, so its blank and newline stay.
    EXPECT_EQ(cleaned["format_meta"]["description"], " keep\n");
    EXPECT_EQ(cleaned["streams"][0]["ARTIST"], "xy");
    // A list under a key such as "comment" is returned as it was, and the number under "title"
    // likewise.
    EXPECT_EQ(cleaned["comment"], result["comment"]);
    EXPECT_EQ(cleaned["title"], 5);
    EXPECT_EQ(result["format_meta"][" Title "], " a\u200Bb\n");  // the given value is untouched
}

TEST(SafeText, ParamBoolAcceptsBooleansAndTheirTexts) {
    const Value params = {{"a", true}, {"b", " true "}, {"c", "F"}, {"d", "yes"}, {"e", 1}, {"f", nullptr}};
    EXPECT_EQ(ParamBool(params, "a", false).value(), true);
    EXPECT_EQ(ParamBool(params, "b", false).value(), true);
    // The default is true here, so the false can only come from reading "F".
    EXPECT_EQ(ParamBool(params, "c", true).value(), false);
    EXPECT_EQ(ParamBool(params, "missing", true).value(), true);
    // A key that is present but unusable is an error and does not fall back to the default. That
    // holds for null too, unlike for a missing key.
    for (const char* key : {"d", "e", "f"}) {
        EXPECT_EQ(ParamBool(params, key, false).error().message(), std::string(key) + " 必须是布尔值");
    }
}

TEST(SafeText, RemoteMeansHttpOrHttpsWithAHost) {
    EXPECT_TRUE(IsRemoteURL("https://example.com/a.mp4"));
    EXPECT_TRUE(IsRemoteURL("HTTP://example.com"));
    // The scheme alone is not enough: between "//" and "/a.mp4" the host is empty.
    EXPECT_FALSE(IsRemoteURL("http:///a.mp4"));
    EXPECT_FALSE(IsRemoteURL("ftp://example.com/a.mp4"));
    EXPECT_FALSE(IsRemoteURL("/media/http://x"));
    EXPECT_FALSE(IsRemoteURL("clip.mp4"));
    EXPECT_FALSE(IsRemoteURL(" https://example.com/a.mp4"));  // not trimmed
}

TEST(FFmpegWhitelist, AdmitsListedOptionsAndPrefixesOnly) {
    const FFmpegPolicy policy = DefaultFFmpegPolicy();
    // A fixed count makes adding or removing an option a deliberate change in two places.
    EXPECT_EQ(policy.AllowedFlags.size(), 26u);
    // Stream specifiers such as ":v" pass along with their option. Arguments without a leading
    // dash are not looked up as options, and the rtmp address passes because the address ban
    // covers http and https.
    for (const char* arg : {"-c:v", "-b:a", "-filter_complex", "-crf", "-metadata:s:a:0", "-copyts", "-y", "0:a:0?",
                            "[0:v]scale=2:2[v]", "/in/clip.mp4", "rtmp://host/x"}) {
        SCOPED_TRACE(arg);
        EXPECT_TRUE(policy.ValidateArgs({"-i", arg}));
    }
    // A leading dash is enough to be treated as an option, so the number "-1" and a lone "-" are
    // refused as well.
    for (const char* arg : {"-vcodec", "-stream_loop", "-1", "-", "-protocol_whitelist"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(messageOf(policy.ValidateArgs({"-y", arg})), std::string("ffmpeg 参数不在白名单内: ") + arg);
    }
    EXPECT_EQ(messageOf(policy.ValidateArgs({"-i", "https://host/a.mp4"})), "禁止将远程 URL 直接传给 ffmpeg");
    EXPECT_EQ(messageOf(policy.ValidateArgs({"-i", "a\nb"})), "ffmpeg 参数 包含不安全字符");
}

}  // namespace
}  // namespace kestrova::local
