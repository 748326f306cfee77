#include "local/plans/filters.hpp"

// Placeholder until the plans of this group land.
namespace kestrova::local {

Result<FFmpegPlan> buildFadeVideoAudioPlan(const Value&, CallSupport&) { return fail("buildFadeVideoAudioPlan is not available yet"); }
Result<FFmpegPlan> buildAdjustVideoVolumePlan(const Value&, CallSupport&) { return fail("buildAdjustVideoVolumePlan is not available yet"); }
Result<FFmpegPlan> buildFadeAudioPlan(const Value&, CallSupport&) { return fail("buildFadeAudioPlan is not available yet"); }
Result<FFmpegPlan> buildAdjustAudioSpeedPlan(const Value&, CallSupport&) { return fail("buildAdjustAudioSpeedPlan is not available yet"); }
Result<FFmpegPlan> buildMixAudioPlan(const Value&, CallSupport&) { return fail("buildMixAudioPlan is not available yet"); }
Result<FFmpegPlan> buildFlipVideoPlan(const Value&, CallSupport&) { return fail("buildFlipVideoPlan is not available yet"); }
Result<FFmpegPlan> buildAdjustVideoSpeedPlan(const Value&, CallSupport&) { return fail("buildAdjustVideoSpeedPlan is not available yet"); }
Result<Value> buildMatteGreenscreenVideoResult(const Value&, CallSupport&) { return fail("buildMatteGreenscreenVideoResult is not available yet"); }

}  // namespace kestrova::local
