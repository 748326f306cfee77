#pragma once

#include <termios.h>

namespace kestrova {

// Turns echo off on a terminal for as long as it lives, so that a secret typed at a prompt is
// not shown. Does nothing for a descriptor that is not a terminal (or -1).
class TerminalEchoOff {
public:
    explicit TerminalEchoOff(int fd);
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

    // Whether echo was really turned off (the caller then writes the line feed the user typed).
    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
    termios saved_{};
};

}  // namespace kestrova
