#include "commands/config_cmd.hpp"

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "support/json.hpp"
#include "support/testkit.hpp"

namespace kestrova::commands {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

class ConfigCmdTest : public SandboxHomeTest {
protected:
    void SetUp() override {
        SandboxHomeTest::SetUp();
        // Pinned, so the agent detection of the machine running the tests does not show.
        context_.set("KESTROVA_RUNTIME", "cursor");
    }

    // `kestrova-cli config <args>` in this process.
    Ran config(const std::vector<std::string>& args) {
        return runUnderRoot(context_, newConfigCmd(context_.ctx()), args);
    }
};

TEST_F(ConfigCmdTest, SetCommandsChangeOneFieldAndConfirm) {
    sandbox_.writeFile("home/.kestrova/config.json",
                       R"({"mode": "cloud-first", "api_key": "sk-kept", "runtime": "x"})");
    struct Case {
        std::vector<std::string> args;
        std::string confirmation;
        Value expected;
    };
    const std::string file = "\n配置文件：" + configFile() + "\n";
    const std::vector<Case> cases{
        {{"set", "mode", "local-first"},
         "默认执行模式已更新为 local-first" + file,
         {{"mode", "local-first"}, {"api_key", "sk-kept"}, {"surface", "cli"}, {"runtime", "x"}}},
        {{"set", "output-path", "~/media"},
         "本地文件输出目录已更新为 ~/media" + file,
         {{"mode", "local-first"},
          {"api_key", "sk-kept"},
          {"output_path", "~/media"},
          {"surface", "cli"},
          {"runtime", "x"}}},
        {{"set", "update-check", " OFF"},
         "自动更新检查已关闭" + file,
         {{"mode", "local-first"},
          {"api_key", "sk-kept"},
          {"output_path", "~/media"},
          {"surface", "cli"},
          {"runtime", "x"},
          {"disable_update_check", true}}},
        {{"set", "update-check", "enabled"},
         "自动更新检查已开启" + file,
         {{"mode", "local-first"},
          {"api_key", "sk-kept"},
          {"output_path", "~/media"},
          {"surface", "cli"},
          {"runtime", "x"}}},
        {{"set", "update-check", "disabled"},
         "自动更新检查已关闭" + file,
         {{"mode", "local-first"},
          {"api_key", "sk-kept"},
          {"output_path", "~/media"},
          {"surface", "cli"},
          {"runtime", "x"},
          {"disable_update_check", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        auto r = config(c.args);
        ASSERT_TRUE(r.status) << r.message();
        EXPECT_EQ(r.out, c.confirmation);
        EXPECT_EQ(savedConfig(), c.expected);
    }
    // The folder is neither expanded nor created when it is set.
    EXPECT_FALSE(fs::exists(home() + "/media"));
}

// A refused argument or a config.json that does not load never touches the file.
TEST_F(ConfigCmdTest, RefusedSetCommandsLeaveTheFileUntouched) {
    struct Case {
        std::string file;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string good = R"({"mode": "cloud-first", "api_key": "sk-1"})";
    const std::string malformed = R"({"mode": "cloud-first",)";
    const std::vector<Case> cases{
        {good, {"set", "mode", "Local-First"}, "unsupported mode: Local-First"},
        {good, {"set", "update-check", " maybe"}, "invalid value \" maybe\": expected on or off"},
        {good, {"set", "mode"}, "accepts 1 arg(s), received 0"},
        {good, {"set", "output-path", "a", "b"}, "accepts 1 arg(s), received 2"},
        {malformed, {"set", "mode", "local-first"}, ""},
        {malformed, {"set", "output-path", "/x"}, ""},
        {malformed, {"set", "update-check", "off"}, ""},
        {R"({"mode": 1})",
         {"set", "update-check", "off"},
         "json: cannot unmarshal number into Go struct field Config.mode of type string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.args[1]);
        sandbox_.writeFile("home/.kestrova/config.json", c.file, 0600);
        const auto mtimeBefore = fs::last_write_time(configFile());
        auto r = config(c.args);
        ASSERT_FALSE(r.status);
        if (!c.message.empty()) {
            EXPECT_EQ(r.message(), c.message);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(testkit::readFile(configFile()), c.file);
        EXPECT_EQ(fs::last_write_time(configFile()), mtimeBefore);
        EXPECT_EQ(std::distance(fs::directory_iterator(home() + "/.kestrova"), fs::directory_iterator()), 1);
    }
}

TEST_F(ConfigCmdTest, ShowWithoutAnyConfiguration) {
    auto r = config({"show"});
    ASSERT_TRUE(r.status) << r.message();
    const std::string dir = home() + "/.kestrova";
    // With no file to read, the defaults are shown with their source and the paths are built from
    // HOME. The missing key still carries the source "config", and the unset credential store
    // leaves its line ending in a space.
    EXPECT_EQ(r.out,
              "当前配置\n"
              "- mode: cloud-first\n"
              "- api_key: <not configured> (config)\n"
              "- endpoint: https://api.kestrova.com (default)\n"
              "- output_path: " +
                  dir +
                  "/temp (default)\n"
                  "- credential_store: \n"
                  "- update_check: 开启\n"
                  "- config_file: " +
                  dir +
                  "/config.json\n"
                  "- env_cache: " +
                  dir +
                  "/env_cache.json\n"
                  "- last_env_check: never\n");
    // Showing creates nothing.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ConfigCmdTest, ShowMasksTheKeyAndNamesEverySource) {
    sandbox_.writeFile("home/.kestrova/config.json",
                       R"({"mode": "local-first", "api_key": "cfg-secret-value", "output_path": "~/media",
                          "credential_store": "config", "disable_update_check": true})");
    sandbox_.writeFile("home/.kestrova/env_cache.json", R"({"checked_at": "2026-03-01T14:05:09+08:00"})");
    auto fromConfig = config({"show"});
    ASSERT_TRUE(fromConfig.status) << fromConfig.message();
    EXPECT_THAT(fromConfig.out, HasSubstr("- mode: local-first\n- api_key: cfg**********lue (config)\n"));
    EXPECT_THAT(fromConfig.out, HasSubstr("- output_path: " + home() + "/media (config)\n"));
    EXPECT_THAT(fromConfig.out, HasSubstr("- credential_store: config\n- update_check: 关闭\n"));
    EXPECT_THAT(fromConfig.out, HasSubstr("- last_env_check: 2026-03-01T14:05:09+08:00\n"));
    EXPECT_THAT(fromConfig.out, Not(HasSubstr("cfg-secret-value")));

    context_.set("KESTROVA_API_KEY", "abc12345678901234xyz");
    context_.set("KESTROVA_ENDPOINT", "https://env.example");
    auto fromEnv = config({"show"});
    ASSERT_TRUE(fromEnv.status) << fromEnv.message();
    EXPECT_THAT(fromEnv.out,
                HasSubstr("- api_key: abc**************xyz (env)\n- endpoint: https://env.example (env)\n"));
    EXPECT_THAT(fromEnv.out, Not(HasSubstr("abc12345678901234xyz")));
}

TEST_F(ConfigCmdTest, ShowFailsOnAMalformedFile) {
    sandbox_.writeFile("home/.kestrova/env_cache.json", "{not json");
    EXPECT_FALSE(config({"show"}).status);
    sandbox_.writeFile("home/.kestrova/env_cache.json", "");
    sandbox_.writeFile("home/.kestrova/config.json", "[1]");
    auto r = config({"show"});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.out, "");
}

TEST_F(ConfigCmdTest, HeadersListTheClientHeadersAndNeverTheKey) {
    sandbox_.writeFile("home/.kestrova/config.json", R"({"mode": "cloud-first", "api_key": "cfg-secret-value"})");
    context_.set("KESTROVA_API_KEY", "env-secret-value");
    const std::string file = configFile();

    auto text = config({"headers"});
    ASSERT_TRUE(text.status) << text.message();
    const std::vector<std::string> lines{"本地请求 Header（未发送请求，不包含 Authorization）",
                                         "- Accept: ",
                                         "- Content-Type: ",
                                         "- x-surface: ",
                                         "- X-Zaq-Cli-Runtime: cursor",
                                         "- X-Zaq-Task-Source: ",
                                         "- X-Zaq-Cli-Version: ",
                                         "配置文件：" + file};
    std::istringstream printed(text.out);
    for (const auto& expected : lines) {
        std::string line;
        ASSERT_TRUE(std::getline(printed, line));
        EXPECT_THAT(line, testing::StartsWith(expected));
    }
    EXPECT_TRUE(text.out.ends_with("\n"));

    auto json = config({"headers", "--json"});
    ASSERT_TRUE(json.status) << json.message();
    EXPECT_THAT(json.out, testing::StartsWith("{\n  \"config_file\": \"" + file + "\",\n  \"headers\": {\n"));
    auto parsed = parseJson(json.out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->at("headers").at("X-Zaq-Cli-Runtime"), "cursor");
    EXPECT_EQ(parsed->at("headers").size(), 6u);

    for (const auto& out : {text.out, json.out}) {
        EXPECT_THAT(out, Not(HasSubstr("secret")));
        EXPECT_THAT(out, Not(HasSubstr("Bearer")));
        EXPECT_THAT(out, Not(HasSubstr("Authorization\"")));
    }
    EXPECT_EQ(config({"headers", "extra"}).message(), "unknown command \"extra\" for \"kestrova-cli config headers\"");
}

// The parsed value answers "is the check disabled", the sense of disable_update_check, so the
// words for on give false and the words for off give true.
TEST(ConfigCmdHelpersTest, UpdateCheckToggleWords) {
    for (const char* on : {"on", "1", "true", "enable", "enabled", " ON ", "Enabled"}) {
        auto parsed = parseUpdateCheckToggle(on);
        ASSERT_TRUE(parsed) << on;
        EXPECT_FALSE(*parsed) << on;
    }
    for (const char* off : {"off", "0", "false", "disable", "disabled", "OFF", "\tDisabled\n"}) {
        auto parsed = parseUpdateCheckToggle(off);
        ASSERT_TRUE(parsed) << off;
        EXPECT_TRUE(*parsed) << off;
    }
    // The refused word is quoted untrimmed, with its line feed shown as an escape.
    EXPECT_EQ(parseUpdateCheckToggle("yes\n").error().message(), "invalid value \"yes\\n\": expected on or off");
    EXPECT_EQ(displaySecret(""), "<not configured>");
    // Showing three characters at both ends of a six-character secret would reveal it whole, so a
    // fixed mask is used instead.
    EXPECT_EQ(displaySecret("abcdef"), "***");
    EXPECT_EQ(displayValueOrFallback("", "never"), "never");
}

}  // namespace
}  // namespace kestrova::commands
