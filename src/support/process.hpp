#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kestrova {

// One external program run: never through a shell.
struct ProcessSpec {
    std::string program;            // a bare name is looked up in the PATH of `env`
    std::vector<std::string> args;  // without the program name
    // The child's whole environment as NAME=value entries: the invocation's entries or a changed
    // copy of them.
    std::vector<std::string> env;
    // 0: none; otherwise the child is stopped once it has run this long (see terminationGrace).
    std::chrono::milliseconds timeout{0};
    // Receives the output as it is written (standard output and error together, in write order),
    // chunk by chunk, besides the captured `output`. Called on the thread that called run.
    std::function<void(std::string_view)> onOutput = {};
    // The stop of the call the run belongs to: once requested, a run is refused, and a running
    // child receives the token's signal and SIGKILL if that has not ended it in time (2 seconds, or
    // the termination grace).
    StopToken stop = {};
    // Unset: the child is killed (SIGKILL) when this process dies or its time runs out. Set, for
    // programs that roll back on SIGTERM (npm): the child leads its own process group, so that a
    // signal to ours (a terminal's Ctrl-C or hang-up) reaches it only as the stop passes it on; it
    // gets SIGTERM when this process dies (Linux) or its time runs out; and SIGKILL follows only
    // once this grace has passed after that SIGTERM or the stop's signal.
    std::optional<std::chrono::milliseconds> terminationGrace = std::nullopt;
};

// What a finished run gave back. `failure` is set when the program could not be started
// (`exec: "ffmpeg": executable file not found in $PATH`), ended with a non-zero status
// ("exit status 1"), was killed ("signal: killed") or was refused after an interrupt
// ("interrupted"): the texts other programs would show.
struct ProcessOutcome {
    std::string output;  // standard output and standard error together, in write order
    int exitCode = -1;   // -1 when it did not start or was killed by a signal
    std::optional<Error> failure;
    bool timedOut = false;     // stopped because `timeout` ran out
    bool interrupted = false;  // the stop of its call ended it, or refused the run
    bool ok() const { return !failure.has_value(); }
};

// Runs programs; the real one starts processes, tests substitute a scripted fake.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Standard input is /dev/null; waits for the program to end. Callable from several threads
    // at once: the tool prober runs independent probes concurrently on one runner.
    virtual ProcessOutcome run(const ProcessSpec& spec) = 0;
    // The program `name` as run() finds it in `searchPath` (a PATH value); see findInPath.
    virtual std::optional<std::string> lookPath(const std::string& name, std::string_view searchPath) = 0;
    // Starts `spec` detached in a new session with standard streams on /dev/null and does not
    // wait for it (`timeout` and `onOutput` do not apply); the error says why it could not start.
    virtual Status startDetached(const ProcessSpec& spec) = 0;
};

// The runner that starts real processes (fork and exec, one pipe for both output streams). It
// keeps no state between calls, so concurrent runs are independent. A child of run() dies with
// this process however it ends (on Linux), and the stop of its call ends it (see ProcessSpec::stop).
ProcessRunner& systemProcessRunner();

// PATH lookup as a shell would do it, behind the system runner's lookPath: the first executable
// regular file named `name` in an absolute entry of `searchPath` (empty and relative entries are
// skipped); a name with "/" is checked as is.
std::optional<std::string> findInPath(const std::string& name, std::string_view searchPath);

}  // namespace kestrova
