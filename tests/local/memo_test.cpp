#include "local/probe/memo.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/fake_runner.hpp"
#include "support/interrupt.hpp"
#include "support/stoppable_call.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::local::probe {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A user with a complete FFmpeg build (scripted), pkg-config reporting one built-in folder.
class ProbeMemoTest : public ::testing::Test {
protected:
    // context_ is built on runner_, so runner_ has to stay declared before it: members are
    // initialised in the order of their declaration.
    ProbeMemoTest() : context_(runner_) {
        runner_.install({"ffmpeg", "ffprobe", "pkg-config"});
        testkit::scriptFullFFmpegBuild(runner_);
        // The line feed stands at the end of the scripted answer as it does in a command's printed
        // output.
        runner_.on({"pkg-config", "--variable", "pc_path", "pkg-config"},
                   testkit::FakeRunner::exited(0, sandbox_.path("pc") + "\n"));
        fs::create_directories(sandbox_.path("pc"));
        context_.set("HOME", sandbox_.home());
        context_.set("PATH", "/usr/bin");
    }

    std::size_t ffmpegRuns() const { return runner_.callsOf("ffmpeg").size(); }
    std::string home() const { return sandbox_.home(); }

    testkit::Sandbox sandbox_;
    testkit::FakeRunner runner_;
    testkit::TestContext context_;
};

TEST_F(ProbeMemoTest, AnUnchangedMachineIsNotProbedAgainButTheCacheIsSaved) {
    auto first = refreshEnvCacheFromMemo(context_.ctx(), home());
    ASSERT_TRUE(first) << first.error().message();
    const std::size_t probes = ffmpegRuns();
    EXPECT_GT(probes, 0u);

    context_.clock.advance(std::chrono::hours(5));
    auto second = refreshEnvCacheFromMemo(context_.ctx(), home());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(ffmpegRuns(), probes);
    EXPECT_EQ(second->Tools, first->Tools);
    EXPECT_NE(second->CheckedAt, first->CheckedAt);
    EXPECT_EQ(config::LoadEnvCache(home()).value(), *second);

    // env_cache.json keeps exactly its members; the memo is a private file of its own.
    const Value stored = parseJson(testkit::readFile(config::EnvCacheFile(home()))).value();
    std::vector<std::string> members;
    for (auto it = stored.begin(); it != stored.end(); ++it) members.push_back(it.key());
    EXPECT_THAT(members, ElementsAre("checked_at", "cloud_ready", "default_mode", "local_ready", "platform", "tools"));
    struct stat status{};
    ASSERT_EQ(::stat(probeMemoFile(home()).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(ProbeMemoTest, AChangedEnvironmentOrABrokenMemoProbesAfresh) {
    ASSERT_TRUE(refreshEnvCacheFromMemo(context_.ctx(), home()));
    std::size_t probes = ffmpegRuns();
    const std::pair<std::string, std::string> changes[] = {{"PATH", "/opt/ffmpeg/bin:/usr/bin"},
                                                           {"PKG_CONFIG_PATH", "/opt/pc"},
                                                           {"LD_LIBRARY_PATH", "/opt/lib"}};
    for (const auto& [name, value] : changes) {
        SCOPED_TRACE(name);
        context_.set(name, value);
        ASSERT_TRUE(refreshEnvCacheFromMemo(context_.ctx(), home()));
        EXPECT_GT(ffmpegRuns(), probes);
        probes = ffmpegRuns();
    }
    for (const std::string broken : {"{", "[]", R"({"identity": [], "search_folders": [], "tools": {}})"}) {
        SCOPED_TRACE(broken);
        sandbox_.writeFile("home/.kestrova/probe_memo.json", broken);
        ASSERT_TRUE(refreshEnvCacheFromMemo(context_.ctx(), home()));
        EXPECT_GT(ffmpegRuns(), probes);
        probes = ffmpegRuns();
    }
    ToolProber prober(context_.ctx().runner, context_.ctx().env);
    ASSERT_TRUE(refreshEnvCacheRenewingMemo(context_.ctx(), home(), prober));
    EXPECT_GT(ffmpegRuns(), probes);  // doctor and init always probe
}

TEST_F(ProbeMemoTest, ACutShortProbeIsNeitherSavedNorRemembered) {
    {
        InterruptScope scope;
        StoppableCall call(context_.ctx(), scope.token());
        ::kill(::getpid(), SIGTERM);
        auto cache = refreshEnvCacheFromMemo(call.context(), home());
        ASSERT_FALSE(cache);
        EXPECT_EQ(cache.error().message(), "interrupted");
    }
    EXPECT_FALSE(fs::exists(config::EnvCacheFile(home())));
    EXPECT_FALSE(fs::exists(probeMemoFile(home())));
}

TEST(ProbeIdentity, NamesTheProgramsTheVariablesAndPkgConfigsFolders) {
    testkit::Sandbox sandbox;
    sandbox.writeFile("bin/ffmpeg", "#!/bin/sh\n", 0755);
    sandbox.writeFile("bin/pkg-config", "#!/bin/sh\necho '" + sandbox.path("pc") + ":" + sandbox.path("none") + "'\n",
                      0755);
    fs::create_directories(sandbox.path("pc"));
    testkit::TestContext context;
    context.set("PATH", sandbox.path("bin"));
    // The trailing "::" adds empty entries, which must not turn up as folders.
    context.set("PKG_CONFIG_PATH", sandbox.path("extra") + "::");
    const std::vector<std::string> folders = pkgConfigSearchFolders(context.ctx());
    // Folders from PKG_CONFIG_PATH come before those pkg-config reports. "extra" and "none" are
    // never created but stay listed.
    EXPECT_THAT(folders, ElementsAre(sandbox.path("extra"), sandbox.path("pc"), sandbox.path("none")));

    const std::vector<std::string> identity = probeIdentity(context.ctx(), folders);
    ASSERT_THAT(identity, SizeIs(10));
    EXPECT_EQ(identity[1], "ffprobe not found");
    EXPECT_EQ(identity[3], "PATH=" + sandbox.path("bin"));
    EXPECT_EQ(identity[5], "PKG_CONFIG_LIBDIR unset");
    // Two calls on an unchanged sandbox must agree, or the memo could never be reused.
    EXPECT_EQ(probeIdentity(context.ctx(), folders), identity);

    // A program replaced or a module added changes the identity.
    sandbox.writeFile("pc/new.pc", "");
    EXPECT_NE(probeIdentity(context.ctx(), folders), identity);
    // Taken after the module was added, so that the last comparison can differ only through the
    // replaced program.
    const std::vector<std::string> withModule = probeIdentity(context.ctx(), folders);
    sandbox.writeFile("bin/ffmpeg.new", "#!/bin/sh\n# another build\n", 0755);
    // The new build is written beside the old one and renamed over it, so the path stays the same
    // while the file behind it is another.
    fs::rename(sandbox.path("bin/ffmpeg.new"), sandbox.path("bin/ffmpeg"));
    EXPECT_NE(probeIdentity(context.ctx(), folders), withModule);
}

}  // namespace
}  // namespace kestrova::local::probe
