#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/process.hpp"

// Installing a release of the tool into npm's global prefix without ever leaving the user without
// a working `kestrova-cli`: the release is fetched completely and its binary tried before anything
// installed is touched; npm then installs it from what was fetched, with one install at a time
// per prefix and a TERM it can roll back from when we are stopped; the binary takes the command's
// place only right after npm has put the package in place, and the command is verified.
namespace kestrova::commands {

// How long an install or update may take in all: a stalled download fails within it.
inline constexpr std::chrono::minutes kInstallTimeLimit{3};

// The time an install may still take, shared by its steps.
class TimeBudget {
public:
    TimeBudget(Clock& clock, std::chrono::milliseconds total)
        : clock_(clock), end_(clock.now() + total), total_(total) {}
    // What is left, at least 1 ms: a step that is reached always gets a moment.
    std::chrono::milliseconds left() const;
    std::chrono::milliseconds total() const { return total_; }
    Clock& clock() const { return clock_; }

private:
    Clock& clock_;
    TimePoint end_;
    std::chrono::milliseconds total_;
};

// Runs one step of an install (npm, npx, an installer) within what is left of the budget, its talk
// on our standard error as it comes; a failure names the command line, and says when the time ran
// out or a signal stopped it.
Status runInstallStep(Context& ctx, ProcessSpec spec, const TimeBudget& budget);

// What follows once the tool is installed (its skills, the answer), given the command's path.
using AfterInstall = std::function<Status(const std::string& command)>;

// Installs release `version` into npm's global prefix. First, inside an InterruptScope (a signal
// ends the install; npm, once it installs, gets a TERM it rolls back from): npm's global prefix is asked for
// and locked, waiting for another install within the budget; the release is fetched completely
// into a staging prefix and its binary must print `version`; npm installs it from what was
// fetched, unless the prefix holds it already. Then, with ending signals held back until all of
// it is done (npm has replaced the package; the rest must follow it): the binary takes the
// launcher's place where the package can be written, the command must print `version`, the
// `kestrova-cli` that PATH finds must be that command (a `Warning:` line names npm's bin folder
// when PATH has none), and `afterInstall` runs. Returns the first failure, or afterInstall's.
// Neither part may be entered from inside an InterruptScope, and afterInstall, which runs under a
// TerminationDeferral, must not start another one (no writeFileAtomic there).
Status installRelease(Context& ctx, std::string_view version, const TimeBudget& budget,
                      const AfterInstall& afterInstall);

}  // namespace kestrova::commands
