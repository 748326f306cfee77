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
        runner_.install({"npm"});
        context_.set("PATH", npm_.prefix() + "/bin:/usr/bin:/bin");
    }

    // installRelease of 0.4.0; the commands it reached afterInstall with.
    Status install(std::vector<std::string>* installed = nullptr) {
        const TimeBudget budget(context_.ctx().clock, kInstallTimeLimit);
        return installRelease(context_.ctx(), "0.4.0", budget, [&](const std::string& command) -> Status {
            if (installed) installed->push_back(command);
            return {};
        });
    }
    static std::string contentOf(const std::string& path) { return testkit::readFile(path); }

    FakeGlobalPrefix npm_{sandbox_, runner_, "0.4.0"};
};

// Fetched and tried before anything installed is touched; then installed from what was fetched,
// the binary put in the launcher's place and tried there, the command verified.
TEST_F(GlobalInstallTest, FetchesFirstThenInstallsPlacesAndVerifies) {
    std::vector<std::string> installed;
    auto status = install(&installed);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_THAT(installed, ElementsAre(npm_.command()));
    EXPECT_THAT(runner_.commandLines(),
                ElementsAre(std::vector<std::string>{"npm", "prefix", "-g"}, npm_.stagingInstall(),
                            FakeGlobalPrefix::versionRun(npm_.platformBinary(npm_.stage())), npm_.realInstall(),
                            FakeGlobalPrefix::versionRun(npm_.platformBinary(npm_.prefix())),
                            FakeGlobalPrefix::versionRun(npm_.placing()),
                            FakeGlobalPrefix::versionRun(npm_.command())));
    EXPECT_EQ(contentOf(npm_.launcher()), "the binary of 0.4.0\n");
    EXPECT_FALSE(std::filesystem::exists(npm_.placing()));
    EXPECT_FALSE(std::filesystem::exists(npm_.stage()));
    EXPECT_EQ(context_.err(), "npm: fetched\nnpm: installed\n");
    // Only the real install may roll back; the tries run without a release check of their own.
    const auto calls = runner_.calls();
    EXPECT_EQ(calls[1].terminationGrace, std::nullopt);
    EXPECT_EQ(calls[3].terminationGrace, milliseconds(30'000));
    EXPECT_EQ(calls[3].timeout, milliseconds(180'000));
    EXPECT_THAT(calls[2].env, testing::Contains("KESTROVA_DISABLE_UPDATE_CHECK=1"));
}

// Nothing installed is touched when the fetch fails or the fetched binary is not the release.
TEST_F(GlobalInstallTest, AFailedFetchOrAForeignBinaryInstallsNothing) {
    npm_.layOut(npm_.prefix(), "0.3.0");
    npm_.answerVersion(npm_.command(), "0.3.0");
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    const Case cases[] = {
        {"download fails", [&] { runner_.on(npm_.stagingInstall(), FakeRunner::exited(1, "npm error network\n")); },
         "`npm install -g --prefix " + npm_.stage() + " @zentrovale/kestrova-cli@0.4.0` failed: exit status 1"},
        {"stalls",
         [&] {
             ProcessOutcome stalled = FakeRunner::exited(-1);
             stalled.failure = Error("signal: killed");
             stalled.timedOut = true;
             runner_.on(npm_.stagingInstall(), stalled);
         },
         "`npm install -g --prefix " + npm_.stage() +
             " @zentrovale/kestrova-cli@0.4.0` did not finish within the 180 s an install may take"},
        {"foreign binary",
         [&] {
             runner_.on(npm_.stagingInstall(), FakeRunner::exited(0));
             npm_.answerVersion(npm_.platformBinary(npm_.stage()), "0.3.9");
         },
         "@zentrovale/kestrova-cli@0.4.0 does not run on this machine: " + npm_.platformBinary(npm_.stage()) +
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
        EXPECT_EQ(contentOf(npm_.launcher()), "#!/bin/sh\n# the launcher\n");
        EXPECT_FALSE(std::filesystem::exists(npm_.stage()));
    }
    EXPECT_THAT(runner_.commandLines(), testing::Not(testing::Contains(npm_.realInstall())));
}

// A concurrent install that got the lock first has done the work: the release is there and its
// command prints it, so npm does not swap the package once more.
TEST_F(GlobalInstallTest, AReleaseInPlaceIsNotInstalledAgain) {
    npm_.layOut(npm_.prefix(), "0.4.0");
    auto status = install();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_THAT(runner_.commandLines(), testing::Not(testing::Contains(npm_.stagingInstall())));
    EXPECT_THAT(runner_.commandLines(), testing::Not(testing::Contains(npm_.realInstall())));
    EXPECT_EQ(contentOf(npm_.launcher()), "the binary of 0.4.0\n");
}

TEST_F(GlobalInstallTest, WaitsForAnotherInstallOfThePrefixWithinTheTimeLimit) {
    ASSERT_TRUE(makeDirs(npm_.prefix() + "/lib/node_modules"));
    auto held = FileLock::tryAcquire(npm_.prefix() + "/lib/node_modules/.kestrova-cli-install.lock");
    ASSERT_TRUE(held && *held);
    const TimePoint start = context_.clock.now();
    auto status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "another install of kestrova-cli into " + npm_.prefix() +
                                            " is still running after 180 s; try again once it has finished");
    EXPECT_GE(context_.clock.now() - start, std::chrono::seconds(180));
    EXPECT_EQ(context_.err(), "Waiting for another install of kestrova-cli into " + npm_.prefix() + " to finish ...\n");
    EXPECT_THAT(runner_.commandLines(), ElementsAre(std::vector<std::string>{"npm", "prefix", "-g"}));
}

// The kestrova-cli a shell would run must be the one installed; without any on PATH the install
// stands, with the folder to add.
TEST_F(GlobalInstallTest, ChecksTheCommandThatPathFinds) {
    sandbox_.writeFile("elsewhere/kestrova-cli", "#!/bin/sh\n", 0755);
    const std::string other = sandbox_.path("elsewhere/kestrova-cli");
    npm_.answerVersion(other, "0.3.0");
    context_.set("PATH", sandbox_.path("elsewhere") + ":" + npm_.prefix() + "/bin");
    std::vector<std::string> installed;
    auto shadowed = install(&installed);
    ASSERT_FALSE(shadowed);
    EXPECT_EQ(shadowed.error().message(),
              other + " comes first on PATH and shadows " + npm_.command() +
                  ", which was installed as 0.4.0 (\"kestrova-cli version 0.3.0\"); remove it, or put " +
                  npm_.prefix() + "/bin before its folder on PATH");
    EXPECT_TRUE(installed.empty());

    // Another way to the same release is no shadow.
    npm_.answerVersion(other, "0.4.0");
    EXPECT_TRUE(install(&installed));

    context_.clearOutput();
    context_.set("PATH", "/usr/bin:/bin");
    EXPECT_TRUE(install(&installed));
    EXPECT_THAT(context_.err(), HasSubstr("Warning: " + npm_.prefix() + "/bin is not on PATH; add it to PATH to run " +
                                          npm_.command() + "\n"));
    EXPECT_THAT(installed, ElementsAre(npm_.command(), npm_.command()));
}

TEST_F(GlobalInstallTest, ACommandThatDoesNotPrintTheReleaseFailsTheInstall) {
    npm_.answerVersion(npm_.command(), "0.3.0");
    auto status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), npm_.command() +
                                            " --version printed \"kestrova-cli version 0.3.0\", not \"kestrova-cli "
                                            "version 0.4.0\"");
}

}  // namespace
}  // namespace kestrova::commands
