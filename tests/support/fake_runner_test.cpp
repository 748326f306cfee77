/*
 * Exercises the scripted process runner: each test installs a bare name, runs it and compares the
 * returned outcome with what was scripted. Recorded calls are then queried to see how a run is
 * filed. A runner is built per test, so scripts and calls do not carry over.
 */
#include "support/fake_runner.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kestrova::testkit {
namespace {

TEST(FakeRunner, AnUnscriptedRunFailsTheTestAndTheRun) {
    FakeRunner runner;
    runner.install({"ffmpeg"});
    ProcessOutcome outcome;
    // The run itself reports a test failure; the macro catches that report and passes if its text
    // contains the given string. Assigning inside the macro keeps the outcome for the checks
    // below.
    EXPECT_NONFATAL_FAILURE(outcome = runner.run({FakeRunner::fakePath("ffmpeg"), {"-i", "x.mp4"}, {}}),
                            "unexpected run: ffmpeg -i x.mp4");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->message(), "unexpected run: ffmpeg -i x.mp4");
    EXPECT_EQ(runner.calls().size(), 1u);
}

// Callers pass what lookPath gave them; scripts and queries name the program by its bare name.
TEST(FakeRunner, InstalledProgramsAnswerByBareNameOrFakePath) {
    FakeRunner runner;
    runner.install({"ffmpeg"}).on({"ffmpeg", "-version"}, FakeRunner::exited(0, "ffmpeg version 6.1\n"));
    EXPECT_EQ(runner.lookPath("ffmpeg", "/usr/bin"), "/fake/bin/ffmpeg");
    EXPECT_EQ(runner.lookPath("ffprobe", "/usr/bin"), std::nullopt);

    const std::vector<std::string> env{"PATH=/usr/bin"};
    EXPECT_EQ(runner.run({*runner.lookPath("ffmpeg", ""), {"-version"}, env}).output, "ffmpeg version 6.1\n");
    EXPECT_EQ(runner.run({"ffmpeg", {"-version"}, env}).output, "ffmpeg version 6.1\n");
    // Programs that are not installed fail to start as they would on the real machine.
    EXPECT_EQ(runner.run({"ffprobe", {"-version"}, env}).failure->message(),
              R"(exec: "ffprobe": executable file not found in $PATH)");
    // A full path needs no search, so the error is that of starting a missing file, not of a
    // failed PATH lookup.
    EXPECT_EQ(runner.run({"/fake/bin/ffprobe", {"-version"}, env}).failure->message(),
              "fork/exec /fake/bin/ffprobe: no such file or directory");

    // One run used the fake path and one the bare name; both count as ffmpeg.
    EXPECT_EQ(runner.callsOf("ffmpeg").size(), 2u);
    EXPECT_EQ(runner.callsOf("ffmpeg")[0].env, env);
    // The last run was given as /fake/bin/ffprobe and failed to start, yet it is recorded, under
    // its bare name.
    EXPECT_EQ(runner.commandLines().back(), (std::vector<std::string>{"ffprobe", "-version"}));
}

TEST(FakeRunner, FeedsScriptedChunksToTheSinkInOrder) {
    FakeRunner runner;
    runner.install({"npm"}).on({"npm", "install"}, FakeRunner::exited(1), {"a", "bc", "d"});
    std::vector<std::string> chunks;
    auto sink = [&](std::string_view chunk) { chunks.emplace_back(chunk); };
    auto outcome = runner.run({"npm", {"install"}, {}, {}, sink});
    EXPECT_EQ(chunks, (std::vector<std::string>{"a", "bc", "d"}));
    EXPECT_EQ(outcome.output, "abcd");
    EXPECT_EQ(outcome.failure->message(), "exit status 1");
}

}  // namespace
}  // namespace kestrova::testkit
