#include "config/config.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/env_cache.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::config {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
// An environment with only `variables`: none of the configuration variables set unless named,
// so only the file and the defaults count.
Environment cleanEnv(const std::map<std::string, std::string>& variables = {}) {
    return testkit::environmentOf(variables);
}

std::string cwd() { return fs::current_path().string(); }

// Directory iteration has no defined order, so the names are sorted for comparison. The tests use
// the listing to show that no temporary file stays behind.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
// the test is marked as failed and the result is 0, as `info` starts out zeroed.
mode_t permissionBits(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(ConfigPaths, AreBuiltUnderTheConfigFolder) {
    EXPECT_EQ(ConfigDir("/home/u"), "/home/u/.kestrova");
    // A trailing slash on the home folder must not be doubled in the result.
    EXPECT_EQ(ConfigFile("/home/u/"), "/home/u/.kestrova/config.json");
    EXPECT_EQ(EnvCacheFile("/home/u"), "/home/u/.kestrova/env_cache.json");
    EXPECT_EQ(UploadCacheFile("/home/u"), "/home/u/.kestrova/upload_cache.json");
    EXPECT_EQ(DefaultOutputPath("/home/u"), "/home/u/.kestrova/temp");
}

TEST(ResolveHomeDir, ReadsHomeAndRejectsUnsetOrEmpty) {
    EXPECT_EQ(ResolveHomeDir(cleanEnv({{"HOME", "/somewhere/home"}})).value(), "/somewhere/home");
    for (const Environment& env : {cleanEnv(), cleanEnv({{"HOME", ""}})}) {
        auto resolved = ResolveHomeDir(env);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), "unable to resolve user home directory");
    }
}

TEST(ValidateMode, AcceptsExactlyTheTwoModes) {
    EXPECT_TRUE(ValidateMode("local-first"));
    EXPECT_TRUE(ValidateMode("cloud-first"));
    // Near misses: no trimming and no case folding is done. The message repeats the value as
    // given, so for the empty one it ends right after the colon and space.
    for (const char* mode : {"hybrid", "Local-First", " cloud-first", ""}) {
        auto status = ValidateMode(mode);
        ASSERT_FALSE(status) << mode;
        EXPECT_EQ(status.error().message(), std::string("unsupported mode: ") + mode);
    }
}

TEST(EnsureDirs, CreateMissingParents) {
    testkit::Sandbox sandbox;
    // Neither "nested" nor "nested/home" exists yet, so all levels have to be created in one call.
    ASSERT_TRUE(EnsureConfigDir(sandbox.path("nested/home")));
    EXPECT_TRUE(fs::is_directory(sandbox.path("nested/home/.kestrova")));
    ASSERT_TRUE(EnsureOutputDir(sandbox.path("out/a/b")));
    EXPECT_TRUE(fs::is_directory(sandbox.path("out/a/b")));
    EXPECT_TRUE(EnsureOutputDir(sandbox.path("out/a/b")));  // an existing folder is fine
}

