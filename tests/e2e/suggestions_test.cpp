// Mistakes a caller can fix in one step, through the built binary: the error's own line stays as
// it was, the suggestion follows it on standard error, and nothing of it reaches standard output,
// correct calls, help, schemas or completion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova {
namespace {

using testing::HasSubstr;
using testing::Not;

// Texts that only a suggestion prints.
const std::vector<std::string> kSuggestionMarks = {"Did you mean this?", " domain: kestrova-cli ", "Run: kestrova-cli",
                                                   "KESTROVA_API_KEY=<key>"};

void expectNoSuggestionIn(const std::string& text) {
    for (const std::string& mark : kSuggestionMarks) EXPECT_THAT(text, Not(HasSubstr(mark)));
}

class SuggestionsTest : public ::testing::Test {
protected:
    testkit::RunResult cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
        return testkit::kestrova(sandbox_, args, extra).result;
    }
    testkit::Sandbox sandbox_;
};

TEST_F(SuggestionsTest, ParserErrorsKeepTheirLineAndAreFollowedByTheFix) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;   // the error as it was before any suggestion
        std::string suggestion;  // what follows it
    };
    const Case cases[] = {
        // Flag typos: the close names of the capability's flags.
        {{"editing", "trim-video", "--video-url", "clip.mp4", "--start", "3", "--end", "8"},
         "unknown flag: --start",
         "\nDid you mean this?\n\t--start-time"},
        {{"editing", "trim-video", "--video-url", "clip.mp4", "--end_time", "8"},
         "unknown flag: --end_time",
         "\nDid you mean this?\n\t--end-time"},
        {{"editing", "adjust-video-speed", "--video-url", "clip.mp4", "--sped", "2"},
         "unknown flag: --sped",
         "\nDid you mean this?\n\t--speed"},
        {{"editing", "concat-video", "--video-url", "a.mp4,b.mp4"},
         "unknown flag: --video-url",
         "\nDid you mean this?\n\t--video-urls"},
        {{"editing", "trim-video", "-video-url", "clip.mp4"},
         "unknown shorthand flag: 'v' in -video-url",
         "\nDid you mean this?\n\t--video-url"},
        // A flag of a neighbouring capability: nothing close, so where the help is.
        {{"editing", "trim-video", "--video-url", "clip.mp4", "--speed", "2"},
         "unknown flag: --speed",
         "Run: kestrova-cli editing trim-video --help"},
        {{"editing", "flip-video", "--video-url", "clip.mp4", "--start-time", "1"},
         "unknown flag: --start-time",
         "Run: kestrova-cli editing flip-video --help"},
        // A capability under the wrong domain or at the root: the word first, before the flags meant
        // for the capability.
        {{"video", "trim-video", "--video-url", "clip.mp4"},
         R"(unknown command "trim-video" for "kestrova-cli video")",
         "trim-video is in the editing domain: kestrova-cli editing trim-video --video-url clip.mp4"},
        {{"audio", "trim-video"},
         R"(unknown command "trim-video" for "kestrova-cli audio")",
         "trim-video is in the editing domain: kestrova-cli editing trim-video"},
        {{"--local", "editing", "video-ocr", "--video-url", "my clip.mp4"},
         R"(unknown command "video-ocr" for "kestrova-cli editing")",
         "video-ocr is in the video domain: kestrova-cli video video-ocr --local --video-url 'my clip.mp4'"},
        {{"trim-video", "--video-url", "clip.mp4"},
         R"(unknown command "trim-video" for "kestrova-cli")",
         "trim-video is in the editing domain: kestrova-cli editing trim-video --video-url clip.mp4"},
        // Capability typos: the close names in the domain, or in another one with the call there.
        {{"editing", "trimvideo"},
         R"(unknown command "trimvideo" for "kestrova-cli editing")",
         "\nDid you mean this?\n\ttrim-video"},
        {{"video", "enhance-vdeo", "--video-url", "clip.mp4"},
         R"(unknown command "enhance-vdeo" for "kestrova-cli video")",
         "\nDid you mean this?\n\tenhance-video"},
        {{"video", "trimvideo", "--video-url", "clip.mp4"},
         R"(unknown command "trimvideo" for "kestrova-cli video")",
         "trim-video is in the editing domain: kestrova-cli editing trim-video --video-url clip.mp4"},
        // Domain typos: the parser's own close names, as before.
        {{"edting", "trim-video", "--video-url", "clip.mp4"},
         R"(unknown command "edting" for "kestrova-cli")",
         "\nDid you mean this?\n\tediting\n"},
        {{"vidoe", "video-ocr"}, R"(unknown command "vidoe" for "kestrova-cli")", "\nDid you mean this?\n\tvideo\n"},
        // A list flag given as JSON: the list as it takes it.
        {{"editing", "concat-video", "--video-urls", R"(["a.mp4", "my clip.mp4"])"},
         R"(invalid argument "[\"a.mp4\", \"my clip.mp4\"]" for "--video-urls" flag: parse error on line 1, )"
         R"(column 2: bare " in non-quoted-field)",
         "--video-urls takes a comma-separated list, not JSON: --video-urls 'a.mp4,my clip.mp4'\n"
         "Run: kestrova-cli editing concat-video --help"},
        // A JSON flag given as plain text: what it takes and where the help is.
        {{"editing", "image-to-video", "--images", "a.png"},
         "images 参数无效: 需要合法 JSON: invalid character 'a' looking for beginning of value",
         "--images takes JSON, an array of objects, as one argument in single quotes\n"
         "Run: kestrova-cli editing image-to-video --help"},
        {{"editing", "add-subtitle-to-video", "--video-url", "clip.mp4", "--subtitles", "hello"},
         "subtitles 参数无效: 需要合法 JSON: invalid character 'h' looking for beginning of value",
         "--subtitles takes JSON, an array of objects, as one argument in single quotes\n"
         "Run: kestrova-cli editing add-subtitle-to-video --help"},
        // A required flag missing beside a JSON flag that would fail next: both fixes at once.
        {{"editing", "add-subtitle-to-video", "--subtitles", "hello"},
         "required flag(s) --video-url not set",
         "--subtitles takes JSON, an array of objects, as one argument in single quotes\n"
         "Run: kestrova-cli editing add-subtitle-to-video --help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const auto r = cli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.firstLine + "\n" + c.suggestion + "\n");
    }
}

