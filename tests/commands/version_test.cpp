#include "commands/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace kestrova::commands {
namespace {

using std::chrono::milliseconds;

class VersionCommandTest : public UpdateCommandTest {
protected:
    Ran version(const std::vector<std::string>& args = {}, std::string build = "0.3.0") {
        return runUnderRoot(context_, newVersionCmd(context_.ctx(), check(std::move(build))), args);
    }
};

TEST_F(VersionCommandTest, PrintsTheVersionAndBuildDate) {
    auto ran = version();
    ASSERT_TRUE(ran.status) << ran.message();
    EXPECT_EQ(ran.out, "kestrova-cli 0.3.0\nbuild date: unknown\n");
    EXPECT_THAT(context_.http.requests(), testing::IsEmpty());
    EXPECT_EQ(version({"extra"}).message(), "unknown command \"extra\" for \"kestrova-cli version\"");
}

TEST_F(VersionCommandTest, CheckReportsTheLatestRelease) {
    latestIs("0.4.0");
    auto ran = version({"--check"});
    ASSERT_TRUE(ran.status) << ran.message();
    EXPECT_EQ(
        ran.out,
        "{\n  \"current\": \"0.3.0\",\n  \"date\": \"unknown\",\n  \"has_update\": true,\n  \"latest\": \"0.4.0\",\n"
        "  \"upgrade_command\": \"kestrova-cli update\"\n}\n");
    EXPECT_EQ(context_.http.requests().at(0).request.timeout, milliseconds(2000));
}

TEST_F(VersionCommandTest, CheckIsForcedAndItsFailureIsPartOfTheAnswer) {
    sandbox_.writeFile("home/.kestrova/update-check.json",
                       R"({"current":"0.3.0","latest":"0.3.0","checked_at":"2026-01-02T03:04:05Z","status":"ready"})");
    context_.http.on("GET", kLatestURL).respond(404, "");
    auto ran = version({"--check"});
    ASSERT_TRUE(ran.status) << ran.message();
    EXPECT_EQ(json(ran), (Value{{"current", "0.3.0"},
                                {"date", "unknown"},
                                {"error", "registry status 404"},
                                {"has_update", false},
                                {"latest", ""}}));
}

TEST_F(VersionCommandTest, SkippedCheckShowsTheBuildOnly) {
    context_.set("KESTROVA_DISABLE_UPDATE_CHECK", "1");
    EXPECT_EQ(json(version({"--check"})), (Value{{"current", "0.3.0"}, {"date", "unknown"}}));
    context_.set("KESTROVA_DISABLE_UPDATE_CHECK", std::nullopt);
    EXPECT_EQ(json(version({"--check"}, "dev")), (Value{{"current", "dev"}, {"date", "unknown"}}));
}

}  // namespace
}  // namespace kestrova::commands