// Files that load as the defaults, or with only the listed change.
TEST(LoadConfig, DefaultsAndLenientReading) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no config.json
        Config expected;
    };
    // The initializers go by position: mode, API key, endpoint, credential store, output path,
    // surface, runtime, update switch. A field inserted in the middle of Config would shift the
    // values in these tables.
    const Config defaults{"cloud-first", "", "", "", "", "cli", "", false};
    // Null and empty members count as not given, so the default surface survives an empty string.
    // Other strings are kept untouched, including the blanks of " k " and an endpoint of two
    // spaces; trimming and "~" expansion are left to the resolving step. A nested "mode" is not
    // mistaken for the top-level one.
    const std::vector<Case> cases{
        {"missing file", std::nullopt, defaults},
        {"zero bytes", "", defaults},
        {"json null", "null", defaults},
        {"empty object", "{}", defaults},
        {"null and empty members keep defaults", R"({"mode": null, "surface": "", "disable_update_check": null})",
         defaults},
        {"invalid mode reads as cloud-first", R"({"mode": "hybrid"})", defaults},
        {"unknown keys ignored", R"({"colour": 3, "nested": {"mode": "local-first"}})", defaults},
        {"keys match without regard to case",
         R"({"MODE": "local-first", "Api_Key": "k", "DISABLE_UPDATE_CHECK": true})",
         {"local-first", "k", "", "", "", "cli", "", true}},
        {"an exact key wins over a case variant",
         R"({"Endpoint": "https://b", "endpoint": "https://a"})",
         {"cloud-first", "", "https://a", "", "", "cli", "", false}},
        {"values kept as stored",
         R"({"mode": "local-first", "api_key": " k ", "endpoint": "  ", "credential_store": "shell",
             "output_path": "~/out ", "surface": "agent", "runtime": "codex", "disable_update_check": false})",
         {"local-first", " k ", "  ", "shell", "~/out ", "agent", "codex", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Sandbox sandbox;
        if (c.file) sandbox.writeFile("home/.kestrova/config.json", *c.file);
        auto loaded = LoadConfig(sandbox.home());
        ASSERT_TRUE(loaded) << loaded.error().message();
        // Comparing field by field makes a failure name the field that went wrong.
        EXPECT_EQ(loaded->Mode, c.expected.Mode);
        EXPECT_EQ(loaded->APIKey, c.expected.APIKey);
        EXPECT_EQ(loaded->Endpoint, c.expected.Endpoint);
        EXPECT_EQ(loaded->CredentialStore, c.expected.CredentialStore);
        EXPECT_EQ(loaded->OutputPath, c.expected.OutputPath);
        EXPECT_EQ(loaded->Surface, c.expected.Surface);
        EXPECT_EQ(loaded->Runtime, c.expected.Runtime);
        EXPECT_EQ(loaded->DisableUpdateCheck, c.expected.DisableUpdateCheck);
    }
}

// A broken config.json fails the loaders that need the record; the output folder and the update
// switch fall back instead.
TEST(LoadConfig, BrokenFilesFailWithTheDecoderError) {
    struct Case {
        const char* file;
        const char* message;  // nullptr: any parser message
    };
    // Type errors name the member by its canonical key, so "API_KEY" in the file is reported as
    // Config.api_key. The last two rows are syntax errors, for which only a non-empty message is
    // required.
    const std::vector<Case> cases{
        {R"([{"mode": "local-first"}])", "json: cannot unmarshal array into Go value of type config.Config"},
        {R"("local-first")", "json: cannot unmarshal string into Go value of type config.Config"},
        {R"({"mode": 1})", "json: cannot unmarshal number into Go struct field Config.mode of type string"},
        {R"({"API_KEY": ["k"]})", "json: cannot unmarshal array into Go struct field Config.api_key of type string"},
        {R"({"disable_update_check": "yes", "output_path": "/x"})",
         "json: cannot unmarshal string into Go struct field Config.disable_update_check of type bool"},
        {R"({"mode": "local-first")", nullptr},
        {"not json", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testkit::Sandbox sandbox;
        const Environment env = cleanEnv();
        sandbox.writeFile("home/.kestrova/config.json", c.file);
        auto loaded = LoadConfig(sandbox.home());
        ASSERT_FALSE(loaded);
        if (c.message) {
            EXPECT_EQ(loaded.error().message(), c.message);
        } else {
            EXPECT_FALSE(loaded.error().message().empty());
        }
        // Resolving passes the loader's error on unchanged.
        auto resolved = ResolveConfig(env, sandbox.home());
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), loaded.error().message());
        auto output = ResolveOutputPath(env, sandbox.home());
        ASSERT_TRUE(output);
        // The fifth row stores a well-formed output_path of "/x", but a wrong type in another
        // member makes the whole file unusable, so even that row ends at the default folder.
        EXPECT_EQ(output->Path, sandbox.home() + "/.kestrova/temp");
        EXPECT_EQ(output->Source, "default");
    }
}

TEST(LoadConfig, UnreadableFileIsAnError) {
    testkit::Sandbox sandbox;
    const Environment env = cleanEnv();
    // A folder in place of the file exists but cannot be read as one. Unlike removed read
    // permission, this also fails when the tests run as root.
    fs::create_directories(sandbox.path("home/.kestrova/config.json"));
    auto loaded = LoadConfig(sandbox.home());
    ASSERT_FALSE(loaded);
    // The rest of the message comes from the system, so only the file name is checked.
    EXPECT_THAT(loaded.error().message(), HasSubstr("config.json"));
    EXPECT_FALSE(ResolveConfig(env, sandbox.home()));
    EXPECT_EQ(ResolveOutputPath(env, sandbox.home()).value().Source, "default");
    EXPECT_FALSE(UpdateCheckDisabledByConfig(sandbox.home()));
}

