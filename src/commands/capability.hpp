#pragma once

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

// Defines one typed flag per parameter, in parameter order, with the catalog's defaults.
void bindCapabilityFlags(cli::Command& command, const catalog::CapabilityMeta& meta);

// The parameter map of the flags given on the command line (contract::bindParams).
Result<Value> collectCapabilityParams(cli::Command& command, const catalog::CapabilityMeta& meta);
// One given flag's value as the map holds it, JSON text decoded.
Result<Value> readCapabilityParamValue(cli::Command& command, const catalog::ParamMeta& param);

}  // namespace kestrova::commands
