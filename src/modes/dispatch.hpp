#pragma once

#include <string>

#include "catalog/constraints.hpp"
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

}  // namespace kestrova::modes