TEST(UpdateCheckDisabledByConfig, OnlyAStoredTrueDisables) {
    testkit::Sandbox sandbox;
    // With no file at all the check stays enabled.
    EXPECT_FALSE(UpdateCheckDisabledByConfig(sandbox.home()));
    sandbox.writeFile("home/.kestrova/config.json", R"({"disable_update_check": false})");
    EXPECT_FALSE(UpdateCheckDisabledByConfig(sandbox.home()));
    sandbox.writeFile("home/.kestrova/config.json", R"({"disable_update_check": true})");
    EXPECT_TRUE(UpdateCheckDisabledByConfig(sandbox.home()));
    // A number is a type error for this member. The error is swallowed and the check stays
    // enabled, rather than 1 being read as true.
    sandbox.writeFile("home/.kestrova/config.json", R"({"disable_update_check": 1})");
    EXPECT_FALSE(UpdateCheckDisabledByConfig(sandbox.home()));
}

TEST(SaveConfig, WritesFieldsInOrderAndLeavesOutEmptyOnes) {
    testkit::Sandbox sandbox;
    ASSERT_TRUE(SaveConfig(sandbox.home(), Config{}));
    const std::string file = sandbox.home() + "/.kestrova/config.json";
    // Mode and surface are written even for a default record; empty strings and a false switch are
    // left out. There is no newline at the end.
    EXPECT_EQ(testkit::readFile(file), "{\n  \"mode\": \"cloud-first\",\n  \"surface\": \"cli\"\n}");

    const Config full{"local-first", "sk-<&>", "https://e", "config", "~/out", "agent", "codex", true};
    ASSERT_TRUE(SaveConfig(sandbox.home(), full));
    EXPECT_EQ(testkit::readFile(file),
              "{\n"
              "  \"mode\": \"local-first\",\n"
              "  \"api_key\": \"sk-\\u003c\\u0026\\u003e\",\n"
              "  \"endpoint\": \"https://e\",\n"
              "  \"credential_store\": \"config\",\n"
              "  \"output_path\": \"~/out\",\n"
              "  \"surface\": \"agent\",\n"
              "  \"runtime\": \"codex\",\n"
              "  \"disable_update_check\": true\n"
              "}");
    auto loaded = LoadConfig(sandbox.home());
    ASSERT_TRUE(loaded);
    // Reading turns the escapes back, so the key survives a round trip unchanged.
    EXPECT_EQ(loaded->APIKey, "sk-<&>");
    EXPECT_TRUE(loaded->DisableUpdateCheck);

    // The file can hold the API key, so nobody but its owner may read or write it.
    EXPECT_EQ(permissionBits(file), 0600);
    EXPECT_EQ(folderEntries(sandbox.home() + "/.kestrova"), std::vector<std::string>{"config.json"});
}

TEST(SaveConfig, InvalidModeWritesNothing) {
    testkit::Sandbox sandbox;
    // The mode is checked before anything touches the disk, so not even the folder is created.
    auto status = SaveConfig(sandbox.home(), Config{"hybrid", "", "", "", "", "", "", false});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "unsupported mode: hybrid");
    EXPECT_FALSE(fs::exists(sandbox.home() + "/.kestrova"));

    sandbox.writeFile("home/.kestrova/config.json", R"({"mode": "local-first"})");
    EXPECT_FALSE(SaveConfig(sandbox.home(), Config{"hybrid", "", "", "", "", "", "", false}));
    // An existing file keeps its exact bytes, since the refusal comes before any write.
    EXPECT_EQ(testkit::readFile(sandbox.home() + "/.kestrova/config.json"), R"({"mode": "local-first"})");
}

