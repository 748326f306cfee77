#pragma once

#include <csignal>
#include <iterator>
#include <memory>
#include <string>

namespace kestrova {

namespace detail {
struct StopState;
}

// The stop of one call, seen by everything the call does: the process runner ends the call's
// children, transfers abort, waits end early, and the call fails the way an interrupt ends it.
// A token made below another (StopSource(parent)) is stopped also when that one is: one caught
// signal stops every call of a server, one cancellation only its own call. Copies share the state.
class StopToken {
public:
    StopToken() = default;  // never stopped

    bool stopRequested() const;
    // Whether anything can stop it; the runner and the waits watch only such tokens.
    bool stoppable() const { return state_ != nullptr; }
    // The caught signal behind the stop (SIGINT, SIGTERM or SIGHUP); 0 for a cancellation or none.
    int signalNumber() const;
    // The signal a stopped call's children receive: the caught one (a hang-up as the termination
    // it stands for), SIGTERM for a cancellation.
    int childSignal() const;
    // How a stopped call reports it: "interrupted (SIGINT)", "interrupted (SIGTERM)",
    // "interrupted (SIGHUP)", or "cancelled".
    std::string description() const;

private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const detail::StopState> state) : state_(std::move(state)) {}
    // The nearest state that was stopped, from this one up; nullptr when none was.
    const detail::StopState* stoppedState() const;

    std::shared_ptr<const detail::StopState> state_;
};

// Where a stop is requested.
class StopSource {
public:
    StopSource();
    // Stopped also whenever `parent` is.
    explicit StopSource(const StopToken& parent);

    StopToken token() const { return StopToken(state_); }
    // A cancellation, or the caught signal `sig`. The first request stays; later ones change
    // nothing. Lock-free, so a signal handler may call it.
    void requestStop(int sig = 0) const;

private:
    friend class InterruptScope;
    std::shared_ptr<detail::StopState> state_;
};

// While a scope is alive, SIGINT, SIGTERM and SIGHUP (a closed terminal, taken like SIGTERM) do
// not end this process: the first one stops the scope's token, which the front end hands to the
// call (the command line) or to every call (the MCP server). When the scope ends, the previous
// dispositions come back. Only one scope may be alive at a time (a second one is a programming
// error and aborts); it must outlive the calls it covers.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // Stopped by the first caught signal.
    StopToken token() const { return stop_.token(); }

private:
    StopSource stop_;
    struct sigaction previousInterrupt_;
    struct sigaction previousTerminate_;
    struct sigaction previousHangUp_;
};

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT cannot end the process on any thread: a
// signal whose disposition would end it is recorded instead and delivered again once the last
// deferral is gone, when the state it guarded (a temporary file beside its target) is consistent.
// Signals that are caught or ignored keep their disposition. Deferrals of several threads take
// turns; one thread may nest them, and the signals come once the outermost is gone.
class TerminationDeferral {
public:
    TerminationDeferral();
    ~TerminationDeferral();
    TerminationDeferral(const TerminationDeferral&) = delete;
    TerminationDeferral& operator=(const TerminationDeferral&) = delete;

private:
    static constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous_[std::size(kDeferred)];
    bool replaced_[std::size(kDeferred)] = {};
};

}  // namespace kestrova
