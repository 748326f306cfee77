#pragma once

#include <string>

#include "catalog/catalog.hpp"
#include "modes/override.hpp"
#include "support/context.hpp"
#include "support/json.hpp"

namespace kestrova::contract {

// The machine-readable description of one capability that --schema prints for agents.

// The mode the flags force (--local winning over --cloud), else the configured mode;
// "cloud-first" when the configuration cannot be read. Never fails.
std::string resolveSchemaMode(Context& ctx, const modes::ModeOverride& flags);

// The whole document: name, description, input_schema, output_schema.
Value buildCapabilitySchema(const std::string& mode, const catalog::CapabilityMeta& meta);

// What the capability returns under the schema mode.
Value buildOutputSchema(const std::string& mode, const catalog::CapabilityMeta& meta);

// The task reference of a cloud asynchronous call, with the final result it leads to.
Value buildAsyncCloudSchema(const catalog::CapabilityMeta& meta);

// The result object of an output type ("file", "audio", "video", "query-task").
Value buildFinalResultSchema(const std::string& outputType, const std::string& description);

}  // namespace kestrova::contract