TEST(WriteJSONAtomic, WritesMapsSortedAndEndsPrivate) {
    testkit::Sandbox sandbox;
    const std::string path = sandbox.path("state/new/cache.json");
    // The old file starts out readable by everyone, which shows that a replacement ends at 0600
    // instead of inheriting the wider mode.
    sandbox.writeFile("state/new/cache.json", "old", 0644);
    ASSERT_TRUE(WriteJSONAtomic(path, Value{{"b", "x>y"}, {"a", Value::array()}}));
    EXPECT_EQ(testkit::readFile(path), "{\n  \"a\": [],\n  \"b\": \"x\\u003ey\"\n}");
    EXPECT_EQ(permissionBits(path), 0600);
    EXPECT_EQ(folderEntries(sandbox.path("state/new")), std::vector<std::string>{"cache.json"});

    // An OrderedValue keeps the order of insertion, "z" before "a", while the Value above was
    // sorted by key. The missing parent folders are created on the way.
    ASSERT_TRUE(WriteJSONAtomic(sandbox.path("fresh/dir/file.json"), OrderedValue{{"z", 1.5}, {"a", true}}));
    EXPECT_EQ(testkit::readFile(sandbox.path("fresh/dir/file.json")), "{\n  \"z\": 1.5,\n  \"a\": true\n}");
}

TEST(WriteJSONAtomic, FailedWritesLeaveNoTemporaryFile) {
    testkit::Sandbox sandbox;
    // The target is a folder: the rename fails after the temporary file was written.
    fs::create_directories(sandbox.path("state/target.json"));
    EXPECT_FALSE(WriteJSONAtomic(sandbox.path("state/target.json"), Value{{"a", 1.0}}));
    EXPECT_EQ(folderEntries(sandbox.path("state")), std::vector<std::string>{"target.json"});
    EXPECT_TRUE(fs::is_empty(sandbox.path("state/target.json")));

    // The parent is a file: no folder can be made for it.
    sandbox.writeFile("blocker", "x");
    EXPECT_FALSE(WriteJSONAtomic(sandbox.path("blocker/file.json"), Value{{"a", 1.0}}));
    EXPECT_EQ(testkit::readFile(sandbox.path("blocker")), "x");

    // An unencodable value writes nothing, and leaves the old file as it was.
    sandbox.writeFile("state/keep.json", "old");
    EXPECT_FALSE(WriteJSONAtomic(sandbox.path("state/keep.json"), Value{{"a", std::nan("")}}));
    EXPECT_EQ(testkit::readFile(sandbox.path("state/keep.json")), "old");
    // The folder from the first part is still there, so two names are expected and a leftover
    // temporary file would show up as a third.
    EXPECT_EQ(folderEntries(sandbox.path("state")), (std::vector<std::string>{"keep.json", "target.json"}));
}