TEST_F(SuggestionsTest, OtherArgumentsAreRepeatedAsTheShellReadsThemBack) {
    const auto r = cli({"audio", "trim-video", "--video-url", "it's.mp4", "--end-time", "a\nb\x1b[2J", "--", "-x"});
    EXPECT_EQ(r.err,
              "unknown command \"trim-video\" for \"kestrova-cli audio\"\n"
              "trim-video is in the editing domain: kestrova-cli editing trim-video --video-url 'it'\\''s.mp4' "
              "--end-time $'a\\nb\\x1b[2J' -- -x\n");
}

TEST_F(SuggestionsTest, ErrorsThatNeedNoOtherCallGetNoSuggestion) {
    const std::vector<std::vector<std::string>> cases = {
        {"editing", "trim-video", "--video-url", "clip.mp4", "--start-time", "x"},  // a value that does not parse
        {"editing", "mux-audio-video"},                                             // required flags name the fix
        {"editing", "flip-video", "--video-url", "a.mp4", "--is-flip-vertical", "false"},
        {"editing", "trim-video", "clip.mp4"},  // a stray word of a capability
        {"config", "show", "--bogus"},          // system commands keep the parser's line alone
        {"editing", "bogus"},                   // nothing close anywhere
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const auto r = cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The cloud refusal document stays as it was; the way to a key follows it on standard error.
TEST_F(SuggestionsTest, AMissingCloudKeyNamesBothWaysToGiveOne) {
    const std::string keyLine =
        "No cloud key: prefix one call with KESTROVA_API_KEY=<key>, or store the key with kestrova-cli init\n";
    // No ffmpeg on the PATH, so that no call can run locally instead.
    const std::map<std::string, std::string> noTools{{"PATH", sandbox_.path("empty-bin")}};
    struct Case {
        std::vector<std::string> args;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {{"video", "video-ocr", "--video-url", "clip.mp4"}, "LocalUnsupported", "云端凭据未配置；该命令不支持本地执行"},
        {{"--local", "shared", "query-task", "--task-id", "t-1"},
         "UnsupportedValue",
         "query-task 仅支持 cloud 执行，但当前未配置 KESTROVA_API_KEY"},
        {{"shared", "query-task", "--task-id", "t-1"}, "LocalUnsupported", "云端凭据未配置，query-task 不支持本地执行"},
        {{"--cloud", "editing", "trim-video", "--video-url", "clip.mp4"},
         "DependencyMissing",
         "云端凭据未配置；本地依赖缺失: ffmpeg；详情: ffmpeg(not found)，请安装 ffmpeg >= 5.1"},
        {{"--local", "editing", "trim-video", "--video-url", "clip.mp4"},
         "DependencyMissing",
         "本地依赖缺失: ffmpeg；详情: ffmpeg(not found)，请安装 ffmpeg >= 5.1；且云端凭据未配置，无法降级"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = testkit::kestrova(sandbox_, c.args, noTools);
        EXPECT_EQ(r.result.status, 1);
        ASSERT_TRUE(r.document.is_object()) << r.result.out;
        EXPECT_EQ(r.document["error"]["code"], c.code);
        EXPECT_EQ(r.document["error"]["message"], c.message);
        expectNoSuggestionIn(r.result.out);
        EXPECT_EQ(r.result.err, keyLine);
    }
    // Failures a key would not have avoided say nothing of keys.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--cloud", "shared", "fetch-file", "--url", "https://media.test/a.mp4"},
             {"--local", "--cloud", "editing", "trim-video", "--video-url", "clip.mp4"}}) {
        const auto r = testkit::kestrova(sandbox_, args, noTools);
        EXPECT_EQ(r.result.status, 1);
        EXPECT_TRUE(r.document.contains("error")) << r.result.out;
        EXPECT_EQ(r.result.err, "");
    }
    // A key of white space, given to init or for one call, passes mode selection (which only asks
    // whether a key is set) and is refused by the cloud executor: the same line follows.
    const auto init =
        testkit::kestrova(sandbox_, {"init", "--yes", "--api-key", " \t ", "--credential-store", "config"});
    ASSERT_EQ(init.result.status, 0) << init.result.err;
    for (const std::string given : {"", "   "}) {
        const auto r = testkit::kestrova(sandbox_, {"video", "video-ocr", "--video-url", "clip.mp4"},
                                         {{"PATH", noTools.at("PATH")}, {"KESTROVA_API_KEY", given}});
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.document, Value({{"error", "cloud 执行需要配置 KESTROVA_API_KEY"}, {"success", false}}));
        EXPECT_EQ(r.result.err, keyLine);
    }
}

