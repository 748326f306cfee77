#pragma once

#include "local/plans/plan.hpp"
#include "local/plans/registrations.hpp"

namespace kestrova::local {

// Runs a registered handler on one call. A plan is built and run (MP4, M4A and MOV outputs with
// their index first); the result (an empty one gets ffmpeg's trimmed output as `ffmpeg_output`)
// is enriched with the output's duration and resolution, and an output without decodable media
// fails the call, with the plan's own explanation when it has one. An output whose duration is
// not the length the plan expects fails too, unless the plan names another run to try instead.
// A handler of its own is called as it is.
Result<Value> runHandler(const Handler& handler, const Value& params, CallSupport& call);

}  // namespace kestrova::local
