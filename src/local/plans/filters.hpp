#pragma once

#include <string>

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

// The afade parts for a fade-in and a fade-out (seconds; 0 leaves a part out) on media of
// `duration` seconds. A fade-out longer than the media spans all of it, so the sound still ends
// in silence.
std::string audioFadeFilter(double fadeIn, double fadeOut, double duration);

// atempo instances whose factors multiply to `speed`, each within the 0.5 to 2 of the filter.
std::string atempoChain(double speed);

}  // namespace kestrova::local
