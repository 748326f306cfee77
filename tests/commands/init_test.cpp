#include "commands/init.hpp"

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "commands/setup_helpers.hpp"
#include "support/fake_runner.hpp"
#include "support/json.hpp"
#include "support/testkit.hpp"

namespace kestrova::commands {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

class InitTest : public SandboxHomeTest {
protected:
    void SetUp() override {
        SandboxHomeTest::SetUp();
        // No ffmpeg, ffprobe or pkg-config on the PATH unless a test installs them.
        testkit::scriptFullFFmpegBuild(runner_);
        context_.set("SHELL", "/bin/bash");
    }

    // A complete FFmpeg 6.1 build on the PATH.
    void installFakeFFmpegSuite() { runner_.install({"ffmpeg", "ffprobe"}); }

    // `kestrova-cli init <args>` in this process, with `input` as its standard input.
    Ran init(const std::vector<std::string>& args, const std::string& input = "") {
        return runUnderRoot(context_, newInitCmd(context_.ctx()), args, input);
    }
};

// The record LoadConfig gives when there is no config.json.
config::Config cloudFirstRecord() {
    // Tests that call applyCredentialStore directly start from this record and change the fields
    // they need. Its surface is why their profile blocks contain KESTROVA_SURFACE='cli'.
    config::Config record;
    record.Mode = "cloud-first";
    record.Surface = "cli";
    return record;
}

// Fits runs that keep the default mode, endpoint, output folder and surface; just the home and the
// credential store vary.
std::string defaultSummary(const std::string& home, const std::string& store) {
    return "初始化完成\n"
           "- 默认模式：cloud-first\n"
           "- API Key：已配置（" +
           store +
           "）\n"
           "- KESTROVA_ENDPOINT：默认值（https://api.kestrova.com）\n"
           "- 配置文件：" +
           home +
           "/.kestrova/config.json\n"
           "- 环境缓存：" +
           home +
           "/.kestrova/env_cache.json\n"
           "- 本地文件输出目录：" +
           home +
           "/.kestrova/temp（可通过 KESTROVA_OUTPUT_PATH 覆盖）\n"
           "- KESTROVA_SURFACE：cli\n";
}

TEST_F(InitTest, YesWithOnlyAnAPIKeyStoresItInConfigWithTheDefaults) {
    auto r = init({"--yes", "--api-key", "sk-only"});
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(r.out, defaultSummary(home(), "config"));
    // The endpoint and output folder are missing here although the summary prints them: defaults
    // are displayed but not saved, so they do not become settings of the user.
    EXPECT_EQ(
        savedConfig(),
        (Value{{"mode", "cloud-first"}, {"api_key", "sk-only"}, {"credential_store", "config"}, {"surface", "cli"}}));
    EXPECT_TRUE(fs::is_directory(home() + "/.kestrova/temp"));
    EXPECT_TRUE(fs::exists(home() + "/.kestrova/env_cache.json"));
}

TEST_F(InitTest, YesTakesTheKeyFromTheEnvironmentAndKeepsSettingsItDoesNotSet) {
    sandbox_.writeFile("home/.kestrova/config.json",
                       R"({"mode": "local-first", "endpoint": "https://old.example", "disable_update_check": true})");
    context_.set("KESTROVA_API_KEY", "  sk-env  ");
    auto r = init({"--yes", "--endpoint", "https://api.example", "--surface", "skill"});
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_THAT(r.out, HasSubstr("- KESTROVA_ENDPOINT：https://api.example\n"));
    EXPECT_THAT(r.out, HasSubstr("- KESTROVA_SURFACE：skill\n"));
    EXPECT_EQ(savedConfig(), (Value{{"mode", "cloud-first"},
                                    {"api_key", "sk-env"},
                                    {"endpoint", "https://api.example"},
                                    {"credential_store", "config"},
                                    {"surface", "skill"},
                                    {"disable_update_check", true}}));
}

// Every refused --yes run leaves config.json and the output folder as they were.
TEST_F(InitTest, RefusedYesRunsWriteNoConfigAndNoOutputFolder) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The third case fails because SetUp leaves ffmpeg and ffprobe off the PATH. The fourth
    // combines a usable output path with a bad store: ~/out must not appear, so the store has to
    // be checked before the folder is created.
    const std::vector<Case> cases{
        {{"--yes"}, "--api-key 是必填参数（非交互模式下）"},
        {{"--yes", "--mode", "Local-First", "--api-key", "k"}, "unsupported mode: Local-First"},
        {{"--yes", "--mode", "local-first", "--api-key", "k"}, "local-first 依赖缺失: ffmpeg, ffprobe"},
        {{"--yes", "--api-key", "k", "--output-path", "~/out", "--credential-store", "vault"},
         "credential-store 仅支持 config、shell 或 export，当前值：vault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = init(c.args);
        ASSERT_FALSE(r.status);
        EXPECT_EQ(r.status.error().message(), c.message);
        EXPECT_EQ(r.out, "");
        // The cases share one home, so a file written by an earlier case would fail the later ones
        // too.
        EXPECT_FALSE(fs::exists(configFile()));
        EXPECT_FALSE(fs::exists(home() + "/.kestrova/temp"));
        EXPECT_FALSE(fs::exists(home() + "/out"));
        // At most the refreshed environment cache with its probe memo, and no temporary file beside them.
        for (const auto& entry : fs::directory_iterator(home() + "/.kestrova")) {
            // The iterator throws when the folder is missing, so the loop also relies on a refused
            // run having created .kestrova.
            EXPECT_THAT(entry.path().filename().string(), testing::AnyOf("env_cache.json", "probe_memo.json"));
        }
    }
}

TEST_F(InitTest, YesLocalFirstSucceedsWhenTheSuiteIsPresent) {
    // The same arguments are refused in the test above; the programs on the PATH are the whole
    // difference.
    installFakeFFmpegSuite();
    auto r = init({"--yes", "--mode", "local-first", "--api-key", "k"});
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_THAT(r.out, HasSubstr("- 默认模式：local-first\n"));
    // Nothing about dependencies is printed without a dialogue.
    EXPECT_THAT(r.out, Not(HasSubstr("本地依赖")));
    EXPECT_EQ(savedConfig().at("mode"), "local-first");
}

TEST_F(InitTest, TildeOutputPathIsCreatedUnderHomeAndStoredAsTyped) {
    // No shell is involved, so init receives the tilde itself. It expands it to create the folder
    // and print the summary but saves it as typed.
    auto r = init({"--yes", "--api-key", "k", "--output-path", "~/kestrova-output"});
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_TRUE(fs::is_directory(home() + "/kestrova-output"));
    EXPECT_THAT(r.out,
                HasSubstr("- 本地文件输出目录：" + home() + "/kestrova-output（可通过 KESTROVA_OUTPUT_PATH 覆盖）\n"));
    EXPECT_EQ(savedConfig().at("output_path"), "~/kestrova-output");
}

TEST_F(InitTest, ExportStorePrintsTheLinesAndSavesNoKey) {
    auto r = init({"--yes", "--api-key", "sk-export", "--credential-store", "export", "--runtime", "claude"});
    ASSERT_TRUE(r.status) << r.status.error().message();
    // The export lines come before the summary. There is none for the endpoint, which was not
    // given.
    EXPECT_THAT(r.out, testing::StartsWith("请手动执行以下命令：\n"
                                           "export KESTROVA_API_KEY='sk-export'\n"
                                           "export KESTROVA_SURFACE='cli'\n"
                                           "export KESTROVA_RUNTIME='claude'\n"
                                           "初始化完成\n"));
    // The key is absent from the saved file, which records just the choice of store.
    EXPECT_EQ(
        savedConfig(),
        (Value{{"mode", "cloud-first"}, {"credential_store", "export"}, {"surface", "cli"}, {"runtime", "claude"}}));
}

TEST_F(InitTest, ConfigStoreWithoutEndpointRemovesAStoredOne) {
    sandbox_.writeFile("home/.kestrova/config.json", R"({"mode": "cloud-first", "endpoint": "https://old.example"})");
    config::Config record = cloudFirstRecord();
    record.Endpoint = "https://old.example";
    context_.clearOutput();
    ASSERT_TRUE(applyCredentialStore(context_.ctx(), home(), "config", "k", "", record));
    EXPECT_EQ(context_.out(), "");
    EXPECT_FALSE(savedConfig().contains("endpoint"));
    EXPECT_EQ(savedConfig().at("api_key"), "k");
}

TEST_F(InitTest, ShellStoreAppendsOneBlockPerRunAndClearsTheConfigKey) {
    sandbox_.writeFile("home/.kestrova/config.json", R"({"mode": "cloud-first", "api_key": "old-key"})");
    const std::string profile = home() + "/.bashrc";
    for (const char* key : {"first-key", "second-key"}) {
        config::Config record = cloudFirstRecord();
        record.APIKey = "old-key";
        context_.clearOutput();
        ASSERT_TRUE(applyCredentialStore(context_.ctx(), home(), "shell", key, "", record));
        EXPECT_EQ(context_.out(), "已写入 shell 配置文件：" + profile + "\n");
    }
    EXPECT_EQ(testkit::readFile(profile),
              "\n# kestrova-cli credentials\nexport KESTROVA_API_KEY='first-key'\nexport KESTROVA_SURFACE='cli'\n"
              "\n# kestrova-cli credentials\nexport KESTROVA_API_KEY='second-key'\nexport KESTROVA_SURFACE='cli'\n");
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(savedConfig().contains("api_key"));
}

// The key stored by an earlier run stays in config.json when the profile cannot take the new one.
TEST_F(InitTest, ShellStoreThatCannotWriteTheProfileKeepsTheStoredKey) {
    const std::string stored = R"({"mode": "cloud-first", "api_key": "old-key"})";
    sandbox_.writeFile("home/.kestrova/config.json", stored);
    fs::create_directories(home() + "/.bashrc");
    config::Config record = cloudFirstRecord();
    record.APIKey = "old-key";
    context_.clearOutput();
    EXPECT_FALSE(applyCredentialStore(context_.ctx(), home(), "shell", "new-key", "", record));
    EXPECT_EQ(context_.out(), "");
    EXPECT_EQ(testkit::readFile(configFile()), stored);
}

TEST_F(InitTest, ShellStoreKeepsTheModeOfAnExistingProfile) {
    sandbox_.writeFile("home/.bashrc", "alias ll='ls -l'", 0644);
    config::Config record = cloudFirstRecord();
    context_.clearOutput();
    ASSERT_TRUE(applyCredentialStore(context_.ctx(), home(), "shell", "k", "", record));
    EXPECT_EQ(
        testkit::readFile(home() + "/.bashrc"),
        "alias ll='ls -l'\n# kestrova-cli credentials\nexport KESTROVA_API_KEY='k'\nexport KESTROVA_SURFACE='cli'\n");
    EXPECT_EQ(fs::status(home() + "/.bashrc").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// What the shell reads back from the profile is exactly what was given, whatever the bytes.
TEST_F(InitTest, ShellProfileValuesReadBackUnchangedThroughSh) {
    const std::vector<std::string> values{
        "sk-$HOME-$(id)", "it's", "two  words", R"(back\slash\n)", "mix '\"`$x\\' \t end", "line\nbreak", "''",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        fs::remove(home() + "/.bashrc");
        config::Config record = cloudFirstRecord();
        record.Surface = value + "-s";
        record.Runtime = value + "-r";
        context_.clearOutput();
        ASSERT_TRUE(applyCredentialStore(context_.ctx(), home(), "shell", value, value + "-e", record));
        auto r = testkit::run("/bin/sh",
                              {"-c",
                               ". \"$1\"; printf '%s|%s|%s|%s' \"$KESTROVA_API_KEY\" \"$KESTROVA_ENDPOINT\" "
                               "\"$KESTROVA_SURFACE\" \"$KESTROVA_RUNTIME\"",
                               "sh", home() + "/.bashrc"},
                              {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, value + "|" + value + "-e|" + value + "-s|" + value + "-r");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(InitTest, ExportLinesNameOnlyTheValuesThatAreSet) {
    // The key's line is printed even when the key is empty, as the next check shows, while the
    // other three are left out when empty.
    EXPECT_EQ(formatExportLines("k", "", "", ""), "export KESTROVA_API_KEY='k'");
    EXPECT_EQ(formatExportLines("", "https://e", "", "cursor"),
              "export KESTROVA_API_KEY=''\nexport KESTROVA_ENDPOINT='https://e'\nexport KESTROVA_RUNTIME='cursor'");
    // A single quote cannot be escaped inside single quotes, so a'b closes the string, adds an
    // escaped quote and opens a new string: 'a'\''b'.
    EXPECT_EQ(formatExportLines("a'b", "", "cli", ""),
              "export KESTROVA_API_KEY='a'\\''b'\nexport KESTROVA_SURFACE='cli'");
}

TEST_F(InitTest, InteractiveDialogueAsksUntilTheAnswersAreValid) {
    // mode: 3 (refused), 2; API key: empty (refused), sk-typed; endpoint: skipped; store: 9 (refused), 1.
    auto r = init({}, "3\n2\n\nsk-typed\n\n9\n1\n");
    ASSERT_TRUE(r.status) << r.status.error().message();
    // A refused choice repeats the prompt but not the menu. Missing tools are reported without
    // ending the dialogue, since answer 2 chose cloud-first.
    const std::string expectedStart =
        "请选择默认执行模式：\n"
        "1. local-first  本地模式优先，本地工具异常调用 cloud 工具\n"
        "2. cloud-first  云端模式优先，云端不可用时再尝试本地能力\n"
        "请输入选项 [1/2]: 无效选项，请输入 1 或 2。\n"
        "请输入选项 [1/2]: 本地依赖检查完成：\n"
        "- ffmpeg: missing (not found)\n";
    EXPECT_THAT(r.out, testing::StartsWith(expectedStart));
    EXPECT_THAT(r.out,
                HasSubstr("\n缺失本地依赖清单：\n请用户自行安装以下必需本地工具后重试：\n- ffmpeg\n- ffprobe\n"));
    const std::string temp = home() + "/.kestrova/temp";
    // Prompts run into the next text because the typed line feeds are not part of the output. The
    // skipped endpoint, for instance, leaves its question directly in front of the output folder
    // line.
    const std::string expectedEnd =
        "Kestrova API Key 获取地址：\n"
        "https://console.kestrova.com/api-keys\n"
        "请输入 apikey：输入不能为空，请重试。\n"
        "请输入 apikey：是否自定义 KESTROVA_ENDPOINT？可直接回车跳过：本地文件输出目录：" +
        temp + "（来源：default，可通过 KESTROVA_OUTPUT_PATH 或 --output-path 覆盖；默认 " + temp +
        "）\n"
        "请选择 API Key 保存方式：\n"
        "1. 写入 ~/.kestrova/config.json\n"
        "2. 追加到 shell 配置文件（~/.zshrc / ~/.bashrc）\n"
        "3. 仅输出 export 命令，由我手动执行\n"
        "请输入选项 [1/2/3]: 无效选项，请输入 1、2 或 3。\n"
        "请输入选项 [1/2/3]: " +
        defaultSummary(home(), "config");
    // Beginning and end are pinned word for word; the guide between them depends on the platform,
    // so just a piece of that part is checked.
    EXPECT_THAT(r.out, testing::EndsWith(expectedEnd));
    EXPECT_EQ(savedConfig().at("api_key"), "sk-typed");
}

TEST_F(InitTest, InteractiveFlagsReplaceTheirQuestions) {
    installFakeFFmpegSuite();
    // Empty input proves that no question is left, as one would end the run with "EOF". The
    // dependency report and the address for obtaining a key are still printed.
    auto r = init({"--mode", "local-first", "--api-key", "k", "--endpoint", "https://e", "--output-path", "~/out",
                   "--credential-store", "export"},
                  "");
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_THAT(r.out, testing::StartsWith("本地依赖检查完成：\n- ffmpeg: ok (ffmpeg version 6.1.1)\n"));
    EXPECT_THAT(r.out, HasSubstr("\n缺失本地依赖清单：\n无缺失依赖。\nKestrova API Key 获取地址：\n"));
    EXPECT_THAT(r.out, HasSubstr("（来源：flag，"));
    EXPECT_THAT(r.out, Not(HasSubstr("请输入")));
    EXPECT_THAT(r.out, HasSubstr("export KESTROVA_ENDPOINT='https://e'\n"));
}

TEST_F(InitTest, InteractiveLocalFirstWithoutTheSuiteStopsBeforeAskingForAKey) {
    // Nothing follows the answer, so asking for the key would give "EOF". The dependency message
    // therefore shows that the check comes first.
    auto r = init({}, "1\n");
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "local-first 模式依赖缺失，请按上述指引安装后重试");
    EXPECT_THAT(r.out, HasSubstr("\n\n缺失依赖: ffmpeg, ffprobe\n当前平台: "));
    EXPECT_THAT(r.out, testing::EndsWith("安装后执行 `ffmpeg -version` 和 `ffprobe -version` 验证。\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("apikey")));
    EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(InitTest, EndOfInputWhileAskingFailsWithoutSaving) {
    // The inputs run out at three different questions: the mode, the key and, after an empty line
    // that skips the endpoint, the credential store. Nothing may be saved before the last answer
    // is in.
    for (const std::string input : {"", "2\n", "2\nsk\n\n"}) {
        SCOPED_TRACE(input);
        auto r = init({}, input);
        ASSERT_FALSE(r.status);
        EXPECT_EQ(r.status.error().message(), "EOF");
        EXPECT_FALSE(fs::exists(configFile()));
    }
}

TEST(SetupPromptTest, LastLineWithoutLineFeedIsStillAnAnswer) {
    // Reading this line reaches the end of the stream but still yields text, so it counts as an
    // answer with its spaces and tab trimmed. The second prompt finds nothing more to read and
    // fails.
    std::istringstream in("  spaced answer \t");
    std::ostringstream out;
    auto answer = promptLine(in, out, "Q: ");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "spaced answer");
    EXPECT_EQ(out.str(), "Q: ");
    EXPECT_EQ(promptLine(in, out, "Q: ").error().message(), "EOF");
}

TEST(SetupPromptTest, CredentialStoreIsOneOfThree) {
    for (const char* store : {"config", "shell", "export"}) EXPECT_TRUE(validateCredentialStore(store)) << store;
    // Names are matched in lower case exactly, and the refused one is repeated as given.
    EXPECT_EQ(validateCredentialStore("Config").error().message(),
              "credential-store 仅支持 config、shell 或 export，当前值：Config");
}

}  // namespace
}  // namespace kestrova::commands
