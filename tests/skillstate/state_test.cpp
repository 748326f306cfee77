#include "skillstate/state.hpp"

#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace kestrova::skillstate {
namespace {

using testing::HasSubstr;

class SkillStateTest : public ::testing::Test {
protected:
    std::string home() const { return sandbox_.home(); }
    void writeState(const std::string& content) const {
        sandbox_.writeFile("home/.kestrova/skills-state.json", content);
    }

    testkit::Sandbox sandbox_;
};

TEST_F(SkillStateTest, FileLivesInTheConfigFolder) { EXPECT_EQ(File("/u"), "/u/.kestrova/skills-state.json"); }

TEST_F(SkillStateTest, StatusAgainstTheTarget) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // std::nullopt: no file at all
        std::string target;
        std::string current;
        bool inSync;
        bool missing;
    };
    const Case cases[] = {
        {"no file", std::nullopt, "v0.3.0", "", false, true},
        {"empty file", "", "0.3.0", "", false, true},
        {"blank version", R"({"package_name":"@zentrovale/kestrova-cli","version":"  "})", "0.3.0", "", false, true},
        {"no version member", R"({"package_name":"@zentrovale/kestrova-cli"})", "0.3.0", "", false, true},
        {"leading v on either side", R"({"version":"v0.2.0"})", "V0.2.0", "0.2.0", true, false},
        {"pre-release is another version", R"({"version":"0.2.0-beta.1"})", "0.2.0", "0.2.0-beta.1", false, false},
        {"no semantic comparison", R"({"version":"1.2"})", "1.2.0", "1.2", false, false},
        {"every member the installer writes",
         R"({"package_name":"@zentrovale/kestrova-cli","version":" 0.3.0 ","skills_dir":"/u/.claude/skills",)"
         R"("installed_at":"2026-01-02T15:04:05.123+08:00","extra":[1e999]})",
         "0.3.0", "0.3.0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row wrote, so that a row without a file finds none. Removing a
        // file that does not exist is no error.
        std::filesystem::remove(File(home()));
        if (c.file) writeState(*c.file);
        auto status = ReadStatus(home(), c.target);
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ(status->Current, c.current);
        EXPECT_EQ(status->Target, normalizeVersion(c.target));
        EXPECT_EQ(status->InSync, c.inSync);
        EXPECT_EQ(status->Missing, c.missing);
        EXPECT_EQ(status->Command, "kestrova-cli update --force");
        // InSync must agree with the full status in each row, including the ones where nothing is
        // installed.
        auto inSync = InSync(home(), c.target);
        ASSERT_TRUE(inSync);
        EXPECT_EQ(*inSync, c.inSync);
    }
}

// Broken content must not pass for "not installed", which would hide the damage. The fragments pin
// the kind of failure, and both functions must give the same message.
TEST_F(SkillStateTest, UnreadableOrUndecodableStateFails) {
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"invalid JSON", "{not json", "invalid character"},
        {"not an object", "[1]", "cannot unmarshal array"},
        {"version of another type", R"({"version":3})", "Go struct field State.version of type string"},
        {"installed_at not RFC 3339", R"({"version":"0.3.0","installed_at":"yesterday"})", "parsing time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(c.content);
        auto status = ReadStatus(home(), "0.3.0");
        ASSERT_FALSE(status);
        EXPECT_THAT(status.error().message(), HasSubstr(c.message));
        auto inSync = InSync(home(), "0.3.0");
        ASSERT_FALSE(inSync);
        EXPECT_EQ(inSync.error().message(), status.error().message());
    }
}

// Another process may have put something else there: the reader neither blocks nor reads it.
TEST_F(SkillStateTest, OnlyARegularFileIsRead) {
    std::filesystem::create_directories(home() + "/.kestrova");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader
    // that opened it the plain way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(File(home()).c_str(), 0600), 0);
    auto status = ReadStatus(home(), "0.3.0");
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), HasSubstr("not a regular file"));
}

// Spaces are trimmed first, then one small v and after it one capital V are dropped. The order
// shows in mixed input: vV1.2.0 loses both letters, while Vv1.2.0 loses just the V and keeps
// v1.2.0.
TEST(NormalizeVersion, TrimsAndDropsOneLeadingV) {
    const std::pair<const char*, const char*> cases[] = {
        {"v1.2.0", "1.2.0"},  {"V1.2.0", "1.2.0"},   {" \t1.2.0\n", "1.2.0"}, {"vv1.2.0", "v1.2.0"},
        {"vV1.2.0", "1.2.0"}, {"Vv1.2.0", "v1.2.0"}, {"1.2", "1.2"},          {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalizeVersion(input), expected) << input;
}

}  // namespace
}  // namespace kestrova::skillstate
