#pragma once

#include "local/plans/plan.hpp"
#include "local/plans/registrations.hpp"

namespace kestrova::local {

// Runs a registered handler on one call. A plan is built, its arguments checked against the
// ffmpeg whitelist before anything runs, and run; the result (an empty one gets ffmpeg's trimmed
// output as `ffmpeg_output`) is enriched with the output's duration and resolution. A handler
// of its own is called as it is.
Result<Value> runHandler(const Handler& handler, const Value& params, CallSupport& call);

}  // namespace kestrova::local
