#include <gtest/gtest.h>

#include <filesystem>

#include "build/version.hpp"
#include "commands/root.hpp"
#include "support/json.hpp"
#include "support/query_task_help.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

using testkit::runCli;

class FrontendTest : public ::testing::Test {
protected:
    testkit::RunResult cli(const std::vector<std::string>& args) { return runCli(args, sandbox_.env()); }
    testkit::Sandbox sandbox_;
};

// Compared byte for byte, so the padding counts. Each flag block is aligned on its own:
// "--output-path string" is the longest entry under Flags and is followed by three blanks, which
// puts every description there at column 29, while the global flags line up only with each other.
const std::string kQueryTaskHelp = testkit::kQueryTaskDescription +
                                   "\n"
                                   "\n"
                                   "Usage:\n"
                                   "  kestrova-cli shared query-task [flags]\n"
                                   "\n"
                                   "Flags:\n"
                                   "  -h, --help                 help for query-task\n"
                                   "      --output-path string   本地文件输出目录（覆盖 config/env 设置）\n"
                                   "      --schema               输出该工具的 JSON Schema 描述（供 Agent 使用）\n"
                                   "\n"
                                   "Global Flags:\n"
                                   "      --cloud   仅对当前命令生效：强制按 cloud-first 策略执行，不修改全局配置\n"
                                   "      --local   仅对当前命令生效：强制按 local-first 策略执行，不修改全局配置\n";

