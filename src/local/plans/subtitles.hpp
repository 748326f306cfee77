#pragma once

#include "local/plans/plan.hpp"

namespace kestrova::local {

// Subtitles burned into a video, from a subtitle file or from timed cues.
Result<FFmpegPlan> buildAddSubtitleToVideoPlan(const Value& params, CallSupport& call);

}  // namespace kestrova::local
