#pragma once

#include "local/plans/plan.hpp"

namespace kestrova::local {

// fetch-file: a remote file saved into the output folder, or a local path confirmed.
Result<Value> fetchFileHandler(const Value& params, CallSupport& call);

}  // namespace kestrova::local
