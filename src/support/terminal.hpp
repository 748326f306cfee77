#pragma once

#include <array>

#include <signal.h>
#include <termios.h>

namespace kestrova {

// Turns echo off on a terminal for as long as it lives, so that a secret typed at a prompt is
// not shown. Does nothing for a descriptor that is not a terminal (or -1). While echo is off, an
// interrupt, termination, hang-up or quit signal puts the terminal back before the process dies
// of it, and a continue signal turns echo off again (the shell turns it on when the job stops).
// One prompt at a time: only one instance may be active.
class TerminalEchoOff {
public:
    explicit TerminalEchoOff(int fd);
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

    // Whether echo was really turned off (the caller then writes the line feed the user typed).
    bool active() const { return active_; }

private:
    static constexpr std::array<int, 4> kWatchedSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    void restoreSignalHandlers();
    void restoreContinueHandler();

    int fd_;
    bool active_ = false;
    termios saved_{};
    std::array<struct sigaction, kWatchedSignals.size()> previousHandlers_{};
    std::array<bool, kWatchedSignals.size()> handled_{};  // which signals got our handler
    struct sigaction previousContinueHandler_{};
    bool continueHandled_ = false;
};

}  // namespace kestrova
