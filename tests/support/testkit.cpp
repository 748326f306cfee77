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
    fd = -1;
}

// The program's path as a shell with exactly `env` would find it.
std::string resolveInEnv(const std::string& program, const std::map<std::string, std::string>& env) {
    const auto path = env.find("PATH");
    const auto found = findInPath(program, path == env.end() ? "" : path->second);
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

}  // namespace

ScopedEnv::ScopedEnv(const EnvValues& values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnv::~ScopedEnv() { restore(); }

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    applyEnv(name, value);
}

void ScopedEnv::restore() {
    for (const auto& [name, value] : saved_) applyEnv(name, value);
    saved_.clear();
}

Sandbox::Sandbox() : root_(makeRoot()) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
}

Sandbox::~Sandbox() {
    std::error_code ec;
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
    out.close();
    if (!out) {
        ADD_FAILURE() << "write " << p.string() << " failed";
        return;
    }
    if (::chmod(p.c_str(), static_cast<mode_t>(mode)) != 0) {
        ADD_FAILURE() << "chmod " << p.string() << ": " << systemErrorText(errno);
    }
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& input) {
    const std::string programPath = resolveInEnv(program, env);
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (auto& pipe : pipes) {
        if (pipe2(pipe, O_CLOEXEC) != 0) {
            const std::string reason = systemErrorText(errno);
            for (auto& opened : pipes) {
                closeIfOpen(opened[0]);
                closeIfOpen(opened[1]);
            }
            throw std::runtime_error("pipe: " + reason);
        }
    }
    int(&inPipe)[2] = pipes[0];
    int(&outPipe)[2] = pipes[1];
    int(&errPipe)[2] = pipes[2];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Nothing of the test process but the three streams reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    closeIfOpen(inPipe[0]);
    closeIfOpen(outPipe[1]);
    closeIfOpen(errPipe[1]);
    if (rc != 0) {
        closeIfOpen(inPipe[1]);
        closeIfOpen(outPipe[0]);
        closeIfOpen(errPipe[0]);
        throw std::runtime_error("spawn " + programPath + ": " + systemErrorText(rc));
    }

    // Feed input and drain both outputs together so that no pipe fills up.
    signal(SIGPIPE, SIG_IGN);
    RunResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    int open = 2;
    char buf[65536];
    while (open > 0 || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        fds[n++] = {outPipe[0], POLLIN, 0};
        fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
            } else {
                ::close(fds[i].fd);
                (i == 0 ? outPipe[0] : errPipe[0]) = -1;
                --open;
            }
        }
        if (inFd >= 0 && n == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put <= 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        // poll ignores negative descriptors, so closed outputs simply drop out.
    }
    // A failed poll leaves the loop with descriptors still open.
    closeIfOpen(outPipe[0]);
    closeIfOpen(errPipe[0]);
    closeIfOpen(inFd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