TEST_F(FrontendTest, CapabilityHelpIsTheSameThroughTheFlagAndTheHelpCommand) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"shared", "query-task", "--help"}, {"shared", "query-task", "-h"}, {"help", "shared", "query-task"}}) {
        SCOPED_TRACE(args.front());
        auto r = cli(args);
        EXPECT_EQ(r.status, 0);
        // Equality with one constant also proves that the three spellings agree with each other,
        // down to the final newline.
        EXPECT_EQ(r.out, kQueryTaskHelp);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(FrontendTest, RootWithoutArgumentsPrintsItsHelp) {
    auto r = cli({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(
        "Kestrova CLI provides system commands, domain navigation, and generated capability commands.\n\n"
        "One-click install (CLI + AI agent Skills):\n"))
        << r.out;
    // One unbroken string from the last install line to the command list, so that nothing can slip
    // in between without failing the test.
    EXPECT_NE(r.out.find("    npx @zentrovale/kestrova-cli install --skills-only -y\n\n"
                         "Usage:\n  kestrova-cli [flags]\n  kestrova-cli [command]\n\nAvailable Commands:\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  editing          音视频剪辑，涵盖音视频拼接、裁剪、合成等能力\n"), std::string::npos)
        << r.out;
    // The internal command must not be listed, though it can still be called (see
    // UpdateRefreshIsHiddenAndSucceeds).
    EXPECT_EQ(r.out.find("__update-refresh"), std::string::npos);
    // The flags are sorted by long name, so -h stands under "help", between --domains and
    // --help-full.
    EXPECT_NE(r.out.find("\n\nFlags:\n"
                         "      --cloud       仅对当前命令生效：强制按 cloud-first 策略执行，不修改全局配置\n"
                         "      --domains     List all domains\n"
                         "  -h, --help        help for kestrova-cli\n"
                         "      --help-full   Show the full capability index\n"
                         "      --local       仅对当前命令生效：强制按 local-first 策略执行，不修改全局配置\n"
                         "  -v, --version     version for kestrova-cli\n\n"
                         "Use \"kestrova-cli [command] --help\" for more information about a command.\n"),
              std::string::npos)
        << r.out;
}

TEST_F(FrontendTest, DomainIndexWinsOverTheFullIndex) {
    const std::string domains =
        "Available domains:\n"
        "- audio   音频处理，涵盖音频处理和增强、内容理解等能力\n"
        "- editing   音视频剪辑，涵盖音视频拼接、裁剪、合成等能力\n"
        "- image   图像处理，涵盖图像压缩、图像增强、AI处理等能力\n"
        "- shared   通用能力与任务查询\n"
        "- video   视频处理，涵盖视频画质增强、视频理解、字幕擦除等能力\n";
    // The second case puts --help-full first, so a program that simply obeyed the first flag would
    // fail.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--domains"}, {"--help-full", "--domains"}}) {
        auto r = cli(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, domains);
    }
}

TEST_F(FrontendTest, FullIndexListsEveryDomainWithItsCapabilities) {
    auto r = cli({"--help-full"});
    EXPECT_EQ(r.status, 0);
    // This ties the program to the renderer but would pass even if the renderer itself were wrong;
    // the literal checks below pin its actual text.
    EXPECT_EQ(r.out, commands::renderHelpFullIndex() + "\n");
    EXPECT_TRUE(
        r.out.starts_with("Kestrova CLI Full Help\n\n[audio]\n音频处理，涵盖音频处理和增强、内容理解等能力\n"
                          "- probe-audio-metadata    获取指定音频的详细元信息"));
    // The blank line and the next heading right after separate-voice show that it closes the audio
    // section.
    EXPECT_NE(r.out.find("\n  查看详情: kestrova-cli audio separate-voice --help\n\n[editing]\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n- fetch-file    将 HTTP/HTTPS 远程文件拉取到本地输出目录；本地路径会被识别并直接返回。\n"
                         "  查看详情: kestrova-cli shared fetch-file --help\n"
                         "- query-task    异步任务结果查询通过task_id查询任务信息\n"),
              std::string::npos);
    EXPECT_TRUE(r.out.ends_with("\n  查看详情: kestrova-cli video video-ocr --help\n"));
}

TEST_F(FrontendTest, VersionLine) {
    auto r = cli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kestrova-cli version " + std::string(build::Version) + "\n");
}

TEST_F(FrontendTest, UnknownWordsFailWithTheCommandPath) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // An unknown word is reported against the deepest command reached: "bogus" after "editing"
    // names "kestrova-cli editing", not the root. The later cases get as far as a real command and
    // fail on its flags; a subtitles value of two blanks counts as empty.
    const Case cases[] = {
        {{"bogus"}, R"(unknown command "bogus" for "kestrova-cli")"},
        {{"editing", "bogus"}, R"(unknown command "bogus" for "kestrova-cli editing")"},
        {{"__update-refresh", "extra"}, R"(unknown command "extra" for "kestrova-cli __update-refresh")"},
        {{"editing", "flip-video", "--video-url", "a.mp4", "--is-flip-vertical", "false"},
         "boolean flag 必须写成 --flag=true / --flag=false 或裸 --flag，不能用空格分隔；当前命令的 boolean 参数: "
         "--is-flip-vertical, --is-flip-horizontal"},
        {{"editing", "mux-audio-video"}, "required flag(s) --video-url, --audio-url not set"},
        {{"editing", "add-subtitle-to-video", "--video-url", "v.mp4", "--subtitles", "  "},
         "subtitles 参数无效: 不能为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = cli(c.args);
        EXPECT_EQ(r.status, 1);
        // Standard output stays empty on failure, so a caller that reads results from it never
        // takes an error for one.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
    }
    // Kept out of the table because only the start of the message is pinned; the detail after the
    // last colon is left open.
    auto badJson = cli({"editing", "image-to-video", "--images", "{bad"});
    EXPECT_EQ(badJson.status, 1);
    EXPECT_EQ(badJson.out, "");
    EXPECT_TRUE(badJson.err.starts_with("images 参数无效: 需要合法 JSON: ")) << badJson.err;
}

TEST_F(FrontendTest, DomainCommandPrintsItsPage) {
    auto r = cli({"shared"});
    EXPECT_EQ(r.status, 0);
    // The prefix stops inside the first row of the command list, so the rest of the page may
    // change without breaking this test.
    EXPECT_TRUE(r.out.starts_with(
        "shared — 通用能力与任务查询\n\nAvailable commands:\n"
        "- fetch-file    将 HTTP/HTTPS 远程文件拉取到本地输出目录；本地路径会被识别并直接返回。    [local only]\n"
        "  查看详情: kestrova-cli shared fetch-file --help\n"
        "- query-task    异步任务结果查询通过task_id查询任务信息    [cloud only]\n"
        "  查看详情: kestrova-cli shared query-task --help\n\n"
        "Usage:\n  kestrova-cli shared [flags]\n  kestrova-cli shared [command]\n\n"
        "Available Commands:\n  fetch-file  "))
        << r.out;
}

TEST_F(FrontendTest, UpdateRefreshIsHiddenAndSucceeds) {
    auto r = cli({"__update-refresh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// The schema's output part shows which mode the invocation resolved to.
std::string outputDescription(const testkit::RunResult& r) {
    auto document = parseJson(r.out);
    // Returns the program's output as text instead of failing here, so that the caller's
    // comparison fails and shows what was printed.
    if (!document) return "not JSON: " + r.out + r.err;
    return document->at("output_schema").at("description").get<std::string>();
}

const std::string kLocalResult = "本地模式直接返回处理结果";
const std::string kAsyncCloud = "云端异步模式返回 task_id，需通过 query-task 轮询获取最终结果";

TEST_F(FrontendTest, ModeOverridesAreAcceptedAnywhereAfterTheProgramName) {
    // The last case gives both overrides: --cloud comes first and --local last, and the later one
    // wins.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--local", "editing", "trim-video", "--schema"},
             {"editing", "--local", "trim-video", "--schema"},
             {"editing", "trim-video", "--schema", "--local"},
             {"--cloud", "editing", "trim-video", "--schema", "--local"},
         }) {
        auto r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(outputDescription(r), kLocalResult);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--cloud", "editing", "trim-video", "--schema"},
             {"editing", "trim-video", "--cloud", "--schema"},
         }) {
        auto r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(outputDescription(r), kAsyncCloud);
    }
    // Overrides placed around the command words neither disturb finding the command nor alter its
    // help page.
    auto help = cli({"--cloud", "shared", "query-task", "--local", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kQueryTaskHelp);
}

// Without an override the schema describes where the call would run now: the same decision from
// the same settings and cached readiness, taken without probing anything.
TEST_F(FrontendTest, SchemaWithoutOverrideFollowsTheCallsDecision) {
    const std::string either = "本地执行：" + kLocalResult + "；云端执行：" + kAsyncCloud;
    EXPECT_EQ(outputDescription(cli({"editing", "trim-video", "--schema"})), either);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.home() + "/.kestrova/env_cache.json"));

    // Probed once, with ffmpeg there: cloud-first without a key runs locally.
    sandbox_.writeFile("home/.kestrova/env_cache.json",
                       R"({"checked_at": "2026-01-02T03:04:05Z", "tools": {"ffmpeg": {"available": true}}})", 0600);
    EXPECT_EQ(outputDescription(cli({"editing", "trim-video", "--schema"})), kLocalResult);
    EXPECT_EQ(outputDescription(
                  runCli({"editing", "trim-video", "--schema"}, sandbox_.env({{"KESTROVA_API_KEY", "k"}}))),
              kAsyncCloud);
    EXPECT_EQ(outputDescription(cli({"editing", "trim-video", "--schema", "--cloud"})), kAsyncCloud);

    // A call that would be refused is described with every shape it could print once it runs.
    sandbox_.writeFile("home/.kestrova/config.json", "{not json", 0600);
    auto unreadable = cli({"editing", "trim-video", "--schema"});
    EXPECT_EQ(unreadable.status, 0);
    EXPECT_EQ(outputDescription(unreadable), either);
}

}  // namespace
}  // namespace kestrova
