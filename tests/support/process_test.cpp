#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/context.hpp"
#include "support/interrupt.hpp"
#include "support/platform/platform.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Runs `sh -c script` with this process's environment, found on its PATH.
ProcessOutcome shell(const std::string& script, std::chrono::milliseconds timeout = 0ms,
                     std::function<void(std::string_view)> onOutput = {}) {
    // The environment is read at each call, so a variable set just before reaches the child. The
    // default of 0ms is no immediate expiry: runs with it are expected to finish without timedOut.
    return systemProcessRunner().run(
        {"sh", {"-c", script}, testkit::processEnvironment().entries(), timeout, std::move(onOutput)});
}

ProcessOutcome runProgram(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
    return systemProcessRunner().run({program, std::move(args), std::move(env)});
}

TEST(ProcessRunner, CapturesBothStreamsInWriteOrder) {
    auto outcome = shell("echo out1; echo err1 >&2; printf out2; echo err2 >&2; echo out3");
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.exitCode, 0);
    // printf ends without a newline, so out2 and err2 share a line. Having both streams in one
    // string is what makes the order of writes across them visible.
    EXPECT_EQ(outcome.output, "out1\nerr1\nout2err2\nout3\n");
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.interrupted);
}

TEST(ProcessRunner, ReportsExitStatusAndSignalNames) {
    struct Case {
        std::string script;
        std::string failure;
        int exitCode;
    };
    // $$ is the shell itself, so each kill ends the direct child. The code -1 cannot be mistaken
    // for an exit status, which lies between 0 and 255.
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
        // An assertion and not an expectation, because the next line dereferences the failure.
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->message(), c.failure);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_FALSE(outcome.timedOut);
    }
    EXPECT_EQ(shell("echo partial; exit 3").output, "partial\n");
}

TEST(ProcessRunner, StartFailuresUseThePlatformTexts) {
    testkit::Sandbox box;
    box.writeFile("plain.txt", "#!/bin/sh\necho hi\n", 0644);
    const std::vector<std::string> env = testkit::processEnvironment().entries();
    struct Case {
        std::string program;
        std::string failure;
    };
    // A bare name fails in the PATH search ("exec:"), while a name with a slash skips the search
    // and fails at the start itself ("fork/exec"). plain.txt is a valid script that lacks only the
    // execute bit.
    const Case cases[] = {
        {"kestrova-no-such-program", R"(exec: "kestrova-no-such-program": executable file not found in $PATH)"},
        {box.path("missing"), "fork/exec " + box.path("missing") + ": no such file or directory"},
        {box.path("plain.txt"), "fork/exec " + box.path("plain.txt") + ": permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto outcome = runProgram(c.program, {}, env);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->message(), c.failure);
        EXPECT_EQ(outcome.exitCode, -1);
        // A detached start must report the same failure through its return value, although nobody
        // waits for the program afterwards.
        auto detached = systemProcessRunner().startDetached({c.program, {}, env});
        ASSERT_FALSE(detached);
        EXPECT_EQ(detached.error().message(), c.failure);
    }
}

TEST(ProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    // printf repeats its format for every argument, so the brackets show where each one begins and
    // ends; the last pair proves that an empty argument is not dropped.
    auto outcome =
        runProgram("printf", {"[%s]", "a b", "$HOME", "'q'", "; ls", ""}, testkit::processEnvironment().entries());
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.output, "[a b][$HOME]['q'][; ls][]");
}

