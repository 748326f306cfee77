#include "local/plans/cut_join.hpp"

// Placeholder until the plans of this group land.
namespace kestrova::local {

Result<FFmpegPlan> buildConcatVideoPlan(const Value&, CallSupport&) { return fail("buildConcatVideoPlan is not available yet"); }
Result<FFmpegPlan> buildConcatAudioPlan(const Value&, CallSupport&) { return fail("buildConcatAudioPlan is not available yet"); }
Result<FFmpegPlan> buildTrimVideoPlan(const Value&, CallSupport&) { return fail("buildTrimVideoPlan is not available yet"); }
Result<FFmpegPlan> buildTrimAudioPlan(const Value&, CallSupport&) { return fail("buildTrimAudioPlan is not available yet"); }
Result<FFmpegPlan> buildMuxAudioVideoPlan(const Value&, CallSupport&) { return fail("buildMuxAudioVideoPlan is not available yet"); }
Result<FFmpegPlan> buildExtractAudioPlan(const Value&, CallSupport&) { return fail("buildExtractAudioPlan is not available yet"); }

}  // namespace kestrova::local
