#include "commands/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/format.hpp"
#include "update_fixture.hpp"

namespace kestrova::commands {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::IsEmpty;

using testkit::FakeRunner;

// The first -y belongs to npx and answers its own install prompt; the last one is passed on to the
// package's install command.
std::vector<std::string> npxSkills(const std::string& spec) {
    return {"npx", "-y", spec, "install", "--skills-only", "-y"};
}
const std::string kUpToDate = "kestrova-cli 0.3.0 is already up to date\n";
// Starts with a newline so that it can be appended to kUpToDate and give the blank line between
// the two parts.
const std::string kSkillsUpdated = "\nUpdating skills ...\n✓ Skills updated\n";

class UpdateTest : public UpdateCommandTest {
protected:
    Ran update(const std::vector<std::string>& args = {}, std::string build = "0.3.0") {
        return runUnderRoot(context_, newUpdateCmd(context_.ctx(), check(std::move(build))), args);
    }
    void skillsInstallExits(const std::string& spec, int code) {
        runner_.on(npxSkills(spec), FakeRunner::exited(code, "npx: skills for " + spec + "\n"));
    }
    // `latest` (0.4.0, however it is written) is out; npm installs it and PATH finds its command,
    // whose installer of the skills exits with `skillsStatus`.
    void newerRelease(const std::string& latest, int skillsStatus) {
        latestIs(latest);
        context_.set("PATH", npm_.prefix() + "/bin");
        runner_.on(newSkillsInstall(), FakeRunner::exited(skillsStatus, "installer: skills of 0.4.0\n"));
    }
    std::vector<std::string> newSkillsInstall() const { return {npm_.command(), "install", "--skills-only", "-y"}; }

