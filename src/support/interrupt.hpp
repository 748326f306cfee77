#pragma once

#include <csignal>
#include <iterator>
#include <string>
#include <sys/types.h>

namespace kestrova {

// While a scope is alive, SIGINT, SIGTERM and SIGHUP (a closed terminal, taken like SIGTERM) do
// not end this process: the first one is recorded, and every one is passed on to each child the
// process runner is waiting for at that moment (SIGHUP as SIGTERM). A run started after a signal
// was recorded fails at once. When the scope ends, the previous dispositions come back and the
// recorded signal stays readable, so that the owner decides how to end. Only one scope may be
// alive at a time (a second one is a programming error and aborts); it must outlive the runs it
// covers.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // A signal was recorded by the current scope or, after it ended, by the last one. Long
    // operations (transfers, waits) may poll it.
    static bool interrupted();
    // The first recorded signal (SIGINT, SIGTERM or SIGHUP); 0 when none.
    static int signalNumber();
    // A scope is alive and has recorded a signal: new runs must not start.
    static bool refusesNewRuns();
    // "interrupted (SIGTERM)": how a call ended by the recorded signal reports it.
    static std::string description();

private:
    struct sigaction previousInterrupt_;
    struct sigaction previousTerminate_;
    struct sigaction previousHangUp_;
};

// The process runner's registration of one running child with the scope, if there is one: while
// registered, the child receives every signal the scope catches, and one recorded before the
// registration is sent to it at once. Without a scope it does nothing; nor when 64 children are
// registered already, far more than the program ever runs at once.
class ForwardedChild {
public:
    explicit ForwardedChild(pid_t pid);
    ~ForwardedChild() { release(); }
    ForwardedChild(const ForwardedChild&) = delete;
    ForwardedChild& operator=(const ForwardedChild&) = delete;

    // Signals caught by the scope reach the child.
    bool registered() const { return slot_ >= 0; }
    // A signal was passed on to the child while it was registered.
    bool passedOn() const;
    // Ends the registration. Call it after the child has ended but before it is reaped, so that a
    // late signal can never reach another process that got the same id.
    void release();

private:
    int slot_ = -1;  // index into the registry of running children; -1 when not registered
};

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT cannot end the process on any thread: a
// signal whose disposition would end it is recorded instead and delivered again once the last
// deferral is gone, when the state it guarded (a temporary file beside its target) is consistent.
// Signals that are caught or ignored keep their disposition. Deferrals of several threads take
// turns.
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
