/*
 * Exercises running local programs: how output and exit codes turn into values or errors, which
 * arguments are refused, and which environment the program receives. The first test runs real
 * shell scripts from a sandbox folder, so lookup goes through the context's own PATH. The other
 * two put a FakeRunner behind the context, which answers from a script and records the calls it
 * gets. Errors are compared by their full message, so a change of wording fails here.
 */
#include "local/process.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LocalProcess, FailuresCarryTheRunErrorAndTheTrimmedOutput) {
    testkit::Sandbox sandbox;
    sandbox.writeFile("bin/complain", "#!/bin/sh\necho '  bad input  ' >&2\nexit 1\n", 0755);
    sandbox.writeFile("bin/quiet-fail", "#!/bin/sh\nexit 3\n", 0755);
    sandbox.writeFile("bin/speak", "#!/bin/sh\necho \"out $1\"\necho err >&2\n", 0755);
    testkit::TestContext context;
    context.set("PATH", sandbox.path("bin"));
    EXPECT_EQ(RunBinary(context.ctx(), "complain", {}).error().message(), "exit status 1: bad input");
    // With no output to quote, the message stops after the status, without a trailing colon.
    EXPECT_EQ(RunBinary(context.ctx(), "quiet-fail", {}).error().message(), "exit status 3");
    EXPECT_EQ(RunBinary(context.ctx(), "missing", {}).error().message(),
              "exec: \"missing\": executable file not found in $PATH");
    // On success stdout and stderr come back together and untrimmed, so the last newline stays,
    // unlike in the error text above.
    EXPECT_EQ(RunBinary(context.ctx(), "speak", {"x"}).value(), "out x\nerr\n");
}

TEST(LocalProcess, NothingRunsWhenATextIsRefused) {
    testkit::FakeRunner runner;
    // Both programs are installed, so a refusal cannot come from a failed lookup.
    runner.install({"ffmpeg", "ffprobe"});
    testkit::TestContext context(runner);
    EXPECT_EQ(RunBinary(context.ctx(), "ff\tmpeg", {}).error().message(), "可执行文件 包含不安全字符");
    EXPECT_EQ(RunBinary(context.ctx(), "ffmpeg", {"a\u2066"}).error().message(), "命令参数 包含不安全字符");
    EXPECT_EQ(RunFFmpeg(context.ctx(), {"-y", "-stream_loop", "-1"}).error().message(),
              "ffmpeg 参数不在白名单内: -stream_loop");
    EXPECT_EQ(RunFFmpeg(context.ctx(), {"-i", "http://h/a.mp4"}).error().message(), "禁止将远程 URL 直接传给 ffmpeg");
    EXPECT_EQ(RunFFprobe(context.ctx(), {"-v", "error", "https://h/a.mp4"}).error().message(),
              "禁止将远程 URL 直接传给 ffprobe");
    EXPECT_EQ(RunFFprobe(context.ctx(), {"a\nb"}).error().message(), "ffprobe 参数 包含不安全字符");
    EXPECT_THAT(runner.calls(), IsEmpty());
}

TEST(LocalProcess, ProgramsGetTheInvocationsEnvironment) {
    testkit::FakeRunner runner;
    runner.install({"ffprobe"});
    runner.on({"ffprobe", "-show_format", "/a.mp4"}, testkit::FakeRunner::exited(0, "{}"));
    testkit::TestContext context(runner);
    context.set("PATH", "/opt/ff/bin");
    EXPECT_EQ(RunFFprobe(context.ctx(), {"-show_format", "/a.mp4"}).value(), "{}");
    ASSERT_EQ(runner.calls().size(), 1u);
    // ElementsAre demands that PATH is the sole entry, so nothing from the test process's own
    // environment may slip in.
    EXPECT_THAT(runner.calls()[0].env, ElementsAre("PATH=/opt/ff/bin"));
}

}  // namespace
}  // namespace kestrova::local