    FakeGlobalPrefix npm_{sandbox_, runner_, "0.4.0"};
};

TEST_F(UpdateTest, SkippedCheckIsAlwaysAnsweredInJSON) {
    const std::string skipped =
        "{\n  \"action\": \"skipped\",\n  \"current\": \"%s\",\n"
        "  \"reason\": \"update check disabled or unavailable in this environment\"\n}\n";
    context_.set("KESTROVA_DISABLE_UPDATE_CHECK", "yes");
    auto disabled = update();
    ASSERT_TRUE(disabled.status) << disabled.message();
    EXPECT_EQ(disabled.out, textf(skipped, "0.3.0"));
    context_.set("KESTROVA_DISABLE_UPDATE_CHECK", std::nullopt);
    EXPECT_EQ(update({"--json"}, "dev").out, textf(skipped, "dev"));
    EXPECT_THAT(runner_.calls(), IsEmpty());
    EXPECT_THAT(context_.http.requests(), IsEmpty());
}

TEST_F(UpdateTest, FailedCheckIsSkippedWithItsError) {
    context_.http.on("GET", kLatestURL).respond(404, "Not Found");
    auto ran = update();
    ASSERT_TRUE(ran.status) << ran.message();
    EXPECT_EQ(json(ran), (Value{{"action", "skipped"},
                                {"current", "0.3.0"},
                                {"error", "registry status 404"},
                                {"has_update", false},
                                {"latest", ""}}));
    EXPECT_EQ(context_.http.requests().at(0).request.timeout, milliseconds(3000));
    EXPECT_THAT(runner_.calls(), IsEmpty());
}

TEST_F(UpdateTest, CheckOnlyReportsTheNewerRelease) {
    latestIs("0.4.0");
    auto text = update({"--check"});
    ASSERT_TRUE(text.status) << text.message();
    EXPECT_EQ(text.out,
              "Update available: 0.3.0 → 0.4.0\n"
              "  Release:   https://www.npmjs.com/package/@zentrovale/kestrova-cli/v/0.4.0\n"
              "\n"
              "Run `kestrova-cli update` to install.\n");
    EXPECT_EQ(json(update({"--check", "--json"})), (Value{{"action", "check"},
                                                          {"current", "0.3.0"},
                                                          {"has_update", true},
                                                          {"latest", "0.4.0"},
                                                          {"upgrade_command", "kestrova-cli update"},
                                                          {"skills_status",
                                                           {{"command", "kestrova-cli update"},
                                                            {"current", ""},
                                                            {"in_sync", false},
                                                            {"missing", true},
                                                            {"target", "0.4.0"}}}}));
    EXPECT_THAT(runner_.calls(), IsEmpty());
}

TEST_F(UpdateTest, CheckOnlyWhenUpToDate) {
    latestIs("0.3.0");
    writeSkillsState("0.2.0");
    EXPECT_EQ(update({"--check"}).out, kUpToDate);
    EXPECT_EQ(json(update({"--check", "--json"}))["skills_status"], (Value{{"command", "kestrova-cli update --force"},
                                                                           {"current", "0.2.0"},
                                                                           {"in_sync", false},
                                                                           {"missing", false},
                                                                           {"target", "0.3.0"}}));
    // A skills state that cannot be read leaves the member out.
    sandbox_.writeFile("home/.kestrova/skills-state.json", "{broken");
    EXPECT_FALSE(json(update({"--check", "--json"})).contains("skills_status"));
    EXPECT_THAT(runner_.calls(), IsEmpty());
}

TEST_F(UpdateTest, UpToDateInstallsTheRunningReleasesSkillsWhenTheyAreOutOfStep) {
    latestIs("0.3.0");
    skillsInstallExits("@zentrovale/kestrova-cli@0.3.0", 0);
    struct Case {
        const char* name;
        std::optional<std::string> skills;  // skills-state.json, when there is one
        std::vector<std::string> args;
        bool installs;
    };
    const Case cases[] = {
        {"missing", std::nullopt, {}, true},
        {"another version", R"({"version":"0.2.0"})", {}, true},
        {"unreadable", "{broken", {}, true},
        {"in sync", R"({"version":"v0.3.0"})", {}, false},
        {"in sync but forced", R"({"version":"0.3.0"})", {"--force"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home() + "/.kestrova/skills-state.json");
        if (c.skills) sandbox_.writeFile("home/.kestrova/skills-state.json", *c.skills);
        const std::size_t before = runner_.calls().size();
        auto ran = update(c.args);
        ASSERT_TRUE(ran.status) << ran.message();
        EXPECT_EQ(ran.out, c.installs ? kUpToDate + kSkillsUpdated : kUpToDate);
        EXPECT_EQ(runner_.calls().size() - before, c.installs ? 1u : 0u);
        EXPECT_EQ(context_.err(), c.installs ? "npx: skills for @zentrovale/kestrova-cli@0.3.0\n" : "");
    }
    EXPECT_THAT(runner_.commandLines(), testing::Each(npxSkills("@zentrovale/kestrova-cli@0.3.0")));
    // Within the update's own time limit.
    EXPECT_EQ(runner_.calls().back().timeout, milliseconds(180'000));

    auto json = this->json(update({"--json", "--force"}));
    EXPECT_EQ(json, (Value{{"action", "noop"},
                           {"current", "0.3.0"},
                           {"has_update", false},
                           {"latest", "0.3.0"},
                           {"skills_action", "installed"},
                           {"upgrade_command", "kestrova-cli update"}}));
}

// The tool first, by the global install, then the skills of the new release by its own installer;
// the running release's skills are not installed as well, although they are missing.
TEST_F(UpdateTest, NewerReleaseInstallsTheToolThenItsSkills) {
    newerRelease("v0.4.0", 0);
    auto ran = update();
    ASSERT_TRUE(ran.status) << ran.message();
    EXPECT_EQ(ran.out,
              "Updating kestrova-cli 0.3.0 → v0.4.0 via npm ...\n"
              "\n✓ Successfully updated kestrova-cli from 0.3.0 to v0.4.0\n\n"
              "Updating skills ...\n✓ Skills updated\n");
    EXPECT_THAT(runner_.commandLines(), testing::Contains(npm_.realInstall()));
    EXPECT_EQ(runner_.commandLines().back(), newSkillsInstall());
    EXPECT_EQ(context_.err(), "npm: fetched\nnpm: installed\ninstaller: skills of 0.4.0\n");
    EXPECT_EQ(runner_.calls().back().env, context_.ctx().env.entries());
    // One skills install at a time per user.
    EXPECT_TRUE(std::filesystem::exists(home() + "/.kestrova/skills-install.lock"));

    EXPECT_EQ(json(update({"--json"})), (Value{{"action", "install"},
                                               {"current", "0.3.0"},
                                               {"has_update", true},
                                               {"install_status", "ok"},
                                               {"latest", "v0.4.0"},
                                               {"skills_action", "installed"},
                                               {"upgrade_command", "kestrova-cli update"}}));
}

// An install that began and failed fails the command, and the skills are left as they were.
TEST_F(UpdateTest, FailedToolInstallFailsTheCommand) {
    newerRelease("0.4.0", 0);
    npm_.failRealInstall(FakeRunner::exited(1, "npm error EACCES\n"));
    auto ran = update({"--json"});
    const std::string failure = "`npm install -g --offline @zentrovale/kestrova-cli@0.4.0` failed: exit status 1";
    EXPECT_EQ(ran.message(), failure);
    EXPECT_EQ(json(ran), (Value{{"action", "install"},
                                {"current", "0.3.0"},
                                {"error", failure},
                                {"has_update", true},
                                {"install_status", "failed"},
                                {"latest", "0.4.0"},
                                {"upgrade_command", "kestrova-cli update"}}));
    EXPECT_THAT(runner_.commandLines(), testing::Not(testing::Contains(newSkillsInstall())));
    EXPECT_EQ(update().out, "Updating kestrova-cli 0.3.0 → 0.4.0 via npm ...\n");

    FakeRunner nothingInstalled;
    testkit::TestContext withoutNpm(nothingInstalled, &context_.http);
    withoutNpm.set("HOME", home());
    withoutNpm.set("npm_config_registry", kRegistry);
    auto check = std::make_shared<updatecheck::UpdateCheck>(withoutNpm.ctx(), "0.3.0");
    EXPECT_EQ(runUnderRoot(withoutNpm, newUpdateCmd(withoutNpm.ctx(), check), {}).message(),
              "npm prefix -g: exec: \"npm\": executable file not found in $PATH");
}

TEST_F(UpdateTest, FailedSkillsInstallAfterTheToolIsAWarning) {
    newerRelease("0.4.0", 2);
    auto text = update();
    ASSERT_TRUE(text.status) << text.message();
    EXPECT_EQ(text.out, "Updating kestrova-cli 0.3.0 → 0.4.0 via npm ...\n");
    const std::string failure = "`" + npm_.command() + " install --skills-only -y` failed: exit status 2";
    EXPECT_THAT(context_.err(), testing::EndsWith("Warning: skills update failed: " + failure +
                                                  "\nRun: kestrova-cli update --force\n"));
    auto json = update({"--json"});
    ASSERT_TRUE(json.status) << json.message();
    EXPECT_EQ(this->json(json)["install_status"], "ok");
    EXPECT_EQ(this->json(json)["skills_action"], "failed");
    EXPECT_EQ(this->json(json)["skills_error"], failure);
}

TEST_F(UpdateTest, FailedSkillsInstallOfTheRunningReleaseFailsTheCommand) {
    latestIs("0.3.0");
    skillsInstallExits("@zentrovale/kestrova-cli@0.3.0", 1);
    auto ran = update({"--json"});
    const std::string failure =
        "`npx -y @zentrovale/kestrova-cli@0.3.0 install --skills-only -y` failed: exit status 1";
    EXPECT_EQ(ran.message(), failure);
    EXPECT_EQ(json(ran), (Value{{"action", "noop"},
                                {"current", "0.3.0"},
                                {"has_update", false},
                                {"latest", "0.3.0"},
                                {"skills_action", "failed"},
                                {"skills_error", failure},
                                {"upgrade_command", "kestrova-cli update"}}));
    EXPECT_EQ(update().out, "");
}

TEST_F(UpdateTest, OutputThatCannotBeWrittenFailsTheCommand) {
    latestIs("0.3.0");
    writeSkillsState("0.3.0");
    context_.ctx().streams.out->setstate(std::ios::badbit);
    EXPECT_THAT(update().message(), testing::StartsWith("write failed"));
}

TEST_F(UpdateTest, TakesNoArguments) {
    EXPECT_EQ(update({"now"}).message(), "unknown command \"now\" for \"kestrova-cli update\"");
    EXPECT_THAT(context_.http.requests(), IsEmpty());
}

}  // namespace
}  // namespace kestrova::commands
