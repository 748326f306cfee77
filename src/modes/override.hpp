#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova::modes {

// The per-call mode flags of the running command.
struct ModeOverride {
    bool local = false;  // --local
    bool cloud = false;  // --cloud
};

// The mode the flags force for this one call: local-first for --local (which wins where no
// conflict can be reported), cloud-first for --cloud, none without either.
std::optional<std::string_view> forcedMode(const ModeOverride& flags);

// The effective mode of a call: the forced one over the configured one; both flags together are
// the error "`--local` 与 `--cloud` 不能同时使用". The configuration file is never touched.
Result<std::string> resolveCommandModeOverride(const ModeOverride& flags, std::string_view configured);

}  // namespace kestrova::modes