// The given entries are the child's whole environment, and a bare name is looked up in their
// PATH, not in ours.
TEST(ProcessRunner, UsesExactlyTheGivenEnvironment) {
    EXPECT_EQ(runProgram("/usr/bin/env", {}, {"ONLY=this", "B=2"}).output, "ONLY=this\nB=2\n");
    // An empty list means an empty environment, not a fallback to ours.
    EXPECT_EQ(runProgram("/usr/bin/env", {}, {}).output, "");

    testkit::Sandbox box;
    box.writeFile("bin/kestrova-env-tool", "#!/bin/sh\necho \"tool $MARK\"\n", 0755);
    auto found = runProgram("kestrova-env-tool", {}, {"PATH=" + box.path("bin"), "MARK=m"});
    EXPECT_TRUE(found.ok()) << found.output;
    EXPECT_EQ(found.output, "tool m\n");
    // sh is on this process's PATH, but the given entries hold no PATH, so the search must come up
    // empty.
    auto withoutPath = runProgram("sh", {"-c", "true"}, {"MARK=m"});
    ASSERT_FALSE(withoutPath.ok());
    EXPECT_EQ(withoutPath.failure->message(), R"(exec: "sh": executable file not found in $PATH)");

    testkit::ScopedEnv env("KESTROVA_PROCESS_TEST", "ours");
    auto ours = shell("echo $KESTROVA_PROCESS_TEST");
    env.restore();
    EXPECT_EQ(ours.output, "ours\n");
}

TEST(ProcessRunner, ChildGetsEmptyInputAndNoOtherDescriptors) {
    // Opened without O_CLOEXEC on purpose, as a library might.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    // cat returns at once, and prints nothing, only if standard input is empty. The loop then
    // tries to duplicate each descriptor and names those that are open; the leaky one is added to
    // the list because its number may be above 9.
    auto outcome = shell("cat; for fd in 3 4 5 6 7 8 9 " + std::to_string(leaky) +
                         "; do if { true <&$fd; } 2>/dev/null; then echo open $fd; fi; done; echo end");
    close(leaky);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.output, "end\n");
}

// The child waits for a file that only the sink creates: a sink called after the end would leave
// it waiting until the time limit kills it.
TEST(ProcessRunner, StreamsOutputWhileTheChildRuns) {
    testkit::Sandbox box;
    const std::string go = box.path("go");
    std::vector<std::string> chunks;
    auto outcome = shell("echo first; while [ ! -e " + go + " ]; do sleep 0.01; done; echo second", 20s,
                         [&](std::string_view chunk) {
                             chunks.emplace_back(chunk);
                             // Only the first chunk creates the file; the 20 s limit matters only
                             // if that chunk never arrives during the run.
                             if (chunks.size() == 1) box.writeFile("go", "");
                         });
    EXPECT_TRUE(outcome.ok()) << outcome.failure->message();
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.output, "first\nsecond\n");
    ASSERT_FALSE(chunks.empty());
    // The child cannot write "second" before the file exists, so the first chunk holds the first
    // line alone.
    EXPECT_EQ(chunks.front(), "first\n");
    std::string joined;
    for (const auto& chunk : chunks) joined += chunk;
    // However the output was split, the sink must have received every byte once and in order.
    EXPECT_EQ(joined, outcome.output);
}

TEST(ProcessRunner, TimeLimitKillsTheChildAndKeepsItsOutput) {
    // Each sleeper would run for 10 seconds: one that holds our pipe itself, one whose child
    // holds the pipe after it is killed, one that closed its output and goes on running.
    const std::string scripts[] = {
        "echo before; exec sleep 10",
        "echo before; sleep 10; echo after",
        "echo before; exec >&- 2>&-; exec sleep 10",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        const auto start = std::chrono::steady_clock::now();
        auto outcome = shell(script, 200ms);
        // The bound lies far above the 200 ms limit, to allow for a slow machine, but below the 10
        // s sleep: a runner that kills the shell and then waits for the pipe to close would exceed
        // it in the second script.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->message(), "signal: killed");
        // A SIGKILL from elsewhere gives the same message and code; only this flag tells that the
        // time limit was the cause.
        EXPECT_TRUE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, -1);
        EXPECT_EQ(outcome.output, "before\n");
    }
    auto quick = shell("echo quick", 20s);
    EXPECT_TRUE(quick.ok());
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.output, "quick\n");
}

