#pragma once

#include "local/plans/plan.hpp"

namespace kestrova::local {

// Filters on the sound or the picture, and green-screen matting (a handler of its own).
Result<FFmpegPlan> buildFadeVideoAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildAdjustVideoVolumePlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildFadeAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildAdjustAudioSpeedPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildMixAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildFlipVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildAdjustVideoSpeedPlan(const Value& params, CallSupport& call);
Result<Value> buildMatteGreenscreenVideoResult(const Value& params, CallSupport& call);

}  // namespace kestrova::local
