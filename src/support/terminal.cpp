#include "support/terminal.hpp"

#include <cerrno>
#include <unistd.h>

namespace kestrova {

namespace {

// What the signal handlers put back. A handler can reach only static data, and one prompt reads
// a secret at a time, so one slot serves; it is filled before the handlers go in.
struct EchoRestore {
    int fd = -1;
    termios settings{};  // as found, for a signal that ends the process
    termios quiet{};     // echo off, for a continue signal
};
EchoRestore echoRestore;

extern "C" void restoreTerminalAndDie(int signal) {
    tcsetattr(echoRestore.fd, TCSANOW, &echoRestore.settings);  // async-signal-safe
    // The action was reset to the default on entry and the signal is not blocked: this ends the
    // process as the signal would have.
    raise(signal);
}

extern "C" void turnEchoOffAgain(int) {
    const int savedErrno = errno;  // the interrupted code may be about to look at it
    // TCSANOW: what the user types after resuming is kept, not flushed.
    tcsetattr(echoRestore.fd, TCSANOW, &echoRestore.quiet);  // async-signal-safe
    errno = savedErrno;
}

}  // namespace

TerminalEchoOff::TerminalEchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || isatty(fd_) != 1 || tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Line editing stays on, so the answer is still read as one line.
    echoRestore = {fd_, saved_, quiet};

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
    struct sigaction onContinue{};
    onContinue.sa_handler = turnEchoOffAgain;
    sigemptyset(&onContinue.sa_mask);
    onContinue.sa_flags = SA_RESTART;  // the prompt's read goes on after the handler
    continueHandled_ = sigaction(SIGCONT, &onContinue, &previousContinueHandler_) == 0;

    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    if (!active_) {
        restoreContinueHandler();
        restoreSignalHandlers();
    }
}

TerminalEchoOff::~TerminalEchoOff() {
    if (!active_) return;
    // The continue handler goes first, so that it cannot turn echo off after it is back; then the
    // settings, so that a signal that comes before the other handlers are back finds them right.
    restoreContinueHandler();
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    restoreSignalHandlers();
}

void TerminalEchoOff::restoreSignalHandlers() {
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) {
        if (handled_[i]) sigaction(kWatchedSignals[i], &previousHandlers_[i], nullptr);
        handled_[i] = false;
    }
}

void TerminalEchoOff::restoreContinueHandler() {
    if (continueHandled_) sigaction(SIGCONT, &previousContinueHandler_, nullptr);
    continueHandled_ = false;
}

}  // namespace kestrova
