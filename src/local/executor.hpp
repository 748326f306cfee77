#pragma once

#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

// What the capability command adds to the parameter map for a local call.
struct LocalOptions {
    std::string outputPath;  // --output-path as given; "" when not given
};

// Runs `command` on this machine with its registered handler and writes the result through the
// context's document writer. Errors go back to the caller, which writes the error document.
Status Execute(Context& ctx, const std::string& command, const Value& params, const LocalOptions& options);

// Whether a local handler is registered for the capability `command` (normalised first).
bool Has(std::string_view command);

}  // namespace kestrova::local
