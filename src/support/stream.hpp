#pragma once

#include <iosfwd>
#include <string_view>

#include "support/error.hpp"

namespace kestrova {

// Writes text to one of the invocation's streams and flushes it; a failed write comes back as
// the error ("write failed: <reason>"), never silently.
Status writeText(std::ostream& out, std::string_view text);

}  // namespace kestrova
