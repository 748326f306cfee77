#pragma once

#include "local/plans/plan.hpp"

namespace kestrova::local {

// The technical facts of a media file by ffprobe, with its MD5 digest; every key always present.
Result<Value> buildProbeAudioMetadataResult(const Value& params, CallSupport& call);
Result<Value> buildProbeVideoMetadataResult(const Value& params, CallSupport& call);

}  // namespace kestrova::local
