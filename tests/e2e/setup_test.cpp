// The set-up commands (init, config, doctor) run as a user runs them: the built binary with its
// own HOME and a chosen PATH.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// A stand-in FFmpeg 6.1 build without the MP3 and ProRes encoders; pure shell built-ins, so it
// runs with a PATH that holds nothing else.
const char* const kFakeFFmpeg = R"(#!/bin/sh
case "$*" in
  -version) printf 'ffmpeg version 6.1.1-fake Copyright (c) the FFmpeg developers\nconfiguration: --enable-libass --enable-libfreetype --enable-libfontconfig --enable-libfribidi --enable-libharfbuzz --enable-zlib\n' ;;
  "-hide_banner -encoders") printf ' V..... libopenh264          OpenH264\n V..... h264_videotoolbox    VideoToolbox H.264\n' ;;
  "-hide_banner -demuxers") printf ' D  concat          Virtual concatenation script\n' ;;
  "-hide_banner -filters") printf ' ... ass               V->V       Render ASS subtitles\n' ;;
  "-hide_banner -decoders") printf ' V....D png\n V....D mjpeg\n' ;;
  *) echo "unexpected arguments: $*" >&2; exit 1 ;;
esac
)";
// Answers any arguments with the same version line. The doubled backslash leaves \n in the script
// for the shell's printf to turn into a newline.
const char* const kFakeFFprobe = "#!/bin/sh\nprintf 'ffprobe version 6.1.1-fake\\n'\n";

// The optional features in the order doctor prints them. Rows 0 and 1 of its report are ffmpeg and
// ffprobe, so feature i stands in row i + 2, and these 13 names with the two tools make the 15
// tool rows counted below. A new feature has to go in at its printed place, and the counts must
// change with it.
const std::vector<std::string> kFeatures{
    "openh264",      "h264_videotoolbox", "demuxer",     "libmp3lame", "prores_ks", "libass",       "libfreetype",
    "libfontconfig", "libfribidi",        "libharfbuzz", "zlib",       "libpng",    "libjpeg-turbo"};

// Blank lines inside the text count as lines, but a final newline adds none: "a\n\nb\n" gives "a",
// "" and "b", and empty text gives no lines. The row counts in the tests rest on this.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text between two markers (both must be there).
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    // Takes the first `from` and the first `to` after it. When a marker is absent the result is a
    // text such as "<no X>", so the caller's own comparison fails and its message names the
    // marker.
    auto start = text.find(from);
    if (start == std::string::npos) return "<no " + from + ">";
    start += from.size();
    auto end = text.find(to, start);
    if (end == std::string::npos) return "<no " + to + ">";
    return text.substr(start, end - start);
}

class SetupTest : public ::testing::Test {
protected:
    SetupTest() {
        fs::create_directories(emptyBin());
        sandbox_.writeFile("fakebin/ffmpeg", kFakeFFmpeg, 0755);
        sandbox_.writeFile("fakebin/ffprobe", kFakeFFprobe, 0755);
    }

    std::string emptyBin() const { return sandbox_.path("emptybin"); }
    std::string home() const { return sandbox_.home(); }

    // A user without any tool on PATH unless `path` names one.
    testkit::RunResult cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
                           const std::string& input = "") {
        std::map<std::string, std::string> env{{"PATH", emptyBin()}, {"SHELL", "/bin/bash"}};
        for (const auto& [name, value] : extra) env[name] = value;
        return testkit::runCli(args, sandbox_.env(env), input);
    }

    // Files under the sandbox home whose bytes contain `needle`, relative to the home.
    std::vector<std::string> filesContaining(const std::string& needle) const {
        // The order of a directory walk is unspecified, so comparing the result with a fixed list
        // works only while at most one file is expected, as in the callers here. The home must
        // exist, or the iterator throws.
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home())) {
            if (!entry.is_regular_file()) continue;
            if (testkit::readFile(entry.path()).find(needle) != std::string::npos) {
                found.push_back(fs::relative(entry.path(), home()).string());
            }
        }
        return found;
    }

    testkit::Sandbox sandbox_;
};

