// Files under ~/.kestrova replaced by something hostile, as a user's machine may hold them: the
// commands fail at once with the reason, or fall back where the lookup never fails; none hangs,
// crashes or leaves the folder unrepairable.
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::size_t kCapBytes = 16 << 20;

enum class Hostile { Device, Fifo, Huge };

const char* nameOf(Hostile kind) {
    switch (kind) {
        case Hostile::Device: return "link to /dev/zero";
        case Hostile::Fifo: return "FIFO";
        case Hostile::Huge: return "file one byte over the cap";
    }
    return "";
}

std::string stateFile(const testkit::Sandbox& sandbox, const std::string& name) {
    return sandbox.home() + "/.kestrova/" + name;
}

// Puts `kind` in place of ~/.kestrova/<name>. The huge file is valid JSON holding `document`
// padded with blanks, so that only its size can make a reader refuse it.
void plant(const testkit::Sandbox& sandbox, const std::string& name, Hostile kind, const std::string& document) {
    const std::string path = stateFile(sandbox, name);
    fs::create_directories(fs::path(path).parent_path());
    switch (kind) {
        case Hostile::Device: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); break;
        case Hostile::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
        case Hostile::Huge:
            sandbox.writeFile(".kestrova-huge", document + std::string(kCapBytes + 1 - document.size(), ' '));
            fs::rename(sandbox.path(".kestrova-huge"), path);
            break;
    }
}

// The program under a watchdog (found on the test's own PATH), so that a command that would wait
// forever fails instead of holding up the suite.
testkit::RunResult cli(const testkit::Sandbox& sandbox, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& extra = {}) {
    const auto watchdog = findInPath("timeout", testkit::processEnvironment().get("PATH"));
    if (!watchdog) throw std::runtime_error("timeout is not installed");
    std::vector<std::string> all{"-s", "KILL", "30", testkit::cliPath()};
    all.insert(all.end(), args.begin(), args.end());
    return testkit::run(*watchdog, all, sandbox.env(extra));
}

TEST(HostileFiles, ConfigShowFailsAtOnceWithTheReason) {
    for (const std::string name : {"config.json", "env_cache.json"}) {
        for (const Hostile kind : {Hostile::Device, Hostile::Fifo, Hostile::Huge}) {
            SCOPED_TRACE(name + " as " + nameOf(kind));
            testkit::Sandbox sandbox;
            ASSERT_NO_FATAL_FAILURE(plant(sandbox, name, kind, R"({"checked_at": "2026-03-01T14:05:09Z"})"));
            const auto shown = cli(sandbox, {"config", "show"});
            const std::string reason =
                kind == Hostile::Huge ? "file too large (more than 16777216 bytes)" : "not a regular file";
            EXPECT_EQ(shown.err, "read " + stateFile(sandbox, name) + ": " + reason + "\n");
            EXPECT_EQ(shown.status, 1);
            EXPECT_EQ(shown.out, "");
        }
    }
}

// The schema never fails on the settings: whatever config.json is, it answers, describing every
// shape the call could print (which would be refused).
TEST(HostileFiles, SchemaAnswersWhateverConfigIs) {
    testkit::Sandbox clean;
    const auto undecided = cli(clean, {"editing", "trim-video", "--schema"});
    ASSERT_EQ(undecided.status, 0) << undecided.err;
    auto expected = parseJson(undecided.out);
    ASSERT_TRUE(expected);

    for (const Hostile kind : {Hostile::Device, Hostile::Fifo, Hostile::Huge}) {
        SCOPED_TRACE(nameOf(kind));
        testkit::Sandbox sandbox;
        ASSERT_NO_FATAL_FAILURE(plant(sandbox, "config.json", kind, R"({"mode": "local-first"})"));
        const auto schema = cli(sandbox, {"editing", "trim-video", "--schema"});
        EXPECT_EQ(schema.status, 0) << schema.err;
        auto document = parseJson(schema.out);
        ASSERT_TRUE(document) << schema.out;
        EXPECT_EQ(document->at("output_schema"), expected->at("output_schema"));
        EXPECT_THAT(document->at("description").get<std::string>(), HasSubstr("按当前设置调用会失败："));
    }
}

// A number too large for a double in a member the program does not know does not lock the user
// out: every command reads the file, and saving it again drops the member.
TEST(HostileFiles, AnOutOfRangeNumberInAnUnknownMemberLeavesConfigUsable) {
    testkit::Sandbox sandbox;
    fs::create_directories(sandbox.path("emptybin"));
    const std::map<std::string, std::string> noTools{{"PATH", sandbox.path("emptybin")}};
    const std::string config = stateFile(sandbox, "config.json");
    sandbox.writeFile("home/.kestrova/config.json", R"({"mode":"local-first","future_setting":1e999})", 0600);

    const auto shown = cli(sandbox, {"config", "show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("- mode: local-first\n"));

    const auto init = cli(sandbox, {"init", "--yes", "--mode", "cloud-first", "--api-key", "sk-repaired"}, noTools);
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(testkit::readFile(config),
              "{\n  \"mode\": \"cloud-first\",\n  \"api_key\": \"sk-repaired\",\n  \"credential_store\": \"config\",\n"
              "  \"surface\": \"cli\"\n}");

    sandbox.writeFile("home/.kestrova/config.json", R"({"mode": 1e999})", 0600);
    const auto refused = cli(sandbox, {"config", "set", "mode", "local-first"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "json: cannot unmarshal number into Go struct field Config.mode of type string\n");
}

}  // namespace
}  // namespace kestrova
