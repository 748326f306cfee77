#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::commands {

// Writes text to a command's stream; a failed write comes back as the error.
Status writeText(std::ostream& out, std::string_view text);

// Writes one capability document (indented, keys sorted, no HTML escaping, one line break at
// the end). Returns only a write error.
Status writeJSON(std::ostream& out, const Value& value);

// Writes the JSON error document of an error that reached a capability command. Returns
// ErrBusinessFailure once the document is written, or the write error.
Status writeCapabilityError(std::ostream& out, const Error& error);

// The classification of an error by the words of its message, as agents match on it.
std::string classifyErrorType(const Error& error);
std::string classifyErrorCode(const Error& error);

}  // namespace kestrova::commands
