#pragma once

#include <optional>
#include <string>

#include "catalog/constraints.hpp"
#include "modes/decision.hpp"
#include "modes/override.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::modes {

// What the capability command hands over besides the parameter map.
struct CallFlags {
    ModeOverride mode;       // --local / --cloud
    std::string outputPath;  // --output-path; "" when not given
};

// Decides where one capability call runs (configuration, overrides, credentials, the environment
// cache, probed once when empty), prints a fallback warning on standard error, and hands the call
// to the cloud or the local executor. Every failure before that is returned for the error document.
// The stop of `ctx` (the front end's StoppableCall) ends the call through the executors, at
// whatever step it has reached.
Status Dispatch(Context& ctx, const catalog::CapabilityRuntimeMeta& meta, const Value& params, const CallFlags& flags);

// The decision that Dispatch would take for this call now — the same settings, overrides and
// refusals, and the environment cache as stored — without probing or running anything. When the
// cache was never filled the call would probe the local tools first: nothing, unless the decision
// is the same whatever the probe finds.
Result<std::optional<Decision>> foreseeDecision(Context& ctx, const catalog::CapabilityRuntimeMeta& meta,
                                                const ModeOverride& flags);

}  // namespace kestrova::modes
