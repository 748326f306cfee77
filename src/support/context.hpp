#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/interrupt.hpp"
#include "support/timefmt.hpp"

namespace kestrova {

class ProcessRunner;
namespace http {
class Client;
}

// The streams of one invocation. Commands never touch std::cout/std::cerr: the program entry
// builds these, and everything below reaches them through the invocation context.
struct IOStreams {
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    int inFd = -1;  // the descriptor behind `in` when there is one (to control a terminal)
    bool inIsTerminal = false;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    int errFd = -1;  // the descriptor behind `err` when there is one (to ask a terminal's width)
    int outFd = -1;  // the descriptor behind `out` when there is one (for a writer of its own)
};

// The environment of the invocation, read once when the program starts: every setting, every
// child process and every path lookup sees the same values for the whole run.
class Environment {
public:
    Environment() = default;
    // NAME=value entries; an entry without "=" is kept for children but names no variable, and
    // of two entries with one name the later one wins.
    explicit Environment(std::vector<std::string> entries);

    // The entries as given, in order: the environment children receive.
    const std::vector<std::string>& entries() const { return entries_; }
    // Variables by name, case-sensitive.
    const std::map<std::string, std::string, std::less<>>& variables() const { return variables_; }

    // The value of `name`; std::nullopt when unset.
    std::optional<std::string_view> lookup(std::string_view name) const;
    // The value of `name`, "" when unset.
    std::string_view get(std::string_view name) const;
    // The value of `name` without surrounding white space, "" when unset: how every setting is read.
    std::string_view trimmed(std::string_view name) const;

    // A copy with `name` set to `value`: an existing entry of that name is replaced in place,
    // otherwise the entry is appended as the last one.
    Environment with(std::string_view name, std::string_view value) const;

    // The folder for temporary files: TMPDIR when set and not empty, else /tmp.
    std::string tempDir() const;

private:
    std::vector<std::string> entries_;
    std::map<std::string, std::string, std::less<>> variables_;
};

// Wall-clock time and waiting, so that tests control both.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// Waits `duration` on `clock`; a stop of `stop` ends the wait within a tenth of a second. False
// when it was ended so. A token that cannot stop waits in one piece.
bool sleepUnlessStopped(Clock& clock, std::chrono::nanoseconds duration, const StopToken& stop);

// Adds the `_notice` member to a capability document before it is written.
using NoticeHook = std::function<void(nlohmann::json& document)>;

// How far one step of a call has come (an ffmpeg run, a transfer, the polling of a task), for a
// front end that reports it other than on a terminal: `done` of `total` in the step's own units
// (seconds, bytes, attempts; `total` 0 while unknown), and the line a terminal would show.
struct ProgressReport {
    double done = 0;
    double total = 0;
    std::string_view text;
};
using ProgressHook = std::function<void(const ProgressReport&)>;

// Everything an invocation takes from the outside world, built once by the program entry and
// handed down: commands, dispatch and the executors take what they need from it.
struct Context {
    IOStreams streams;
    Environment env;
    ProcessRunner& runner;
    http::Client& http;
    Clock& clock;
    // Set by the root command for the update check; every document writer made from the context
    // applies it, so no document can miss a notice.
    NoticeHook notices = {};
    // The stop of the call this context serves (see StoppableCall); never stopped outside one.
    StopToken stop = {};
    // Where the progress of the call's steps goes besides a terminal's progress line; none by default.
    ProgressHook progress = {};
};

// The context of this process: its standard streams, its environment, the real process runner,
// HTTP client and clock. Built by the program entry only; it lives until the process ends.
Context& processContext();

}  // namespace kestrova