TEST(LookPath, FindsExecutableFilesInAbsoluteEntriesOnly) {
    testkit::Sandbox box;
    box.writeFile("first/tool", "#!/bin/sh\n", 0644);  // not executable: skipped
    box.writeFile("second/tool", "#!/bin/sh\n", 0755);
    box.writeFile("rel/tool", "#!/bin/sh\n", 0755);
    box.writeFile("rel/rel-only", "#!/bin/sh\n", 0755);
    // A folder usually carries execute bits too, so the mode alone does not make an entry a
    // program.
    ASSERT_EQ(mkdir(box.path("first/dir-tool").c_str(), 0755), 0);
    const std::string cwd = std::filesystem::current_path();
    // From here the relative entry "rel" would lead to real executables, so rel/tool and
    // rel/rel-only would be found if such entries counted.
    std::filesystem::current_path(box.root());
    const std::string path = "rel::" + box.path("first") + ":" + box.path("second");
    ProcessRunner& runner = systemProcessRunner();
    const auto tool = runner.lookPath("tool", path);
    const auto dirTool = runner.lookPath("dir-tool", path);
    const auto relOnly = runner.lookPath("rel-only", path);
    const auto emptyEntry = runner.lookPath("rel-only", ":");
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked.
    std::filesystem::current_path(cwd);

    EXPECT_EQ(tool, box.path("second/tool"));
    EXPECT_EQ(dirTool, std::nullopt);
    EXPECT_EQ(relOnly, std::nullopt);
    EXPECT_EQ(emptyEntry, std::nullopt);
    EXPECT_EQ(runner.lookPath("no-such-tool", path), std::nullopt);
    // A name with a slash is not searched for: it is found with an empty list, and the next line
    // shows that it must still be executable.
    EXPECT_EQ(runner.lookPath(box.path("second/tool"), ""), box.path("second/tool"));
    EXPECT_EQ(runner.lookPath(box.path("first/tool"), path), std::nullopt);
    EXPECT_EQ(runner.lookPath("sh", "/usr/bin:/bin").value_or("").front(), '/');
}

// A child that prints "ready" and sleeps until a signal ends it; the run belongs to the call of `stop`.
ProcessOutcome runUntilSignalled(const StopToken& stop, std::function<void()> onReady) {
    ProcessSpec spec{"sh",
                     {"-c", "echo ready; exec sleep 30"},
                     testkit::processEnvironment().entries(),
                     20s,
                     [onReady = std::move(onReady)](std::string_view) { onReady(); }};
    spec.stop = stop;
    return systemProcessRunner().run(spec);
}

ProcessOutcome shellIn(const StopToken& stop, const std::string& script) {
    ProcessSpec spec{"sh", {"-c", script}, testkit::processEnvironment().entries()};
    spec.stop = stop;
    return systemProcessRunner().run(spec);
}

// A caught signal stops the scope's token: the child gets the same signal (a hang-up as SIGTERM),
// later runs of the call are refused, and the token tells which signal it was.
TEST(InterruptScope, StopsItsCallWithTheSignalAndRefusesLaterRuns) {
    struct Case {
        int sig;
        std::string failure;
        std::string description;
    };
    const Case cases[] = {{SIGTERM, "signal: terminated", "interrupted (SIGTERM)"},
                          {SIGINT, "signal: interrupt", "interrupted (SIGINT)"},
                          {SIGHUP, "signal: terminated", "interrupted (SIGHUP)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        testkit::Sandbox box;
        InterruptScope scope;
        const StopToken stop = scope.token();
        EXPECT_FALSE(stop.stopRequested());
        auto outcome = runUntilSignalled(stop, [&] { ::kill(::getpid(), c.sig); });
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->message(), c.failure);
        EXPECT_TRUE(outcome.interrupted);
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.output, "ready\n");
        EXPECT_EQ(stop.signalNumber(), c.sig);
        EXPECT_EQ(stop.description(), c.description);

        auto refused = shellIn(stop, "touch " + box.path("started"));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.failure->message(), "interrupted");
        EXPECT_TRUE(refused.interrupted);
        EXPECT_FALSE(std::filesystem::exists(box.path("started")));
        // A run of no call is not concerned.
        EXPECT_TRUE(shell("true").ok());
    }
}

