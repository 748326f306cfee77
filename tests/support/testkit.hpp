#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::testkit {

// The result of running a program with separate output streams.
struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 when killed by a signal
};

// A private sandbox for one test: a temporary folder holding home/ and tmp/, removed at the end.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    std::string tmp() const { return root_ + "/tmp"; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // The environment of a user in this sandbox: HOME, TMPDIR, PATH (the system's unless
    // overridden), LANG=C.UTF-8, the update check off; `extra` entries are added or replace.
    std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const;

    void writeFile(const std::string& relative, const std::string& content, int mode = 0644) const;

private:
    std::string root_;
};

// Variable name -> value; std::nullopt unsets the variable.
using EnvValues = std::map<std::string, std::optional<std::string>>;

// Sets or unsets variables of this process's environment and puts every one it touched back as
// it was before the first change, when restored or at the latest when the guard goes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    explicit ScopedEnv(const EnvValues& values);
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);
    void restore();

private:
    EnvValues saved_;  // the value each touched variable had before this guard changed it
};

// Runs `program` with `args` and exactly the environment `env` (a bare name is looked up in
// env's PATH), feeding `input` to its standard input.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& input = "");

// Waits for a started process; its exit status, or -1 when a signal ended it.
int waitForExit(pid_t pid);

// Runs the built kestrova-cli.
RunResult runCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& input = "");

std::string cliPath();
// The file's content; a file that cannot be read fails the test and gives "".
std::string readFile(const std::string& path);

}  // namespace kestrova::testkit