// doctor under three machines (nothing, the real FFmpeg, a build without two encoders) and both modes.
TEST_F(SetupTest, DoctorReportsEachMachineInBothModes) {
    struct Machine {
        std::string name;
        std::string path;
        bool localReady;
        std::vector<std::string> missingFeatures;  // of a present ffmpeg
    };
    const std::vector<Machine> machines{
        {"nothing", emptyBin(), false, {}},
        {"real ffmpeg", "/usr/bin:/bin", true, {"h264_videotoolbox"}},
        {"fake ffmpeg", sandbox_.path("fakebin"), true, {"libmp3lame", "prores_ks"}},
    };
    const std::string optionalHeading =
        "以下为可选 FFmpeg 能力未检测到；如需相关本地能力，请安装包含对应能力的 FFmpeg 构建：\n";
    for (const auto& machine : machines) {
        for (const std::string mode : {"cloud-first", "local-first"}) {
            SCOPED_TRACE(machine.name + ", " + mode);
            sandbox_.writeFile("home/.kestrova/config.json", R"({"mode": ")" + mode + R"("})", 0600);
            auto r = cli({"doctor"}, {{"PATH", machine.path}});

            EXPECT_THAT(r.out,
                        StartsWith("doctor 检查完成\n- mode: " + mode + "\n- cloud_ready: false\n- local_ready: " +
                                   (machine.localReady ? "true" : "false") + "\n- cache_file: " + home() +
                                   "/.kestrova/env_cache.json\n\n=== Local Dependencies ===\n"));

            const auto status =
                splitLines(between(r.out, "=== Local Dependencies ===\n", "\n\n=== Missing Local Dependencies ===\n"));
            ASSERT_EQ(status.size(), 15u + 5u);  // the tools, then the fonts subtitles are drawn with
            EXPECT_THAT(status[15], StartsWith("- font zh: "));
            const auto missing =
                between(r.out, "=== Missing Local Dependencies ===\n", "\n\n=== Local Tool Admission ===\n");
            if (!machine.localReady) {
                EXPECT_EQ(status[0], "- ffmpeg: missing (not found)");
                EXPECT_EQ(status[1], "- ffprobe: missing (not found)");
                for (size_t i = 0; i < kFeatures.size(); ++i) {
                    EXPECT_EQ(status[i + 2], "- " + kFeatures[i] + ": missing (ffmpeg >= 5.1 not available)");
                }
                EXPECT_THAT(missing,
                            StartsWith(
                                "请用户自行安装以下必需本地工具后重试：\n- ffmpeg\n- ffprobe\n\n当前平台: linux\n"));
                EXPECT_THAT(missing, Not(HasSubstr(optionalHeading)));
                EXPECT_EQ(splitLines(missing).size(), 3u + 13u);
            } else {
                EXPECT_THAT(status[0], StartsWith("- ffmpeg: ok (ffmpeg version "));
                EXPECT_THAT(status[1], StartsWith("- ffprobe: ok (ffprobe version "));
                for (size_t i = 0; i < kFeatures.size(); ++i) {
                    const bool absent = std::ranges::count(machine.missingFeatures, kFeatures[i]) > 0;
                    EXPECT_EQ(status[i + 2].starts_with("- " + kFeatures[i] + (absent ? ": missing" : ": ok")), true)
                        << status[i + 2];
                }
                std::string listed = optionalHeading;
                for (const auto& name : machine.missingFeatures) listed += "- " + name + "\n";
                EXPECT_THAT(missing, StartsWith(listed + "\n当前平台: linux\n"));
                EXPECT_THAT(missing, EndsWith("\n当前必需工具已满足；可选能力是否安装取决于你要运行的本地方法。"));
            }

            const auto admission = splitLines(between(r.out, "=== Local Tool Admission ===\n", "\n\n审批要求:\n"));
            ASSERT_EQ(admission.size(), 60u);
            EXPECT_EQ(admission[0],
                      "- FFmpeg >= 5.1 (ffmpeg): required=true, version=>= 5.1, license=LGPL v2.1 or later, "
                      "commercial=true");
            EXPECT_THAT(
                r.out, EndsWith("\n- 标准清单: 组件 / 版本 / License / 是否可商用 / License 链接 / 用途 / 接入边界\n"));

            const bool fails = mode == "local-first" && !machine.localReady;
            EXPECT_EQ(r.status, fails ? 1 : 0);
            EXPECT_EQ(r.err, fails ? "local-first 依赖缺失: ffmpeg, ffprobe\n" : "");
        }
    }
}