// The tokens of two calls below one server's: a cancellation ends its own call's child only;
// a signal for the server ends every call's.
TEST(StopToken, ACancellationEndsItsOwnCallAndASignalEveryCall) {
    InterruptScope scope;
    StopSource first(scope.token()), second(scope.token());
    std::atomic<int> ready{0};
    auto firstRun = std::async(std::launch::async, [&] { return runUntilSignalled(first.token(), [&] { ++ready; }); });
    auto secondRun =
        std::async(std::launch::async, [&] { return runUntilSignalled(second.token(), [&] { ++ready; }); });
    for (int i = 0; i < 2000 && ready.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ready.load(), 2);

    first.requestStop();
    auto cancelled = firstRun.get();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.failure->message(), "signal: terminated");
    EXPECT_EQ(first.token().description(), "cancelled");
    EXPECT_EQ(secondRun.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(second.token().stopRequested());

    ::kill(::getpid(), SIGINT);
    auto interrupted = secondRun.get();
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.failure->message(), "signal: interrupt");
    EXPECT_EQ(second.token().description(), "interrupted (SIGINT)");
    // The first stop stays what it was.
    EXPECT_EQ(first.token().description(), "cancelled");
}

// A child deaf to the signal (ffmpeg in the open of a FIFO): killed once the grace period is
// over, so that the stopped call still ends within a few seconds.
TEST(StopToken, KillsAChildThatItsSignalDidNotEndAfterTheGracePeriod) {
    StopSource stop;
    ProcessSpec spec{"sh",
                     {"-c", "trap '' TERM INT; echo ready; exec sleep 30"},
                     testkit::processEnvironment().entries(),
                     20s,
                     [&](std::string_view) { stop.requestStop(); }};
    spec.stop = stop.token();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = systemProcessRunner().run(spec);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->message(), "signal: killed");
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);  // far below the 20 s limit and the 30 s sleep
}

TEST(InterruptScopeDeathTest, IsTheOnlyOneAlive) {
    // The block runs in a process of its own, whose death is expected; the text is matched against
    // its standard error.
    EXPECT_DEATH(
        {
            InterruptScope first;
            InterruptScope second;
        },
        "a second InterruptScope");
}

// A child of a process that is killed outright (SIGKILL, no clean-up of any kind) dies with it.
TEST(ProcessRunner, ChildrenDieWithTheirParent) {
    testkit::Sandbox box;
    const std::string pidFile = box.path("child.pid");
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // This call keeps the forked process inside the runner while it is killed. The id written
        // is also that of the sleep, which replaces the shell.
        shell("echo $$ > " + pidFile + "; exec sleep 30");
        ::_exit(0);
    }
    pid_t child = 0;
    // Up to 5 s; a file that is absent or still empty leaves child at 0, and the next round reads
    // it again.
    for (int i = 0; i < 500 && child <= 0; ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream(pidFile) >> child;
    }
    ASSERT_GT(child, 0);
    ::kill(parent, SIGKILL);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    // The child was re-parented; it must be gone (or a zombie of its new parent) within a second.
    const auto gone = [&] {
        // The line starts with the process id, the name in brackets and the state, such as "4242
        // (sleep) S". If it cannot be read, the process is gone.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone()) << "pid " << child;
}

