#include "support/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace kestrova {

namespace detail {

// 0 while running; the caught signal, or kCancelled, once stopped.
struct StopState {
    static constexpr int kCancelled = -1;
    std::atomic<int> reason{0};
    std::shared_ptr<const StopState> parent;
};

}  // namespace detail

namespace {

using detail::StopState;

// The global mutable state of the program, because a signal handler can reach nothing else: the
// stop of the live interrupt scope, and the signals a deferral holds back. Lock-free atomics,
// whose operations are async-signal-safe, because the handler may run on any thread.
std::atomic<StopState*> gScopeStop{nullptr};
std::atomic<unsigned long> gDeferredSignals{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<StopState*>::is_always_lock_free &&
              std::atomic<unsigned long>::is_always_lock_free);

// Dispositions are process-wide: a scope and a deferral changing them at once would restore each
// other's. Recursive, because a deferral may be made while the same thread holds one (a file written
// atomically inside a longer step that defers); only the outermost one changes the dispositions.
std::recursive_mutex& dispositionsMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void requestOn(StopState& state, int reason) {
    int running = 0;
    state.reason.compare_exchange_strong(running, reason);
}

void stopScope(int sig) {
    const int savedErrno = errno;
    if (StopState* stop = gScopeStop.load()) requestOn(*stop, sig);
    errno = savedErrno;
}

void holdBack(int sig) { gDeferredSignals.fetch_or(1UL << sig); }

void install(int sig, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int masked : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, masked);
    // Restarted calls: code that does not watch the stop (terminal reads, transfers) is not disturbed.
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, &previous);
}

[[noreturn]] void misuse(const char* what) {
    std::fputs(what, stderr);
    std::abort();
}

}  // namespace

bool StopToken::stopRequested() const { return stoppedState() != nullptr; }

const StopState* StopToken::stoppedState() const {
    for (const StopState* state = state_.get(); state != nullptr; state = state->parent.get()) {
        if (state->reason.load() != 0) return state;
    }
    return nullptr;
}

int StopToken::signalNumber() const {
    const StopState* stopped = stoppedState();
    return stopped != nullptr && stopped->reason.load() > 0 ? stopped->reason.load() : 0;
}

int StopToken::childSignal() const {
    const int sig = signalNumber();
    return sig == SIGINT ? SIGINT : SIGTERM;
}

std::string StopToken::description() const {
    switch (signalNumber()) {
        case SIGINT: return "interrupted (SIGINT)";
        case SIGHUP: return "interrupted (SIGHUP)";
        case SIGTERM: return "interrupted (SIGTERM)";
        default: return "cancelled";
    }
}

StopSource::StopSource() : state_(std::make_shared<StopState>()) {}

StopSource::StopSource(const StopToken& parent) : StopSource() { state_->parent = parent.state_; }

void StopSource::requestStop(int sig) const { requestOn(*state_, sig > 0 ? sig : StopState::kCancelled); }

InterruptScope::InterruptScope() {
    const std::lock_guard lock(dispositionsMutex());
    StopState* expected = nullptr;
    if (!gScopeStop.compare_exchange_strong(expected, stop_.state_.get())) {
        misuse("kestrova-cli: internal error: a second InterruptScope\n");
    }
    install(SIGINT, stopScope, previousInterrupt_);
    install(SIGTERM, stopScope, previousTerminate_);
    install(SIGHUP, stopScope, previousHangUp_);
}

InterruptScope::~InterruptScope() {
    const std::lock_guard lock(dispositionsMutex());
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGTERM, &previousTerminate_, nullptr);
    ::sigaction(SIGHUP, &previousHangUp_, nullptr);
    gScopeStop.store(nullptr);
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
