#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "cli/command.hpp"
#include "modes/override.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::commands {

// The domain commands generated from the catalog, sorted by name, each with its capability
// commands.
std::vector<std::unique_ptr<cli::Command>> newGeneratedDomainCommands(Context& ctx);

// The command of one capability. `meta` is a catalog entry and must outlive the command: the
// flags and help are built from it only when the command is resolved.
std::unique_ptr<cli::Command> newCapabilityCommand(Context& ctx, const catalog::CapabilityMeta& meta);

// --local and --cloud of the running command (persistent flags of the root); a flag that cannot
// be read counts as not given.
modes::ModeOverride modeOverrideOf(const cli::Command& command);

// The positional-argument rule of a capability command: none allowed, with a hint when a
// boolean flag was given its value as a separate word.
cli::ArgsValidator capabilityArgsValidator(const catalog::CapabilityMeta& meta);

// "--flag" for each boolean parameter, in parameter order.
std::vector<std::string> collectBoolFlagNames(const catalog::CapabilityMeta& meta);
bool isBoolLiteral(std::string_view text);

// The flag names of all parameters (left out of the capability's help listing).
std::set<std::string> capabilityBusinessFlagNames(const catalog::CapabilityMeta& meta);

// Defines one typed flag per parameter, in parameter order.
void bindCapabilityFlags(cli::Command& command, const catalog::CapabilityMeta& meta);

// Whether the parameter is given as JSON text (objects, lists of objects, JSON-encoded values).
bool takesJSON(const catalog::ParamMeta& param);

// The parameter map: a JSON object holding exactly the parameters whose flags were given,
// keyed by parameter name and typed by the parameter's shape.
Result<Value> collectCapabilityParams(cli::Command& command, const catalog::CapabilityMeta& meta);
Result<Value> readCapabilityParamValue(cli::Command& command, const catalog::ParamMeta& param);

// The flag defaults computed from the catalog's default texts.
std::string defaultString(const catalog::ParamMeta& param);
double defaultFloat64(const catalog::ParamMeta& param);
std::int64_t defaultInt64(const catalog::ParamMeta& param);
bool defaultBool(const catalog::ParamMeta& param);
std::vector<std::string> defaultStringSlice(const catalog::ParamMeta& param);

}  // namespace kestrova::commands