// A program that rolls back on SIGTERM (npm) gets it, in a process group of its own, at its time
// limit or for a passed-on signal, and the time to finish that outlasts the usual 2 s.
TEST(ProcessRunner, TerminationGraceLetsTheChildRollBack) {
    const std::string script =
        "kill -0 -$$ && echo own group; trap 'kill $!; sleep 2.5; echo rolled back; exit 3' TERM INT; "
        "sleep 30 >/dev/null 2>&1 & echo ready; wait";
    struct Case {
        const char* name;
        bool byInterrupt;
    };
    for (const Case c : {Case{"time limit", false}, Case{"interrupt passed on by the stop", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<InterruptScope> scope;
        if (c.byInterrupt) scope.emplace();
        ProcessSpec spec{"sh", {"-c", script}, testkit::processEnvironment().entries(), c.byInterrupt ? 20s : 300ms};
        spec.terminationGrace = 10s;
        if (c.byInterrupt) {
            spec.stop = scope->token();
            spec.onOutput = [](std::string_view chunk) {
                if (chunk.find("ready") != std::string_view::npos) ::kill(::getpid(), SIGINT);
            };
        }
        auto outcome = systemProcessRunner().run(spec);
        EXPECT_EQ(outcome.output, "own group\nready\nrolled back\n");
        EXPECT_EQ(outcome.exitCode, 3);
        EXPECT_EQ(outcome.timedOut, !c.byInterrupt);
        EXPECT_EQ(outcome.interrupted, c.byInterrupt);
    }
}

// When its parent is killed outright, such a child gets SIGTERM rather than SIGKILL.
TEST(ProcessRunner, ChildWithTerminationGraceIsAskedToStopWhenItsParentDies) {
    testkit::Sandbox box;
    const std::string marker = box.path("stopped");
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ProcessSpec spec{"sh",
                         {"-c", "trap 'kill $!; echo TERM > " + marker +
                                    "' TERM; sleep 30 >/dev/null 2>&1 & echo ready; wait"},
                         testkit::processEnvironment().entries()};
        spec.terminationGrace = 10s;
        spec.onOutput = [](std::string_view) { ::kill(::getpid(), SIGKILL); };
        static_cast<void>(systemProcessRunner().run(spec));
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(testkit::readFile(marker), "TERM\n");
}

// In a forked child, so that the default disposition cannot end the test itself.
TEST(InterruptScope, GivesThePreviousDispositionBackWhenItEnds) {
    struct Case {
        void (*previous)(int);
        bool killed;
    };
    for (const Case& c : {Case{SIG_DFL, true}, Case{SIG_IGN, false}}) {
        SCOPED_TRACE(c.killed);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGTERM, c.previous);
            {
                // Created and destroyed before the signal is raised: a handler left installed
                // would catch SIGTERM, and the SIG_DFL case would reach the exit with 3 instead of
                // dying.
                InterruptScope scope;
            }
            ::raise(SIGTERM);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        }
    }
}

TEST(StartDetached, RunsInANewSessionWithNullStreamsAndLeavesNoChild) {
    testkit::Sandbox box;
    const std::string report = box.path("report");
    // After a pause that outlasts the start call, the shell reports its parent, its session and
    // where its own standard streams point (from a subshell, so that the redirection is not its
    // own), then renames the report into place.
    const std::string part = report + ".part";
    const std::string script =
        "sleep 0.2; (cut -d' ' -f4,6 /proc/$$/stat; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2) > " + part +
        " && mv " + part + " " + report;
    ASSERT_TRUE(systemProcessRunner().startDetached({"sh", {"-c", script}, testkit::processEnvironment().entries()}));

    int status = 0;
    errno = 0;
    // With WNOHANG, 0 would mean a child still running and a positive value one not yet reaped; -1
    // with ECHILD means that there is none at all.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // the intermediate child is already reaped
    EXPECT_EQ(errno, ECHILD);

    for (int i = 0; i < 1000 && access(report.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string text = testkit::readFile(report);
    std::istringstream lines(text);
    pid_t parent = 0, session = 0;
    lines >> parent >> session;
    EXPECT_NE(parent, getpid());
    // A failed read leaves zeros, which would pass the comparisons with this process's own ids, so
    // 0 is ruled out separately.
    EXPECT_NE(session, 0);
    EXPECT_NE(session, getsid(0));
    EXPECT_EQ(text.substr(text.find('\n') + 1), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(CurrentExecutable, IsTheAbsolutePathOfThisTest) {
    auto path = platform::executablePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->front(), '/');
    struct stat self{}, found{};
    ASSERT_EQ(stat("/proc/self/exe", &self), 0);
    ASSERT_EQ(stat(path->c_str(), &found), 0);
    EXPECT_EQ(self.st_ino, found.st_ino);
}

}  // namespace
}  // namespace kestrova
