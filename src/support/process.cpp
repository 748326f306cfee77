#include "support/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/context.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/platform/platform.hpp"
#include "support/syserror.hpp"

namespace kestrova {

namespace {

// NUL-terminated pointer arrays over strings that outlive the spawn call.
class CStringArray {
public:
    explicit CStringArray(const std::vector<std::string>& strings) {
        for (const std::string& s : strings) pointers_.push_back(const_cast<char*>(s.c_str()));
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<char*> pointers_;
};

std::vector<std::string> argumentVector(const ProcessSpec& spec) {
    std::vector<std::string> argv{spec.program};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    return argv;
}

// The program's path: as given when it names a path, else the entry of the child's PATH that has it.
Result<std::string> resolveProgram(const ProcessSpec& spec) {
    if (spec.program.find('/') != std::string::npos) return spec.program;
    if (auto found = findInPath(spec.program, Environment(spec.env).get("PATH"))) return *found;
    return fail("exec: " + quote(spec.program) + ": executable file not found in $PATH");
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The usual names of the common signals; others show their number.
std::string signalName(int sig) {
    switch (sig) {
        case SIGHUP: return "hangup";
        case SIGINT: return "interrupt";
        case SIGQUIT: return "quit";
        case SIGILL: return "illegal instruction";
        case SIGTRAP: return "trace/breakpoint trap";
        case SIGABRT: return "aborted";
        case SIGBUS: return "bus error";
        case SIGFPE: return "floating point exception";
        case SIGKILL: return "killed";
        case SIGUSR1: return "user defined signal 1";
        case SIGSEGV: return "segmentation fault";
        case SIGUSR2: return "user defined signal 2";
        case SIGPIPE: return "broken pipe";
        case SIGALRM: return "alarm clock";
        case SIGTERM: return "terminated";
        case SIGXCPU: return "CPU time limit exceeded";
        case SIGXFSZ: return "file size limit exceeded";
        default: return "signal " + std::to_string(sig);
    }
}

void describeWaitStatus(int status, ProcessOutcome& outcome) {
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
        if (outcome.exitCode != 0) outcome.failure = Error("exit status " + std::to_string(outcome.exitCode));
    } else if (WIFSIGNALED(status)) {
        std::string text = "signal: " + signalName(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        outcome.failure = Error(std::move(text));
    }
}

// The moment a run's time is up; none without a time limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline deadlineAfter(std::chrono::milliseconds timeout) {
    if (timeout <= std::chrono::milliseconds::zero()) return std::nullopt;
    return std::chrono::steady_clock::now() + timeout;
}

bool hasPassed(const Deadline& deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

// The poll() wait until `deadline`, rounded up so that a wake-up is never early: -1 without one.
int millisecondsUntil(const Deadline& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

struct RunningChild {
    pid_t pid = -1;
    FileDescriptor output;  // the reading end of the pipe that holds both output streams
};

int descriptorLimit() {
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    return openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
}

[[noreturn]] void reportAndExit(int errorFd, int code) {
    [[maybe_unused]] const ssize_t ignored = ::write(errorFd, &code, sizeof code);
    ::_exit(127);
}

// In a forked child: the signals this process catches or holds back go back to their defaults
// (as exec would make them) before they are unblocked, so that none runs a handler of ours in
// the child; a broken pipe ends the program as it expects. Async-signal-safe.
void restoreChildSignals() {
    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current{};
        ::sigaction(sig, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)) {
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    ::sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Every signal blocked on this thread while it lives: a fork sees no handler run before the child
// has put its dispositions back.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

// Starts the program with standard input from /dev/null and both output streams into one pipe.
// The child dies with this process (Linux: the parent-death signal, checked against a parent
// that is gone already), so that a killed call leaves no ffmpeg running on; one with a termination
// grace gets SIGTERM instead, in a process group of its own. Between fork and exec only
// async-signal-safe calls are made; a close-on-exec pipe carries an exec failure back.
Result<RunningChild> spawnCapturing(const std::string& path, const ProcessSpec& spec) {
    int fds[2];
    if (const int failed = platform::makeCloseOnExecPipe(fds)) return fail(systemError("pipe", path, failed));
    FileDescriptor output(fds[0]), childOutput(fds[1]);
    int errorFds[2];
    if (const int failed = platform::makeCloseOnExecPipe(errorFds)) return fail(systemError("pipe", path, failed));
    FileDescriptor errorReader(errorFds[0]), errorWriter(errorFds[1]);
    const std::vector<std::string> argvStrings = argumentVector(spec);
    CStringArray argv(argvStrings);
    CStringArray envp(spec.env);
    const int maxFd = descriptorLimit();
    const pid_t parent = ::getpid();
    const bool graceful = spec.terminationGrace.has_value();
    pid_t pid;
    {
        const SignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) {
            if (graceful && ::setpgid(0, 0) != 0) reportAndExit(errorFds[1], errno);
            if (const int failed = platform::setParentDeathSignal(graceful ? SIGTERM : SIGKILL)) {
                reportAndExit(errorFds[1], failed);
            }
            // The parent may have died before the signal was asked for.
            if (::getppid() != parent) ::_exit(127);
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull < 0) reportAndExit(errorFds[1], errno);
            if (::dup2(devNull, 0) < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(fds[1], 2) < 0) {
                reportAndExit(errorFds[1], errno);
            }
            platform::closeOnExecFrom(3, maxFd);
            restoreChildSignals();
            ::execve(path.c_str(), argv.get(), envp.get());
            reportAndExit(errorFds[1], errno);
        }
    }
    if (pid < 0) return fail(systemError("fork/exec", path, errno));
    childOutput.close();
    errorWriter.close();
    int code = 0;
    ssize_t n;
    while ((n = ::read(errorReader.get(), &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof code)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(systemError("fork/exec", path, code));
    }
    return RunningChild{pid, std::move(output)};
}

// How long a child may go on after its call's stop signalled it before it is killed: ffmpeg
// stuck in an open that never returns, or one that needs four signals, would hold the call.
constexpr std::chrono::seconds kStopGrace{2};
// How often a running child whose call can be stopped is looked at.
constexpr std::chrono::milliseconds kWatchInterval{100};

// When a running child must be killed: at its time limit, or once the signal its call's stop sent
// has not ended it within the grace period. A child with a termination grace gets SIGTERM at its
// time limit and is killed only when that grace is over too. The stop is looked at every time the
// watch is asked.
class KillWatch {
public:
    KillWatch(const ProcessSpec& spec, pid_t pid)
        : limit_(deadlineAfter(spec.timeout)),
          grace_(spec.terminationGrace.value_or(kStopGrace)),
          gentle_(spec.terminationGrace.has_value()),
          stop_(spec.stop),
          pid_(pid) {}

    bool due() {
        if (!stopped_ && stop_.stopRequested()) {
            stopped_ = true;
            ::kill(pid_, stop_.childSignal());
            if (!graceEnds_) graceEnds_ = std::chrono::steady_clock::now() + grace_;
        }
        if (!timeRanOut_ && hasPassed(limit_)) {
            timeRanOut_ = true;
            if (!gentle_) return true;
            ::kill(pid_, SIGTERM);
            if (!graceEnds_) graceEnds_ = std::chrono::steady_clock::now() + grace_;
        }
        return (timeRanOut_ && !gentle_) || hasPassed(graceEnds_);
    }
    // The time limit ran out while the child was running, and the child was stopped for it.
    bool timeRanOut() const { return timeRanOut_; }
    // The stop of the call reached the child.
    bool stopped() const { return stopped_; }
    // Whether it may ever become due, so that waits must wake up to look.
    bool armed() const { return limit_ || stop_.stoppable(); }
    // The poll() wait before the next look: -1 when nothing can make it due.
    int pollMilliseconds() const {
        int wait = -1;
        const auto consider = [&wait](int milliseconds) {
            if (milliseconds >= 0) wait = wait < 0 ? milliseconds : std::min(wait, milliseconds);
        };
        if (!timeRanOut_) consider(millisecondsUntil(limit_));
        consider(millisecondsUntil(graceEnds_));
        if (!graceEnds_ && stop_.stoppable()) consider(static_cast<int>(kWatchInterval.count()));
        return wait;
    }

private:
    Deadline limit_;
    Deadline graceEnds_;
    std::chrono::milliseconds grace_;
    bool gentle_;
    bool timeRanOut_ = false;
    bool stopped_ = false;
    const StopToken& stop_;
    pid_t pid_;
};

struct Collected {
    int readError = 0;     // errno of a failed read; the output may be cut short
    bool killDue = false;  // the watch came due before the end of the output
};

// Reads the output until its end, a read error, or (with a watch) the watch coming due, into
// `output` and `onOutput`. Without a watch it reads only what is there already.
Collected collectOutput(int fd, const ProcessSpec& spec, KillWatch* watch, std::string& output) {
    char buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, watch ? watch->pollMilliseconds() : 0);
        if (polled < 0 && errno != EINTR) return {errno, false};
        if (polled <= 0) {
            if (!watch) return {};
            if (watch->due()) return {0, true};
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, false};
        }
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        output += chunk;
        if (spec.onOutput) spec.onOutput(chunk);
        if (watch && watch->due()) return {0, true};
    }
}

// Waits until `pid` has ended without reaping it; false when the watch came due first. A child
// that closed its output but goes on running is looked at every 10 ms while the watch is armed.
bool awaitExit(pid_t pid, KillWatch* watch) {
    const bool looking = watch && watch->armed();
    const int flags = WEXITED | WNOWAIT | (looking ? WNOHANG : 0);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) < 0) {
            if (errno == EINTR) continue;
            return true;  // reaping reports the error
        }
        if (info.si_pid != 0) return true;
        if (looking && watch->due()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Follows the running child to its end: its output, the time limit, the stop of its call (and the
// kill when its signal does not end it), and its wait status, all into `outcome`.
void superviseChild(RunningChild& child, const std::string& path, const ProcessSpec& spec, ProcessOutcome& outcome) {
    KillWatch watch(spec, child.pid);
    const Collected collected = collectOutput(child.output.get(), spec, &watch, outcome.output);
    const bool killed = collected.killDue || !awaitExit(child.pid, &watch);
    if (killed) {
        ::kill(child.pid, SIGKILL);
        // What it wrote before it died is still in the pipe.
        collectOutput(child.output.get(), spec, nullptr, outcome.output);
        awaitExit(child.pid, nullptr);
    }
    child.output.close();
    outcome.interrupted = watch.stopped();
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            outcome.failure = systemError("wait", path, errno);
            return;
        }
    }
    describeWaitStatus(status, outcome);
    outcome.timedOut = watch.timeRanOut();
    // The output may be cut short: whatever the program's status, the run failed.
    if (collected.readError != 0) outcome.failure = systemError("read", path, collected.readError);
}

// Detached start by double fork: the intermediate child starts a new session, forks the
// program and exits at once; we reap it here, so the program is never our child and no
// zombie is left, however long this process lives. A close-on-exec pipe carries an exec
// failure back (end of file without data means the program started). Between fork and
// exec only async-signal-safe calls are made; everything is prepared beforehand.
Status startInNewSession(const std::string& path, const ProcessSpec& spec) {
    const std::vector<std::string> argvStrings = argumentVector(spec);
    CStringArray argv(argvStrings);
    CStringArray envp(spec.env);
    const int maxFd = descriptorLimit();
    int errorPipe[2];
    if (const int failed = platform::makeCloseOnExecPipe(errorPipe)) return fail(systemError("pipe", path, failed));

    // No handler of ours may run in a child before it has put its dispositions back.
    const SignalsBlocked blocked;
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int code = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return fail(systemError("fork/exec", path, code));
    }
    if (intermediate == 0) {
        ::close(errorPipe[0]);
        ::setsid();
        const pid_t program = ::fork();
        if (program < 0) reportAndExit(errorPipe[1], errno);
        if (program > 0) ::_exit(0);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0) reportAndExit(errorPipe[1], errno);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        if (devNull > 2) ::close(devNull);
        platform::closeOnExecFrom(3, maxFd);
        restoreChildSignals();
        ::execve(path.c_str(), argv.get(), envp.get());
        reportAndExit(errorPipe[1], errno);
    }
    ::close(errorPipe[1]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t n;
    while ((n = ::read(errorPipe[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);
    if (n == static_cast<ssize_t>(sizeof code)) return fail(systemError("fork/exec", path, code));
    return {};
}

class SystemProcessRunner final : public ProcessRunner {
public:
    ProcessOutcome run(const ProcessSpec& spec) override {
        ProcessOutcome outcome;
        if (spec.stop.stopRequested()) {
            outcome.interrupted = true;
            outcome.failure = Error("interrupted");
            return outcome;
        }
        auto path = resolveProgram(spec);
        if (!path) {
            outcome.failure = path.error();
            return outcome;
        }
        auto child = spawnCapturing(*path, spec);
        if (!child) {
            outcome.failure = child.error();
            return outcome;
        }
        superviseChild(*child, *path, spec, outcome);
        return outcome;
    }

    std::optional<std::string> lookPath(const std::string& name, std::string_view searchPath) override {
        return findInPath(name, searchPath);
    }

    Status startDetached(const ProcessSpec& spec) override {
        KESTROVA_TRY_ASSIGN(path, resolveProgram(spec));
        return startInNewSession(path, spec);
    }
};

}  // namespace

ProcessRunner& systemProcessRunner() {
    static SystemProcessRunner runner;
    return runner;
}

std::optional<std::string> findInPath(const std::string& name, std::string_view searchPath) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    for (std::size_t start = 0; start <= searchPath.size();) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        const std::string_view folder = searchPath.substr(start, end - start);
        start = end + 1;
        // Empty and relative entries would resolve against the current folder, which an
        // outsider may control; they are skipped.
        if (folder.empty() || folder.front() != '/') continue;
        std::string candidate(folder);
        candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kestrova
