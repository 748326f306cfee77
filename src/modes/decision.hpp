#pragma once

#include <string>

#include "catalog/constraints.hpp"
#include "config/config.hpp"
#include "config/env_cache.hpp"
#include "support/error.hpp"

namespace kestrova::modes {

// Where one call runs, and the fallback notice to print before it runs.
struct Decision {
    std::string Mode;     // "local" or "cloud"
    std::string Warning;  // empty, or printed as "Warning: <text>" on standard error
};

inline constexpr std::string_view kLocal = "local";
inline constexpr std::string_view kCloud = "cloud";

// The detail of a refusal that a configured API key would have avoided: with one, the call runs
// in the cloud.
struct MissingCloudKey : ErrorDetail {};

// The decision table: the capability (after the runtime constraints), the effective mode of
// `resolved`, whether an API key is configured and the local readiness by `cache`. A side that
// cannot serve falls back to the other with a warning, or the call fails saying why.
Result<Decision> resolveDecision(const catalog::CapabilityRuntimeMeta& meta, const config::ResolvedConfig& resolved,
                                 const config::EnvCache& cache);

}  // namespace kestrova::modes
