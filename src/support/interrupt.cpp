#include "support/interrupt.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace kestrova {

namespace {

// The one piece of global mutable state of the program: a signal handler can reach nothing else.
// Lock-free atomics rather than volatile sig_atomic_t, because the handler may run on any thread
// while runner threads register children; lock-free atomic operations are async-signal-safe.
constexpr std::size_t kMaxForwardedChildren = 64;  // far above the few probes that run at once
std::array<std::atomic<pid_t>, kMaxForwardedChildren> gChildren{};
std::atomic<int> gSignal{0};
std::atomic<bool> gScopeAlive{false};
// The signals a deferral has held back, one bit each.
std::atomic<unsigned long> gDeferredSignals{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free);

// Dispositions are process-wide: a scope and a deferral changing them at once would restore
// each other's.
std::mutex& dispositionsMutex() {
    static std::mutex mutex;
    return mutex;
}

void passOn(int sig) {
    const int savedErrno = errno;
    int none = 0;
    gSignal.compare_exchange_strong(none, sig);
    // A hang-up reaches the children as the termination it stands for.
    const int forwarded = sig == SIGHUP ? SIGTERM : sig;
    for (const auto& child : gChildren) {
        const pid_t pid = child.load();
        if (pid > 0) ::kill(pid, forwarded);
    }
    errno = savedErrno;
}

void holdBack(int sig) { gDeferredSignals.fetch_or(1UL << sig); }

void install(int sig, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int masked : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, masked);
    // Restarted calls: code outside the runner (terminal reads, transfers) is not disturbed.
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, &previous);
}

[[noreturn]] void misuse(const char* what) {
    std::fputs(what, stderr);
    std::abort();
}

}  // namespace

InterruptScope::InterruptScope() {
    const std::lock_guard lock(dispositionsMutex());
    if (gScopeAlive.exchange(true)) misuse("kestrova-cli: internal error: a second InterruptScope\n");
    gSignal.store(0);
    install(SIGINT, passOn, previousInterrupt_);
    install(SIGTERM, passOn, previousTerminate_);
    install(SIGHUP, passOn, previousHangUp_);
}

InterruptScope::~InterruptScope() {
    const std::lock_guard lock(dispositionsMutex());
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGTERM, &previousTerminate_, nullptr);
    ::sigaction(SIGHUP, &previousHangUp_, nullptr);
    gScopeAlive.store(false);
}

bool InterruptScope::interrupted() { return gSignal.load() != 0; }

int InterruptScope::signalNumber() { return gSignal.load(); }

bool InterruptScope::refusesNewRuns() { return gScopeAlive.load() && interrupted(); }

std::string InterruptScope::description() {
    switch (signalNumber()) {
        case SIGINT: return "interrupted (SIGINT)";
        case SIGHUP: return "interrupted (SIGHUP)";
        default: return "interrupted (SIGTERM)";
    }
}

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
    if (slot_ >= 0 && InterruptScope::interrupted()) {
        ::kill(pid, InterruptScope::signalNumber() == SIGHUP ? SIGTERM : InterruptScope::signalNumber());
    }
}

bool ForwardedChild::passedOn() const { return slot_ >= 0 && InterruptScope::interrupted(); }

void ForwardedChild::release() {
    if (slot_ < 0) return;
    gChildren[static_cast<std::size_t>(slot_)].store(0);
    slot_ = -1;
}

TerminationDeferral::TerminationDeferral() {
    dispositionsMutex().lock();
    for (std::size_t i = 0; i < std::size(kDeferred); ++i) {
        struct sigaction current{};
        ::sigaction(kDeferred[i], nullptr, &current);
        const bool ends = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
        if (ends) install(kDeferred[i], holdBack, previous_[i]);
        replaced_[i] = ends;
    }
}

TerminationDeferral::~TerminationDeferral() {
    for (std::size_t i = 0; i < std::size(kDeferred); ++i) {
        if (replaced_[i]) ::sigaction(kDeferred[i], &previous_[i], nullptr);
    }
    const unsigned long held = gDeferredSignals.exchange(0);
    dispositionsMutex().unlock();
    for (const int sig : kDeferred) {
        if ((held & (1UL << sig)) != 0) ::kill(::getpid(), sig);
    }
}

}  // namespace kestrova
