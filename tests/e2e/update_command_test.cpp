// `version` and `update` of a release build, with npm and npx as separate programs and the
// registry over real HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace kestrova {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Runs the release binary against a loopback registry and scripted npm and npx, then compares exit
// status, both output streams, the scripts' logs, the requests the registry received and the
// cached check result. A test first sets what the registry answers and, where needed, how the
// scripts exit, because the command reads both while it runs. The sandbox and registry come from
// the fixture and belong to one test, so request counts and logs start empty. The last test runs
// the development build in the same environment instead.
class UpdateCommandE2E : public ReleaseBuildTest {
protected:
    // The base constructor has already made the sandbox, so the entry is in place before the first
    // command. Without it a command could start a detached refresh, whose registry request and npm
    // log lines would upset the exact counts below.
    UpdateCommandE2E() { holdBackgroundRefresh(); }
};

TEST_F(UpdateCommandE2E, VersionOfAReleaseBuild) {
    auto version = cli({"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kestrova-cli 0.3.0\nbuild date: 2026-12-20\n");
    EXPECT_EQ(cli({"--version"}).out, "kestrova-cli version 0.3.0\n");
    EXPECT_THAT(registry_.requests(), IsEmpty());
}

// Listed among the system commands in help and completion; the refresh command nowhere.
TEST_F(UpdateCommandE2E, UpdateAndVersionAreListedWithTheSystemCommands) {
    auto help = cli({"--help"});
    // The neighbouring lines are matched too, which pins the alphabetical place: shared, update,
    // version, video.
    EXPECT_THAT(help.out, HasSubstr("\n  shared           通用能力与任务查询\n"
                                    "  update           Update kestrova-cli\n"
                                    "  version          Print CLI version information\n"
                                    "  video            "));
    auto completion = cli({"__complete", ""});
    EXPECT_THAT(completion.out, HasSubstr("\nupdate\tUpdate kestrova-cli\nversion\tPrint CLI version information\n"));
    EXPECT_THAT(help.out + completion.out, Not(HasSubstr("__update-refresh")));
    EXPECT_THAT(cli({"__complete", "update", "--"}).out,
                HasSubstr("--check\tOnly check for updates; do not install\n"));
}

// npm gets the user's environment (the registry variables as they are) and nothing of standard
// input; its talk goes to standard error only. The release is fetched into a staging prefix first,
// then installed from npm's cache; the new command, in place of the launcher, installs its skills.
TEST_F(UpdateCommandE2E, NewerReleaseIsFetchedThenInstalledThenItsSkills) {
    latestIs("0.4.0");
    auto r = cli({"update"},
                 {{"NPM_CONFIG_REGISTRY", "http://127.0.0.1:9/upper"},
                  {"PATH", npmPrefix() + "/bin:" + sandbox_.path("bin")}},
                 "typed by the user\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Updating kestrova-cli 0.3.0 → 0.4.0 via npm ...\n"
              "\n✓ Successfully updated kestrova-cli from 0.3.0 to 0.4.0\n\n"
              "Updating skills ...\n✓ Skills updated\n");
    EXPECT_EQ(r.err, "npm says hello\nnpm warns\nnpm says hello\nnpm warns\n");
    const std::string environment = "registry: " + registry_.baseURL() +
                                    " | http://127.0.0.1:9/upper\n"
                                    "refresh: \nstdin: none\n";
    const std::string stage = npmPrefix() + "/lib/node_modules/.kestrova-cli-stage";
    EXPECT_EQ(logged("npm"), "args: prefix -g\n" + environment + "args: install -g --prefix " + stage +
                                 " @zentrovale/kestrova-cli@0.4.0\n" + environment +
                                 "args: install -g --offline @zentrovale/kestrova-cli@0.4.0\n" + environment +
                                 "binary: install --skills-only -y\n");
    EXPECT_FALSE(std::filesystem::exists(stage));
    // The binary took the launcher's place.
    EXPECT_THAT(testkit::readFile(npmPrefix() + "/lib/node_modules/@zentrovale/kestrova-cli/bin/kestrova-cli"),
                HasSubstr("kestrova-cli version 0.4.0"));
    EXPECT_EQ(logged("npx"), "");
    ASSERT_EQ(registry_.requests().size(), 1u);
    EXPECT_EQ(registry_.requests()[0].target, kLatestPath);
    EXPECT_EQ(cacheStatus(), "ready");
}

// Without npm's bin folder on PATH the update stands, and says what to add.
TEST_F(UpdateCommandE2E, UpdateWithoutTheCommandOnPathWarns) {
    latestIs("0.4.0");
    auto r = cli({"update", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Warning: " + npmPrefix() + "/bin is not on PATH; add it to PATH to run " +
                                 npmPrefix() + "/bin/kestrova-cli\n"));
    auto document = parseJson(r.out);
    ASSERT_TRUE(document) << r.out;
    EXPECT_EQ((*document)["install_status"], "ok");
}

TEST_F(UpdateCommandE2E, FailingNpmFailsTheUpdate) {
    latestIs("0.4.0");
    installFakes(3, 0);
    auto r = cli({"update", "--json"});
    EXPECT_EQ(r.status, 1);
    const std::string failure =
        "`npm install -g --prefix " + npmPrefix() +
        "/lib/node_modules/.kestrova-cli-stage @zentrovale/kestrova-cli@0.4.0` failed: exit status 3";
    EXPECT_EQ(r.err, "npm says hello\nnpm warns\n" + failure + "\n");
    auto document = parseJson(r.out);
    ASSERT_TRUE(document) << r.out;
    EXPECT_EQ((*document)["install_status"], "failed");
    EXPECT_EQ((*document)["error"], failure);
    EXPECT_EQ(logged("npx"), "");
}

TEST_F(UpdateCommandE2E, UpToDateReinstallsMissingSkillsOfTheRunningRelease) {
    latestIs("0.3.0");
    auto r = cli({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "kestrova-cli 0.3.0 is already up to date\n\nUpdating skills ...\n✓ Skills updated\n");
    EXPECT_THAT(logged("npx"),
                testing::StartsWith("args: -y @zentrovale/kestrova-cli@0.3.0 install --skills-only -y\n"));
    EXPECT_EQ(logged("npm"), "");
}

TEST_F(UpdateCommandE2E, RegistryThatSaysNotFoundSkipsTheUpdate) {
    // No answer is registered for the package, hence the 404. POSIX zone offsets count westwards,
    // so CST-8 is eight hours ahead of UTC and the stamp ends in +08:00.
    auto r = cli({"update"}, {{"TZ", "CST-8"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\n  \"action\": \"skipped\",\n  \"current\": \"0.3.0\",\n  \"error\": \"registry status 404\",\n"
              "  \"has_update\": false,\n  \"latest\": \"\"\n}\n");
    EXPECT_EQ(r.err, "");
    // The held entry has the status error as well. The stamp is what proves a rewrite, since
    // 2200-01-01T00:00:00Z fits neither the 20xx year nor the offset.
    EXPECT_EQ(cacheStatus(), "error");
    // Stamped to the nanosecond in the local zone.
    EXPECT_THAT(std::string(stringMember(*cache(), "checked_at").value_or("")),
                testing::MatchesRegex(
                    R"(20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)?\+08:00)"));
}

// Without a registry variable the check asks npm, within its own limit.
TEST_F(UpdateCommandE2E, RegistryIsTheOneNpmNames) {
    latestIs("0.4.0");
    // std::nullopt erases the variable from the environment. The script then prints the registry
    // address with a trailing slash and a warning on standard error, which must not show up in the
    // command's own.
    auto r = cli({"version", "--check"}, {{"npm_config_registry", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"current\": \"0.3.0\",\n  \"date\": \"2026-12-20\",\n  \"has_update\": true,\n"
              "  \"latest\": \"0.4.0\",\n  \"upgrade_command\": \"kestrova-cli update\"\n}\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(logged("npm"), "args: config get registry\nregistry:  | \nrefresh: \nstdin: none\n");
}

TEST_F(UpdateCommandE2E, StallingRegistryEndsTheVersionCheckAtItsLimit) {
    registry_.on("GET", kLatestPath,
                 testkit::Reply{.status = 200,
                                .headers = {},
                                .body = R"({"version":"0.4.0"})",
                                .patternBody = {},
                                .delay = std::chrono::seconds(30)});
    auto r = cli({"version", "--check"});
    EXPECT_EQ(r.status, 0);
    auto document = parseJson(r.out);
    ASSERT_TRUE(document) << r.out;
    EXPECT_THAT(std::string(stringMember(*document, "error").value_or("")), HasSubstr("timed out after 2 s"));
    EXPECT_EQ((*document)["latest"], "");
    EXPECT_EQ(cacheStatus(), "error");
}

// A development build never asks, whatever the settings: nothing is written, nothing is sent.
TEST_F(UpdateCommandE2E, DevelopmentBuildNeverChecks) {
    latestIs("0.4.0");
    auto env = userEnv();
    auto show = testkit::runCli({"config", "show"}, env);
    EXPECT_EQ(show.status, 0);
    auto update = testkit::runCli({"update"}, env);
    EXPECT_EQ(update.status, 0);
    EXPECT_THAT(update.out, HasSubstr("\"action\": \"skipped\""));
    EXPECT_THAT(update.out, HasSubstr("\"current\": \"dev\""));
    EXPECT_EQ(testkit::readFile(cacheFile()), kHeldEntry);
    EXPECT_THAT(registry_.requests(), IsEmpty());
    EXPECT_EQ(logged("npm") + logged("npx"), "");
}

}  // namespace
}  // namespace kestrova