// The precedence of each resolved field: environment (trimmed, blank ignored) over config.json
// over the built-in default. "$HOME" and "$CWD" in expectations stand for those folders.
TEST(ResolveConfig, PrecedenceTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::map<std::string, std::string> env;
        std::map<std::string, std::string> expected;  // field name -> value
    };
    const std::vector<Case> cases{
        {"nothing configured",
         std::nullopt,
         {},
         {{"Mode", "cloud-first"},
          {"APIKey", ""},
          {"APIKeySource", "config"},
          {"Endpoint", std::string(kDefaultEndpoint)},
          {"EndpointSource", "default"},
          {"OutputPath", "$HOME/.kestrova/temp"},
          {"OutputPathSource", "default"},
          {"Surface", "cli"},
          {"Runtime", ""},
          {"CredentialStore", ""},
          {"DisableUpdateCheck", "false"}}},
        {"file values",
         R"({"mode": "local-first", "api_key": "file-key", "endpoint": "https://file", "credential_store": "shell",
             "output_path": "~/saved", "surface": "agent", "runtime": "claude", "disable_update_check": true})",
         {},
         {{"Mode", "local-first"},
          {"APIKey", "file-key"},
          {"APIKeySource", "config"},
          {"Endpoint", "https://file"},
          {"EndpointSource", "config"},
          {"OutputPath", "$HOME/saved"},
          {"OutputPathSource", "config"},
          {"Surface", "agent"},
          {"Runtime", "claude"},
          {"CredentialStore", "shell"},
          {"DisableUpdateCheck", "true"}}},
        {"environment over file, trimmed",
         R"({"api_key": "file-key", "endpoint": "https://file", "output_path": "/file/out", "surface": "agent", "runtime": "claude"})",
         {{"KESTROVA_API_KEY", " env-key\n"},
          {"KESTROVA_ENDPOINT", "\thttps://env "},
          {"KESTROVA_OUTPUT_PATH", " /env/out/../final "},
          {"KESTROVA_SURFACE", " mcp "},
          {"KESTROVA_RUNTIME", "codex "}},
         {{"APIKey", "env-key"},
          {"APIKeySource", "env"},
          {"Endpoint", "https://env"},
          {"EndpointSource", "env"},
          {"OutputPath", "/env/final"},
          {"OutputPathSource", "env"},
          {"Surface", "mcp"},
          {"Runtime", "codex"}}},
        {"blank environment ignored",
         R"({"api_key": "file-key", "endpoint": "https://file", "output_path": "rel/out", "surface": "agent", "runtime": "claude"})",
         {{"KESTROVA_API_KEY", "   "},
          {"KESTROVA_ENDPOINT", ""},
          {"KESTROVA_OUTPUT_PATH", " \t "},
          {"KESTROVA_SURFACE", " "},
          {"KESTROVA_RUNTIME", "\n"}},
         {{"APIKey", "file-key"},
          {"APIKeySource", "config"},
          {"Endpoint", "https://file"},
          {"EndpointSource", "config"},
          {"OutputPath", "$CWD/rel/out"},
          {"OutputPathSource", "config"},
          {"Surface", "agent"},
          {"Runtime", "claude"}}},
        {"blank stored endpoint counts as set, blank stored output path does not",
         R"({"endpoint": "  ", "output_path": "   "})",
         {},
         {{"Endpoint", "  "},
          {"EndpointSource", "config"},
          {"OutputPath", "$HOME/.kestrova/temp"},
          {"OutputPathSource", "default"}}},
        {"environment key without a file",
         std::nullopt,
         {{"KESTROVA_API_KEY", "env-key"}, {"KESTROVA_OUTPUT_PATH", "~"}},
         {{"APIKey", "env-key"},
          {"APIKeySource", "env"},
          {"EndpointSource", "default"},
          {"OutputPath", "$HOME"},
          {"OutputPathSource", "env"}}},
        {"invalid stored mode", R"({"mode": "hybrid"})", {}, {{"Mode", "cloud-first"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Sandbox sandbox;
        if (c.file) sandbox.writeFile("home/.kestrova/config.json", *c.file);
        auto resolved = ResolveConfig(cleanEnv(c.env), sandbox.home());
        ASSERT_TRUE(resolved) << resolved.error().message();
        const std::map<std::string, std::string> actual{
            {"Mode", resolved->Mode},
            {"APIKey", resolved->APIKey},
            {"APIKeySource", resolved->APIKeySource},
            {"Endpoint", resolved->Endpoint},
            {"EndpointSource", resolved->EndpointSource},
            {"OutputPath", resolved->OutputPath},
            {"OutputPathSource", resolved->OutputPathSource},
            {"Surface", resolved->Surface},
            {"Runtime", resolved->Runtime},
            {"CredentialStore", resolved->CredentialStore},
            {"DisableUpdateCheck", resolved->DisableUpdateCheck ? "true" : "false"},
        };
        for (auto [field, value] : c.expected) {
            for (const auto& [placeholder, folder] : {std::pair{"$HOME", sandbox.home()}, std::pair{"$CWD", cwd()}}) {
                if (value.starts_with(placeholder)) value = folder + value.substr(std::string(placeholder).size());
            }
            EXPECT_EQ(actual.at(field), value) << field;
        }
        EXPECT_EQ(resolved->ConfigPath, sandbox.home() + "/.kestrova/config.json");
        EXPECT_EQ(resolved->EnvCachePath, sandbox.home() + "/.kestrova/env_cache.json");
    }
}

TEST(ExpandUserPath, ExpandsTildeAndMakesAbsolute) {
    const std::string home = "/users/me";
    // Blanks around the value are dropped first. In "~/a//b/../c/" the double slash collapses,
    // "b/.." cancels out and the last slash goes, leaving home + "/a/c". "~other" is not looked up
    // as another user's home; it is an ordinary relative name under the current folder.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"~", home},
        {"  ~/out  ", home + "/out"},
        {"~/a//b/../c/", home + "/a/c"},
        {"out", cwd() + "/out"},
        {"~other/out", cwd() + "/~other/out"},
        {"/abs/x/../y", "/abs/y"},
    };
    for (const auto& [value, expected] : cases) {
        auto expanded = expandUserPath(value, home);
        ASSERT_TRUE(expanded) << value;
        EXPECT_EQ(*expanded, expected) << value;
    }
    for (const char* blank : {"", " \t\n"}) {
        auto expanded = expandUserPath(blank, home);
        ASSERT_FALSE(expanded);
        // The function sees only the value, so its error names the environment variable wherever
        // the blank came from.
        EXPECT_EQ(expanded.error().message(), "KESTROVA_OUTPUT_PATH 不能为空");
    }
}

