#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

ProcessOutcome shell(const std::string& script, std::optional<std::vector<std::string>> env = std::nullopt) {
    return systemProcessRunner().run({"sh", {"-c", script}, std::move(env)});
}

TEST(ProcessRunner, CapturesBothStreamsInWriteOrder) {
    auto outcome = shell("echo out1; echo err1 >&2; printf out2; echo err2 >&2; echo out3");
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, "out1\nerr1\nout2err2\nout3\n");
}

TEST(ProcessRunner, ReportsExitStatusAndSignalsLikeGo) {
    struct Case {
        std::string script;
        std::string failure;
        int exitCode;
    };
    const Case cases[] = {
        {"echo partial; exit 3", "exit status 3", 3},
        {"kill -KILL $$", "signal: killed", -1},
        {"kill -TERM $$", "signal: terminated", -1},
        {"kill -INT $$", "signal: interrupt", -1},
        {"kill -USR1 $$", "signal: user defined signal 1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto outcome = shell(c.script);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->message(), c.failure);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
    EXPECT_EQ(shell("echo partial; exit 3").output, "partial\n");
}

TEST(ProcessRunner, StartFailuresUseThePlatformTexts) {
    testkit::Sandbox box;
    box.writeFile("plain.txt", "#!/bin/sh\necho hi\n", 0644);
    struct Case {
        std::string program;
        std::string failure;
    };
    const Case cases[] = {
        {"kestrova-no-such-program", R"(exec: "kestrova-no-such-program": executable file not found in $PATH)"},
        {box.path("missing"), "fork/exec " + box.path("missing") + ": no such file or directory"},
        {box.path("plain.txt"), "fork/exec " + box.path("plain.txt") + ": permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto outcome = systemProcessRunner().run({c.program, {}, std::nullopt});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->message(), c.failure);
        EXPECT_EQ(outcome.exitCode, -1);
        auto detached = startDetached({c.program, {}, std::nullopt});
        ASSERT_FALSE(detached);
        EXPECT_EQ(detached.error().message(), c.failure);
    }
}

TEST(ProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    auto outcome = systemProcessRunner().run({"printf", {"[%s]", "a b", "$HOME", "'q'", "; ls", ""}, std::nullopt});
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.output, "[a b][$HOME]['q'][; ls][]");
}

TEST(ProcessRunner, UsesTheChosenEnvironmentOrOurOwn) {
    auto chosen = systemProcessRunner().run({"/usr/bin/env", {}, std::vector<std::string>{"ONLY=this", "B=2"}});
    EXPECT_EQ(chosen.output, "ONLY=this\nB=2\n");
    auto none = systemProcessRunner().run({"/usr/bin/env", {}, std::vector<std::string>{}});
    EXPECT_EQ(none.output, "");

    testkit::ScopedEnv env("KESTROVA_PROCESS_TEST", "inherited");
    auto inherited = shell("echo $KESTROVA_PROCESS_TEST");
    env.restore();
    EXPECT_EQ(inherited.output, "inherited\n");
}

TEST(CurrentEnviron, ReadsTheEnvironmentAtTheMomentOfTheCall) {
    const std::string entry = "KESTROVA_ENVIRON_TEST=a=b";
    testkit::ScopedEnv env("KESTROVA_ENVIRON_TEST", "a=b");
    const auto withVariable = currentEnviron();
    env.restore();
    EXPECT_EQ(std::ranges::count(withVariable, entry), 1);
    EXPECT_EQ(std::ranges::count(currentEnviron(), entry), 0);
}

TEST(ProcessRunner, ChildGetsEmptyInputAndNoOtherDescriptors) {
    // Opened without O_CLOEXEC on purpose, as a library might.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    auto outcome = shell("cat; for fd in 3 4 5 6 7 8 9 " + std::to_string(leaky) +
                         "; do if { true <&$fd; } 2>/dev/null; then echo open $fd; fi; done; echo end");
    close(leaky);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.output, "end\n");
}

TEST(FindInPath, FindsExecutableFilesInAbsoluteEntriesOnly) {
    testkit::Sandbox box;
    box.writeFile("first/tool", "#!/bin/sh\n", 0644);  // not executable: skipped
    box.writeFile("second/tool", "#!/bin/sh\n", 0755);
    box.writeFile("rel/tool", "#!/bin/sh\n", 0755);
    ASSERT_EQ(mkdir(box.path("first/dir-tool").c_str(), 0755), 0);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(box.root());
    testkit::ScopedEnv path("PATH", "rel::" + box.path("first") + ":" + box.path("second"));
    const auto tool = findInPath("tool");
    const auto dirTool = findInPath("dir-tool");
    const auto missing = findInPath("no-such-tool");
    path.restore();
    std::filesystem::current_path(cwd);

    EXPECT_EQ(tool, box.path("second/tool"));
    EXPECT_EQ(dirTool, std::nullopt);
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_EQ(findInPath(box.path("second/tool")), box.path("second/tool"));
    EXPECT_EQ(findInPath(box.path("first/tool")), std::nullopt);
    EXPECT_EQ(findInPath("sh").value_or("").front(), '/');
}

TEST(StartDetached, RunsInANewSessionWithNullStreamsAndLeavesNoChild) {
    testkit::Sandbox box;
    const std::string report = box.path("report");
    // The shell reports its session and where its own standard streams point (from a subshell,
    // so that the redirection is not its own), then renames the report into place.
    const std::string part = report + ".part";
    const std::string script = "(cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2) > " +
                               part + " && mv " + part + " " + report;
    ASSERT_TRUE(startDetached({"/bin/sh", {"-c", script}, std::nullopt}));

    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // the intermediate child is already reaped
    EXPECT_EQ(errno, ECHILD);

    for (int i = 0; i < 1000 && access(report.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string text = testkit::readFile(report);
    std::istringstream lines(text);
    pid_t session = 0;
    lines >> session;
    EXPECT_NE(session, 0);
    EXPECT_NE(session, getsid(0));
    EXPECT_EQ(text.substr(text.find('\n') + 1), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(CurrentExecutable, IsTheAbsolutePathOfThisTest) {
    auto path = currentExecutable();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->front(), '/');
    struct stat self {}, found {};
    ASSERT_EQ(stat("/proc/self/exe", &self), 0);
    ASSERT_EQ(stat(path->c_str(), &found), 0);
    EXPECT_EQ(self.st_ino, found.st_ino);
}

}  // namespace
}  // namespace kestrova
