#include "local/plans/overlay.hpp"

// Placeholder until the plans of this group land.
namespace kestrova::local {

Result<FFmpegPlan> buildAddImageToVideoPlan(const Value&, CallSupport&) { return fail("buildAddImageToVideoPlan is not available yet"); }

}  // namespace kestrova::local
