#include "support/testkit.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/context.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/syserror.hpp"

namespace kestrova::testkit {

namespace {

// The folder for temporary files that the program would choose in the test process's environment.
std::string processTempDir() {
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR is passed on only when set, which leaves the fallback to Environment.
    return Environment(tmpdir ? std::vector<std::string>{std::string("TMPDIR=") + tmpdir} : std::vector<std::string>{})
        .tempDir();
}

// A sandbox without its folder would point every path at "/": stop the test instead.
std::string makeRoot() {
    auto root = makeTempDir(processTempDir(), "kestrova-test-");
    if (!root) throw std::runtime_error(root.error().message());
    return *root;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a second call on the same variable harmless, so cleanup paths may overlap.
    fd = -1;
}

// The program's path as a shell with exactly `env` would find it.
std::string resolveInEnv(const std::string& program, const std::map<std::string, std::string>& env) {
    const auto path = env.find("PATH");
    const auto found = findInPath(program, path == env.end() ? "" : path->second);
    // Thrown before run opens a pipe, so there is nothing to release.
    if (!found) throw std::runtime_error("spawn " + program + ": not found in the given PATH");
    return *found;
}

void applyEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

// One pipe whose ends still open are closed when it goes.
struct Pipe {
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + systemErrorText(errno));
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        closeIfOpen(read);
        closeIfOpen(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int read = -1;
    int write = -1;
};

// The standard input, output and error of a child.
struct StandardPipes {
    Pipe in, out, err;
};

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program with the child's ends of `pipes` as its three streams and closes those ends
// here; its process id.
pid_t spawnOnPipes(const std::string& programPath, std::vector<std::string> commandLine,
                   const std::map<std::string, std::string>& env, StandardPipes& pipes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err.write, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Nothing of the test process but the three streams reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::vector<std::string> environment;
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    const std::vector<char*> argv = pointersTo(commandLine), envp = pointersTo(environment);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    closeIfOpen(pipes.in.read);
    closeIfOpen(pipes.out.write);
    closeIfOpen(pipes.err.write);
    if (started != 0) throw std::runtime_error("spawn " + programPath + ": " + systemErrorText(started));
    return pid;
}

// Appends what an output that poll found ready holds to `text`, and closes it at its end.
void readReady(int& fd, short revents, std::string& text) {
    if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    } else {
        closeIfOpen(fd);
    }
}

// Feeds `input` to the child and reads both of its outputs together until both end, so that no
// pipe fills up while the child waits for the other to be read.
RunResult exchange(StandardPipes& pipes, const std::string& input) {
    // A child that exits before reading all its input must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    RunResult result;
    std::size_t written = 0;
    if (input.empty()) closeIfOpen(pipes.in.write);
    while (pipes.out.read >= 0 || pipes.err.read >= 0 || pipes.in.write >= 0) {
        // poll ignores negative descriptors, so ends already closed drop out.
        pollfd fds[3] = {{pipes.out.read, POLLIN, 0}, {pipes.err.read, POLLIN, 0}, {pipes.in.write, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        readReady(pipes.out.read, fds[0].revents, result.out);
        readReady(pipes.err.read, fds[1].revents, result.err);
        if (pipes.in.write >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(pipes.in.write, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put <= 0 || written == input.size()) closeIfOpen(pipes.in.write);
        }
    }
    return result;
}

}  // namespace

ScopedEnv::ScopedEnv(const EnvValues& values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnv::~ScopedEnv() { restore(); }

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves a value. For "before", then unset, then "second", the saved
    // value stays "before"; a variable that did not exist is saved as std::nullopt and unset again
    // later.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    applyEnv(name, value);
}

void ScopedEnv::restore() {
    for (const auto& [name, value] : saved_) applyEnv(name, value);
    // Emptying the map makes the destructor's restore do nothing, and lets a later set save the
    // current value afresh.
    saved_.clear();
}

Sandbox::Sandbox() : root_(makeRoot()) {
    // home() and tmp() are built from root_, which the initializer has already filled.
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor; the
    // error is dropped.
    std::filesystem::remove_all(root_, ec);
}

std::map<std::string, std::string> Sandbox::env(const std::map<std::string, std::string>& extra) const {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env{
        {"HOME", home()},
        {"TMPDIR", tmp()},
        {"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"KESTROVA_DISABLE_UPDATE_CHECK", "1"},
    };
    // Assigned last, so an extra entry replaces a default of the same name.
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

void Sandbox::writeFile(const std::string& relative, const std::string& content, int mode) const {
    const std::filesystem::path p = path(relative);
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) {
        ADD_FAILURE() << "mkdir " << p.parent_path().string() << ": " << ec.message();
        return;
    }
    std::ofstream out(p, std::ios::binary);
    out << content;
    // Closing flushes the buffer, so the check below also catches write errors that appear only
    // then.
    out.close();
    if (!out) {
        ADD_FAILURE() << "write " << p.string() << " failed";
        return;
    }
    // An explicit chmod gives the exact mode, unaffected by the umask, also when the file already
    // existed.
    if (::chmod(p.c_str(), static_cast<mode_t>(mode)) != 0) {
        ADD_FAILURE() << "chmod " << p.string() << ": " << systemErrorText(errno);
    }
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& input) {
    const std::string programPath = resolveInEnv(program, env);
    StandardPipes pipes;
    std::vector<std::string> commandLine{program};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    const pid_t pid = spawnOnPipes(programPath, commandLine, env, pipes);
    RunResult result = exchange(pipes, input);
    result.status = waitForExit(pid);
    return result;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string cliPath() { return KESTROVA_CLI_PATH; }

RunResult runCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& input) {
    return run(cliPath(), args, env, input);
}

std::string readFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        ADD_FAILURE() << "open " << path << ": " << systemErrorText(errno);
        return "";
    }
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return content;
        } else if (errno != EINTR) {
            ADD_FAILURE() << "read " << path << ": " << systemErrorText(errno);
            return "";
        }
    }
}

}  // namespace kestrova::testkit