TEST_F(SetupTest, DoctorSeesAnAPIKeyAndRewritesTheCache) {
    auto r = cli({"doctor"}, {{"KESTROVA_API_KEY", "sk-doctor-secret"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("- cloud_ready: true\n"));
    auto cache = parseJson(testkit::readFile(home() + "/.kestrova/env_cache.json"));
    // Stops the test here if the cache is not valid JSON, since the lines below dereference it.
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->at("cloud_ready"), true);
    EXPECT_EQ(cache->at("tools").size(), 15u);
    EXPECT_THAT(r.out, Not(HasSubstr("sk-doctor-secret")));
}

// Each store puts the key in exactly one place, and no command shows it afterwards.
TEST_F(SetupTest, TheKeyLivesOnlyWhereItsStorePutsIt) {
    // Long and distinctive, so that a search for its bytes in files and output cannot match by
    // chance.
    const std::string key = "sk-e2e-0123456789-secret";
    struct Case {
        std::string store;
        std::vector<std::string> filesWithKey;
        bool printed;
    };
    const std::vector<Case> cases{
        {"config", {".kestrova/config.json"}, false},
        {"shell", {".bashrc"}, false},
        {"export", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        // Clears what the previous store wrote; otherwise its copy of the key would be found in
        // this case too. The folder is made again because filesContaining walks it.
        fs::remove_all(home());
        fs::create_directories(home());
        auto r = cli({"init", "--yes", "--api-key", key, "--credential-store", c.store});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(key) != std::string::npos, c.printed);
        // Compares the whole list, so a second copy of the key fails as surely as an absent one.
        EXPECT_EQ(filesContaining(key), c.filesWithKey);

        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"config", "show"}, {"config", "headers"}, {"config", "headers", "--json"}, {"doctor"}}) {
            SCOPED_TRACE(args.back());
            // The shell and export stores hand the key to the environment, as the user's shell would.
            auto shown = cli(args, c.store == "config" ? std::map<std::string, std::string>{}
                                                       : std::map<std::string, std::string>{{"KESTROVA_API_KEY", key}});
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_THAT(shown.out + shown.err, Not(HasSubstr(key)));
            // Would also catch an authorization header printed with its scheme, even if the key in
            // it were masked.
            EXPECT_THAT(shown.out, Not(HasSubstr("Bearer")));
        }
        // Searched again because the commands above may write files themselves, as doctor does
        // with its cache, and none may copy the key.
        EXPECT_EQ(filesContaining(key), c.filesWithKey);
    }
}

TEST_F(SetupTest, ConfigShowMasksAStoredKey) {
    ASSERT_EQ(cli({"init", "--yes", "--api-key", "abc12345678901234xyz"}).status, 0);
    auto r = cli({"config", "show"});
    EXPECT_EQ(r.status, 0);
    // The key has 20 characters: the first three and last three stay, and each of the 14 between
    // becomes one star.
    EXPECT_THAT(r.out, HasSubstr("- api_key: abc**************xyz (config)\n"));
    EXPECT_THAT(r.out, HasSubstr("- credential_store: config\n"));
    // The init run has already checked the environment, so a time is expected here.
    EXPECT_THAT(r.out, Not(HasSubstr("- last_env_check: never")));
}