TEST_F(SuggestionsTest, CorrectCallsHelpSchemasAndCompletionShowNone) {
    const std::string clip = testkit::makeClip(sandbox_, "clip.mp4", {.seconds = 2});
    const auto trimmed =
        testkit::kestrova(sandbox_, {"--local", "editing", "trim-video", "--video-url", clip, "--end-time", "1"});
    EXPECT_EQ(trimmed.result.status, 0) << trimmed.result.err;
    EXPECT_TRUE(trimmed.document.contains("video_url")) << trimmed.result.out;
    EXPECT_EQ(trimmed.result.err, "");
    // A local failure that is no mistake of the call.
    const auto missing =
        testkit::kestrova(sandbox_, {"--local", "editing", "trim-video", "--video-url", sandbox_.path("none.mp4")});
    EXPECT_EQ(missing.result.status, 1);
    expectNoSuggestionIn(missing.result.out + missing.result.err);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"editing", "trim-video", "--help"},
             {"editing", "trim-video", "--schema"},
             {"editing", "image-to-video", "--schema", "--images", "a.png"},
             {"editing"},
             {"--help-full"},
             {"completion", "bash"},
             {"__complete", "editing", "trim-v"},
             {"__complete", "editing", "trim-video", "--st"},
             {"__complete", "vidoe", ""},
         }) {
        SCOPED_TRACE(args.back());
        const auto r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        expectNoSuggestionIn(r.out + r.err);
    }
}

}  // namespace
}  // namespace kestrova
