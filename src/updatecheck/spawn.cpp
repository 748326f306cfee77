#include "support/platform/platform.hpp"
#include "support/process.hpp"
#include "updatecheck/checker.hpp"

namespace kestrova::updatecheck {

// The refresh runs as a copy of this program in a session of its own with its streams on
// /dev/null, so it outlives this process and never writes to the user's terminal.
void UpdateCheck::spawnRefresh() const {
    auto executable = platform::executablePath();
    if (!executable) return;
    ProcessSpec spec{*executable,
                     {std::string(kRefreshCommand)},
                     ctx_.env.with(kInternalRefreshVariable, "1").entries()};
    static_cast<void>(ctx_.runner.startDetached(spec));
}

}  // namespace kestrova::updatecheck
