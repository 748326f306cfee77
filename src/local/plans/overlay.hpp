#pragma once

#include "local/plans/plan.hpp"

namespace kestrova::local {

// An image placed on a video, optionally scaled against it and shown in a time window.
Result<FFmpegPlan> buildAddImageToVideoPlan(const Value& params, CallSupport& call);

}  // namespace kestrova::local
