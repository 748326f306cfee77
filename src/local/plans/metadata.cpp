#include "local/plans/metadata.hpp"

// Placeholder until the plans of this group land.
namespace kestrova::local {

Result<Value> buildProbeAudioMetadataResult(const Value&, CallSupport&) { return fail("buildProbeAudioMetadataResult is not available yet"); }
Result<Value> buildProbeVideoMetadataResult(const Value&, CallSupport&) { return fail("buildProbeVideoMetadataResult is not available yet"); }

}  // namespace kestrova::local
