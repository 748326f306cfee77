#include "local/plans/fetch_file.hpp"

// Placeholder until the plans of this group land.
namespace kestrova::local {

Result<Value> fetchFileHandler(const Value&, CallSupport&) { return fail("fetchFileHandler is not available yet"); }

}  // namespace kestrova::local