TEST(MaskSecret, KeepsThreeBytesAtEachEndOfLongSecrets) {
    // Up to six bytes the answer is a fixed "***", which does not give away the length; showing
    // three bytes at each end would reveal all of it. From seven bytes on, the middle gets one
    // star per byte: "sk-1234567890" has 13 bytes, so 13 - 6 = 7 stars. An empty secret stays
    // empty, so that "not set" remains visible.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},        {"a", "***"}, {"abcdef", "***"}, {"abcdefg", "abc*efg"}, {"sk-1234567890", "sk-*******890"},
        {"密钥", "***"},  // six bytes
    };
    for (const auto& [secret, masked] : cases) EXPECT_EQ(MaskSecret(secret), masked) << secret;
}

// A number beyond the double range in a member the record does not have leaves the file readable
// and, once saved again, gone; in a known member it is the type error that names the member.
TEST(RecordFiles, OutOfRangeNumbersAreIgnoredInUnknownMembersAndNamedInKnownOnes) {
    testkit::Sandbox sandbox;
    const std::string configFile = sandbox.home() + "/.kestrova/config.json";
    // A double ends near 1.8e308, so neither 1e999 nor the -1e999 inside the array can be
    // represented. Both sit in members that Config does not have.
    sandbox.writeFile("home/.kestrova/config.json", R"({"mode":"local-first","future_setting":1e999,"old":[-1e999]})");
    auto loaded = LoadConfig(sandbox.home());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->Mode, "local-first");
    ASSERT_TRUE(ResolveConfig(cleanEnv(), sandbox.home()));
    ASSERT_TRUE(SaveConfig(sandbox.home(), *loaded));
    // Saving writes only what the record holds, which is why the unknown members are gone.
    EXPECT_EQ(testkit::readFile(configFile), "{\n  \"mode\": \"local-first\",\n  \"surface\": \"cli\"\n}");

    // The same rule for the second file, with one such number at the top level and one inside a
    // tool entry, where -2e308 is just past the limit.
    sandbox.writeFile(
        "home/.kestrova/env_cache.json",
        R"({"checked_at":"2026-03-01T14:05:09Z","probe_ms":1e999,"tools":{"ffmpeg":{"available":true,"took":-2e308}}})");
    auto cache = LoadEnvCache(sandbox.home());
    ASSERT_TRUE(cache) << cache.error().message();
    EXPECT_EQ(cache->CheckedAt, "2026-03-01T14:05:09Z");
    // The known member next to the unreadable number must still arrive.
    EXPECT_TRUE(cache->Tools.at("ffmpeg").Available);
    ASSERT_TRUE(SaveEnvCache(sandbox.home(), *cache));
    EXPECT_THAT(testkit::readFile(sandbox.home() + "/.kestrova/env_cache.json"), testing::Not(HasSubstr("took")));

    struct Case {
        const char* file;
        const char* content;
        const char* message;
    };
    // In a known member the number is reported as the wrong type, not as out of range. For a
    // nested member the message gives the innermost type followed by the full path, including the
    // map key: ToolStatus.tools.ffmpeg.version.
    const std::vector<Case> cases{
        {"config.json", R"({"mode": 1e999})",
         "json: cannot unmarshal number into Go struct field Config.mode of type string"},
        {"config.json", R"({"disable_update_check": -1e999})",
         "json: cannot unmarshal number into Go struct field Config.disable_update_check of type bool"},
        {"env_cache.json", R"({"cloud_ready": 1e999})",
         "json: cannot unmarshal number into Go struct field EnvCache.cloud_ready of type bool"},
        {"env_cache.json", R"({"tools": {"ffmpeg": {"version": 1e400}}})",
         "json: cannot unmarshal number into Go struct field ToolStatus.tools.ffmpeg.version of type string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        sandbox.writeFile(std::string("home/.kestrova/") + c.file, c.content);
        // The two loaders return different records, so the choice between them is made on the
        // message, which has the same type for both.
        const auto message = std::string(c.file) == "config.json" ? LoadConfig(sandbox.home()).error().message()
                                                                  : LoadEnvCache(sandbox.home()).error().message();
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
}  // namespace kestrova::config
