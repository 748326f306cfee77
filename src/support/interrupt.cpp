#include "support/interrupt.hpp"

#include <array>
#include <atomic>
#include <cerrno>

namespace kestrova {

namespace {

// The one piece of global mutable state of the program: a signal handler can reach nothing else.
// Lock-free atomics rather than volatile sig_atomic_t, because the handler may run on any thread
// while runner threads register children; lock-free atomic operations are async-signal-safe.
constexpr std::size_t kMaxForwardedChildren = 64;  // far above the few probes that run at once
std::array<std::atomic<pid_t>, kMaxForwardedChildren> gChildren{};
std::atomic<int> gSignal{0};
std::atomic<bool> gScopeAlive{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void passOn(int sig) {
    const int savedErrno = errno;
    int none = 0;
    gSignal.compare_exchange_strong(none, sig);
    for (const auto& child : gChildren) {
        const pid_t pid = child.load();
        if (pid > 0) ::kill(pid, sig);
    }
    errno = savedErrno;
}

void install(int sig, struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = passOn;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Restarted calls: code outside the runner (terminal reads, transfers) is not disturbed.
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, &previous);
}

}  // namespace

InterruptScope::InterruptScope() {
    gSignal.store(0);
    gScopeAlive.store(true);
    install(SIGINT, previousInterrupt_);
    install(SIGTERM, previousTerminate_);
}

InterruptScope::~InterruptScope() {
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGTERM, &previousTerminate_, nullptr);
    gScopeAlive.store(false);
}

bool InterruptScope::interrupted() { return gSignal.load() != 0; }

int InterruptScope::signalNumber() { return gSignal.load(); }

bool InterruptScope::refusesNewRuns() { return gScopeAlive.load() && interrupted(); }

ForwardedChild::ForwardedChild(pid_t pid) {
    if (!gScopeAlive.load()) return;
    for (std::size_t i = 0; i < gChildren.size(); ++i) {
        pid_t free = 0;
        if (gChildren[i].compare_exchange_strong(free, pid)) {
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // A signal that came between the caller's last check and the registration missed the child.
    if (slot_ >= 0 && InterruptScope::interrupted()) ::kill(pid, InterruptScope::signalNumber());
}

bool ForwardedChild::passedOn() const { return slot_ >= 0 && InterruptScope::interrupted(); }

void ForwardedChild::release() {
    if (slot_ < 0) return;
    gChildren[static_cast<std::size_t>(slot_)].store(0);
    slot_ = -1;
}

}  // namespace kestrova
