#include "support/terminal.hpp"

#include <unistd.h>

namespace kestrova {

TerminalEchoOff::TerminalEchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || isatty(fd_) != 1 || tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Line editing stays on, so the answer is still read as one line.
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
}

TerminalEchoOff::~TerminalEchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
}

}  // namespace kestrova
