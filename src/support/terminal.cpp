#include "support/terminal.hpp"

#include <unistd.h>

namespace kestrova {

namespace {

// What the signal handler puts back. A handler can reach only static data, and one prompt reads
// a secret at a time, so one slot serves; it is filled before the handlers go in.
struct EchoRestore {
    int fd = -1;
    termios settings{};
};
EchoRestore echoRestore;

extern "C" void restoreTerminalAndDie(int signal) {
    tcsetattr(echoRestore.fd, TCSANOW, &echoRestore.settings);  // async-signal-safe
    // The action was reset to the default on entry and the signal is not blocked: this ends the
    // process as the signal would have.
    raise(signal);
}

}  // namespace

TerminalEchoOff::TerminalEchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || isatty(fd_) != 1 || tcgetattr(fd_, &saved_) != 0) return;
    echoRestore = {fd_, saved_};
    struct sigaction action{};
    action.sa_handler = restoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) {
        if (sigaction(kWatchedSignals[i], nullptr, &previousHandlers_[i]) != 0) continue;
        // A signal the process was told to ignore (nohup) stays ignored.
        if (previousHandlers_[i].sa_handler == SIG_IGN) continue;
        handled_[i] = sigaction(kWatchedSignals[i], &action, nullptr) == 0;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Line editing stays on, so the answer is still read as one line.
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    if (!active_) restoreSignalHandlers();
}

TerminalEchoOff::~TerminalEchoOff() {
    if (!active_) return;
    // Settings first: a signal that comes before the handlers are back still finds them right.
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    restoreSignalHandlers();
}

void TerminalEchoOff::restoreSignalHandlers() {
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) {
        if (handled_[i]) sigaction(kWatchedSignals[i], &previousHandlers_[i], nullptr);
        handled_[i] = false;
    }
}

}  // namespace kestrova
