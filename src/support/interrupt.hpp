#pragma once

#include <csignal>
#include <sys/types.h>

namespace kestrova {

// While a scope is alive, SIGINT and SIGTERM do not end this process: the first one is recorded,
// and every one is passed on to each child the process runner is waiting for at that moment. A
// run started after a signal was recorded fails at once. When the scope ends, the previous
// dispositions come back and the recorded signal stays readable, so that the owner decides how
// to end. One scope at a time; it must outlive the runs it covers.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // A signal was recorded by the current scope or, after it ended, by the last one. Long
    // operations (transfers, waits) may poll it.
    static bool interrupted();
    // The first recorded signal (SIGINT or SIGTERM); 0 when none.
    static int signalNumber();
    // A scope is alive and has recorded a signal: new runs must not start.
    static bool refusesNewRuns();

private:
    struct sigaction previousInterrupt_;
    struct sigaction previousTerminate_;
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

    // A signal was passed on to the child while it was registered.
    bool passedOn() const;
    // Ends the registration. Call it after the child has ended but before it is reaped, so that a
    // late signal can never reach another process that got the same id.
    void release();

private:
    int slot_ = -1;  // index into the registry of running children; -1 when not registered
};

}  // namespace kestrova
