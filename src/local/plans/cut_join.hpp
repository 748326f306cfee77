#pragma once

#include "local/plans/plan.hpp"

namespace kestrova::local {

// Cut and join: video is copied, audio copied or re-encoded; no filters.
Result<FFmpegPlan> buildConcatVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildConcatAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildTrimVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildTrimAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildMuxAudioVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildExtractAudioPlan(const Value& params, CallSupport& call);

}  // namespace kestrova::local
