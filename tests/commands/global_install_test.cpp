#include "commands/global_install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fs.hpp"
#include "update_fixture.hpp"

namespace kestrova::commands {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testkit::FakeRunner;

// A release 0.4.0 installed into the sandbox's npm prefix, which PATH finds first.
class GlobalInstallTest : public SandboxHomeTest {
protected:
    GlobalInstallTest() {
        runner.install({"npm"});
        context.set("PATH", npm.prefix() + "/bin:/usr/bin:/bin");
    }

    // installRelease of 0.4.0; the commands it reached afterInstall with.
    Status install(std::vector<std::string>* installed = nullptr) {
        const TimeBudget budget(context.ctx().clock, kInstallTimeLimit);
        return installRelease(context.ctx(), "0.4.0", budget, [&](const std::string& command) -> Status {
            if (installed) installed->push_back(command);
            return {};
        });
    }
    static std::string contentOf(const std::string& path) { return testkit::readFile(path); }

    FakeGlobalPrefix npm{sandbox, runner, "0.4.0"};
};

// Fetched and tried before anything installed is touched; then installed from what was fetched,
// the binary put in the launcher's place and tried there, the command verified.
TEST_F(GlobalInstallTest, FetchesFirstThenInstallsPlacesAndVerifies) {
    std::vector<std::string> installed;
    auto status = install(&installed);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_THAT(installed, ElementsAre(npm.command()));
    EXPECT_THAT(runner.commandLines(),
                ElementsAre(std::vector<std::string>{"npm", "prefix", "-g"}, npm.stagingInstall(),
                            FakeGlobalPrefix::versionRun(npm.platformBinary(npm.stage())), npm.realInstall(),
                            FakeGlobalPrefix::versionRun(npm.platformBinary(npm.prefix())),
                            FakeGlobalPrefix::versionRun(npm.placing()), FakeGlobalPrefix::versionRun(npm.command())));
    EXPECT_EQ(contentOf(npm.launcher()), "the binary of 0.4.0\n");
    EXPECT_FALSE(std::filesystem::exists(npm.placing()));
    EXPECT_FALSE(std::filesystem::exists(npm.stage()));
    EXPECT_EQ(context.err(), "npm: fetched\nnpm: installed\n");
    // Only the real install may roll back; the tries run without a release check of their own.
    const auto calls = runner.calls();
    EXPECT_EQ(calls[1].terminationGrace, std::nullopt);
    EXPECT_EQ(calls[3].terminationGrace, milliseconds(30'000));
    EXPECT_EQ(calls[3].timeout, milliseconds(180'000));
    EXPECT_THAT(calls[2].env, testing::Contains("KESTROVA_DISABLE_UPDATE_CHECK=1"));
}

// Nothing installed is touched when the fetch fails or the fetched binary is not the release.
TEST_F(GlobalInstallTest, AFailedFetchOrAForeignBinaryInstallsNothing) {
    npm.layOut(npm.prefix(), "0.3.0");
    npm.answerVersion(npm.command(), "0.3.0");
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    const Case cases[] = {
        {"download fails", [&] { runner.on(npm.stagingInstall(), FakeRunner::exited(1, "npm error network\n")); },
         "`npm install -g --prefix " + npm.stage() + " @zentrovale/kestrova-cli@0.4.0` failed: exit status 1"},
        {"stalls",
         [&] {
             ProcessOutcome stalled = FakeRunner::exited(-1);
             stalled.failure = Error("signal: killed");
             stalled.timedOut = true;
             runner.on(npm.stagingInstall(), stalled);
         },
         "`npm install -g --prefix " + npm.stage() +
             " @zentrovale/kestrova-cli@0.4.0` did not finish within the 180 s an install may take"},
        {"foreign binary",
         [&] {
             runner.on(npm.stagingInstall(), FakeRunner::exited(0));
             npm.answerVersion(npm.platformBinary(npm.stage()), "0.3.9");
         },
         "@zentrovale/kestrova-cli@0.4.0 does not run on this machine: " + npm.platformBinary(npm.stage()) +
             " --version printed \"kestrova-cli version 0.3.9\", not \"kestrova-cli version 0.4.0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        std::vector<std::string> installed;
        auto status = install(&installed);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), c.message);
        EXPECT_TRUE(installed.empty());
        EXPECT_EQ(contentOf(npm.launcher()), "#!/bin/sh\n# the launcher\n");
        EXPECT_FALSE(std::filesystem::exists(npm.stage()));
    }
    EXPECT_THAT(runner.commandLines(), testing::Not(testing::Contains(npm.realInstall())));
}

// A concurrent install that got the lock first has done the work: the release is there and its
// command prints it, so npm does not swap the package once more.
TEST_F(GlobalInstallTest, AReleaseInPlaceIsNotInstalledAgain) {
    npm.layOut(npm.prefix(), "0.4.0");
    auto status = install();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_THAT(runner.commandLines(), testing::Not(testing::Contains(npm.stagingInstall())));
    EXPECT_THAT(runner.commandLines(), testing::Not(testing::Contains(npm.realInstall())));
    EXPECT_EQ(contentOf(npm.launcher()), "the binary of 0.4.0\n");
}

TEST_F(GlobalInstallTest, WaitsForAnotherInstallOfThePrefixWithinTheTimeLimit) {
    ASSERT_TRUE(makeDirs(npm.prefix() + "/lib/node_modules"));
    auto held = FileLock::tryAcquire(npm.prefix() + "/lib/node_modules/.kestrova-cli-install.lock");
    ASSERT_TRUE(held && *held);
    const TimePoint start = context.clock.now();
    auto status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "another install of kestrova-cli into " + npm.prefix() +
                                            " is still running after 180 s; try again once it has finished");
    EXPECT_GE(context.clock.now() - start, std::chrono::seconds(180));
    EXPECT_EQ(context.err(), "Waiting for another install of kestrova-cli into " + npm.prefix() + " to finish ...\n");
    EXPECT_THAT(runner.commandLines(), ElementsAre(std::vector<std::string>{"npm", "prefix", "-g"}));
}

// The kestrova-cli a shell would run must be the one installed; without any on PATH the install
// stands, with the folder to add.
TEST_F(GlobalInstallTest, ChecksTheCommandThatPathFinds) {
    sandbox.writeFile("elsewhere/kestrova-cli", "#!/bin/sh\n", 0755);
    const std::string other = sandbox.path("elsewhere/kestrova-cli");
    npm.answerVersion(other, "0.3.0");
    context.set("PATH", sandbox.path("elsewhere") + ":" + npm.prefix() + "/bin");
    std::vector<std::string> installed;
    auto shadowed = install(&installed);
    ASSERT_FALSE(shadowed);
    EXPECT_EQ(shadowed.error().message(),
              other + " comes first on PATH and shadows " + npm.command() +
                  ", which was installed as 0.4.0 (\"kestrova-cli version 0.3.0\"); remove it, or put " + npm.prefix() +
                  "/bin before its folder on PATH");
    EXPECT_TRUE(installed.empty());

    // Another way to the same release is no shadow.
    npm.answerVersion(other, "0.4.0");
    EXPECT_TRUE(install(&installed));

    context.clearOutput();
    context.set("PATH", "/usr/bin:/bin");
    EXPECT_TRUE(install(&installed));
    EXPECT_THAT(context.err(), HasSubstr("Warning: " + npm.prefix() + "/bin is not on PATH; add it to PATH to run " +
                                         npm.command() + "\n"));
    EXPECT_THAT(installed, ElementsAre(npm.command(), npm.command()));
}

TEST_F(GlobalInstallTest, ACommandThatDoesNotPrintTheReleaseFailsTheInstall) {
    npm.answerVersion(npm.command(), "0.3.0");
    auto status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), npm.command() +
                                            " --version printed \"kestrova-cli version 0.3.0\", not \"kestrova-cli "
                                            "version 0.4.0\"");
}

}  // namespace
}  // namespace kestrova::commands
