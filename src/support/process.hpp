#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kestrova {

// One external program run: never through a shell.
struct ProcessSpec {
    std::string program;                 // looked up in this process's PATH when it has no "/"
    std::vector<std::string> args;       // without the program name
    // The child's whole environment as NAME=value entries; absent means this process's own.
    std::optional<std::vector<std::string>> env;
};

// What a finished run gave back. `failure` is set when the program could not be started
// (`exec: "ffmpeg": executable file not found in $PATH`), ended with a non-zero status
// ("exit status 1") or was killed ("signal: killed"): the texts other programs would show.
struct ProcessOutcome {
    std::string output;  // standard output and standard error together, in write order
    int exitCode = -1;   // -1 when it did not start or was killed by a signal
    std::optional<Error> failure;
    bool ok() const { return !failure.has_value(); }
};

// Runs programs; the real one starts processes, tests substitute a recording fake.
// `run` must be callable from several threads at once: the tool prober runs independent
// probes concurrently on one runner.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Standard input is /dev/null; waits for the program to end.
    virtual ProcessOutcome run(const ProcessSpec& spec) = 0;
};

// The runner that starts real processes (posix_spawn, one pipe for both output streams); it
// keeps no state between calls, so concurrent runs are independent.
ProcessRunner& systemProcessRunner();

// Starts `spec` detached in a new session with standard streams on /dev/null and does not
// wait for it; the error says why it could not be started.
Status startDetached(const ProcessSpec& spec);

// This process's environment as NAME=value entries, read at the moment of the call.
std::vector<std::string> currentEnviron();

// The environment variable `name` with surrounding white space removed; "" when unset. Every
// setting read from the environment is read this way.
std::string_view trimmedEnv(const std::string& name);

// PATH lookup as a shell would do it: the first executable regular file named `name` in an
// absolute PATH entry (empty and relative entries are skipped); a name with "/" is checked as is.
std::optional<std::string> findInPath(const std::string& name);
// The same lookup in `searchPath` (a PATH value) instead of this process's PATH.
std::optional<std::string> findInPath(const std::string& name, std::string_view searchPath);

// The absolute path of the running executable.
Result<std::string> currentExecutable();

}  // namespace kestrova