TEST_F(SetupTest, InteractiveInitReadsItsAnswersFromAPipe) {
    // One answer per line, in the order of the prompts. The second is the key, the third the
    // endpoint, and the last picks the shell store.
    auto r = cli({"init"}, {}, "2\nsk-piped\nhttps://api.example\n2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Piped input is not echoed, so the next output follows the prompt on the same line.
    EXPECT_THAT(r.out, HasSubstr("请输入选项 [1/2]: 本地依赖检查完成：\n"));
    EXPECT_THAT(r.out, HasSubstr("已写入 shell 配置文件：" + home() + "/.bashrc\n初始化完成\n"));
    EXPECT_THAT(r.out, HasSubstr("- KESTROVA_ENDPOINT：https://api.example\n"));
    // Compares the whole file, with its leading blank line and single-quoted values. The surface
    // is written as cli although no answer gave it.
    EXPECT_EQ(testkit::readFile(home() + "/.bashrc"),
              "\n# kestrova-cli credentials\nexport KESTROVA_API_KEY='sk-piped'\n"
              "export KESTROVA_ENDPOINT='https://api.example'\nexport KESTROVA_SURFACE='cli'\n");
    EXPECT_THAT(r.out, Not(HasSubstr("sk-piped")));
}

TEST_F(SetupTest, FailuresGoToStandardErrorWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    // Empty input ends init at its first read, with --yes a missing key is an error instead of a
    // prompt, and mode names are case-sensitive.
    const std::vector<Case> cases{
        {{"init"}, "", "EOF\n"},
        {{"init", "--yes"}, "", "--api-key 是必填参数（非交互模式下）\n"},
        {{"config", "set", "mode", "Local-First"}, "", "unsupported mode: Local-First\n"},
        {{"config", "set", "update-check", "maybe"}, "", "invalid value \"maybe\": expected on or off\n"},
        {{"config", "headers", "x"}, "", "unknown command \"x\" for \"kestrova-cli config headers\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = cli(c.args, {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // Only the config commands must keep standard output empty; init may have printed prompts
        // there before it failed.
        if (c.args[0] == "config") {
            EXPECT_EQ(r.out, "");
        }
        // A failed command must not leave a config file behind. The cases share one home, so a
        // file left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(home() + "/.kestrova/config.json"));
    }
}

TEST_F(SetupTest, SetOutputPathThenShowExpandsIt) {
    // No shell stands between the test and the binary, so the tilde arrives as typed. The set
    // command reports it unchanged, and show turns it into the home path.
    auto set = cli({"config", "set", "output-path", "~/media"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "本地文件输出目录已更新为 ~/media\n配置文件：" + home() + "/.kestrova/config.json\n");
    auto show = cli({"config", "show", "ignored", "words"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("- output_path: " + home() + "/media (config)\n"));
    // --local and --cloud are accepted here too, and change nothing.
    EXPECT_EQ(cli({"config", "show", "--local"}).out, show.out);
}

TEST_F(SetupTest, HelpOfTheSetUpCommands) {
    // Both full help texts below end their flag lists with this block, so a change to a global
    // flag shows up in each.
    const std::string globalFlags =
        "Global Flags:\n"
        "      --cloud   仅对当前命令生效：强制按 cloud-first 策略执行，不修改全局配置\n"
        "      --local   仅对当前命令生效：强制按 local-first 策略执行，不修改全局配置\n";
    // Without a subcommand, config prints its help and succeeds.
    auto config = cli({"config"});
    EXPECT_EQ(config.status, 0);
    EXPECT_EQ(config.out,
              "Manage kestrova-cli configuration\n"
              "\n"
              "Usage:\n"
              "  kestrova-cli config [command]\n"
              "\n"
              "Available Commands:\n"
              "  headers     Show locally resolved cloud request headers\n"
              "  set         Set configuration values\n"
              "  show        Show current configuration\n"
              "\n"
              "Flags:\n"
              "  -h, --help   help for config\n"
              "\n" +
                  globalFlags +
                  "\n"
                  "Use \"kestrova-cli config [command] --help\" for more information about a command.\n");

    auto init = cli({"init", "--help"});
    EXPECT_EQ(init.status, 0);
    EXPECT_EQ(init.out,
              "Initialize kestrova-cli configuration.\n"
              "\n"
              "Supports both interactive and non-interactive modes.\n"
              "For non-interactive (agent-friendly) usage, pass all required flags:\n"
              "\n"
              "  kestrova-cli init --mode cloud-first --api-key <key> --runtime <runtime> --surface cli --yes\n"
              "  kestrova-cli init --mode local-first --api-key <key> --endpoint <url> --output-path ~/kestrova-output "
              "--runtime <runtime> --surface cli --credential-store config --yes\n"
              "\n"
              "Usage:\n"
              "  kestrova-cli init [flags]\n"
              "\n"
              "Flags:\n"
              "      --api-key string            Kestrova API Key\n"
              "      --credential-store string   凭据保存方式：config、shell 或 export\n"
              "      --endpoint string           自定义 KESTROVA_ENDPOINT\n"
              "  -h, --help                      help for init\n"
              "      --mode string               执行模式：local-first 或 cloud-first\n"
              "      --output-path string        本地文件输出目录（默认 ~/.kestrova/temp，可通过 KESTROVA_OUTPUT_PATH "
              "环境变量覆盖）\n"
              "      --runtime string            运行时环境变量 KESTROVA_RUNTIME（如 vesprin、claude、cursor）\n"
              "      --surface string            请求来源环境变量 KESTROVA_SURFACE（默认 cli；如 skill、plugin）\n"
              "      --yes                       非交互模式，跳过所有确认提示（Agent 友好）\n"
              "\n" +
                  globalFlags);

    // Here -h takes the place of the on or off value and brings up the help.
    auto updateCheck = cli({"config", "set", "update-check", "-h"});
    EXPECT_THAT(updateCheck.out, StartsWith("Enable or disable the automatic version update check. Default: on. The "
                                            "KESTROVA_DISABLE_UPDATE_CHECK env var overrides this setting.\n\nUsage:\n"
                                            "  kestrova-cli config set update-check [on|off] [flags]\n"));
}

}  // namespace
}  // namespace kestrova
