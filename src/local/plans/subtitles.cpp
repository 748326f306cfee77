#include "local/plans/subtitles.hpp"

// Placeholder until the plans of this group land.
namespace kestrova::local {

Result<FFmpegPlan> buildAddSubtitleToVideoPlan(const Value&, CallSupport&) { return fail("buildAddSubtitleToVideoPlan is not available yet"); }

}  // namespace kestrova::local
