#pragma once

#include <string>
#include <string_view>

#include "catalog/constraints.hpp"
#include "config/env_cache.hpp"

namespace kestrova::modes {

// Whether this machine can run a capability locally, by the cached probe results alone.
struct Readiness {
    bool ready = false;
    std::string reason;  // why not, in the words users and agents see; empty when ready
};

// The capability must have a local side and a registered handler, and every local dependency the
// catalog lists must be on the allow-list and recorded as available in `cache`. Starts no process.
Readiness evaluateLocalReadiness(const catalog::CapabilityRuntimeMeta& meta, const config::EnvCache& cache);

// What a user missing the dependency `name` should do; "" for zlib and any name without a hint.
std::string_view localDependencyInstallHint(std::string_view name);

}  // namespace kestrova::modes
