#pragma once

#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::cloud {

// The configured values a cloud call uses: those of the resolved configuration.
struct CloudSettings {
    std::string APIKey;
    std::string Endpoint;
    std::string Surface;
    std::string Runtime;
};

// The line after a document whose failure a configured API key would have avoided: the refusal of
// a key of white space here, and every refusal of mode selection for want of a key.
inline constexpr std::string_view kCloudKeyHint =
    "No cloud key: prefix one call with KESTROVA_API_KEY=<key>, or store the key with kestrova-cli init";

// Runs `command` in the cloud API with the capability's parameter map and writes its one document
// (result, task reference, task state or failure) through the context's document writer. Returns
// ErrBusinessFailure when that document reports a failure, a write error, or nothing.
Status Execute(Context& ctx, const std::string& command, const Value& params, const CloudSettings& settings);

// The command name trimmed, with "_" turned into "-", lower-cased.
std::string normalizeCommand(std::string_view name);
// A copy whose keys are trimmed and have "-" turned into "_"; values unchanged.
Value normalizeParams(const Value& params);

}  // namespace kestrova::cloud
