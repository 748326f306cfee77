#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "cli/command.hpp"

namespace kestrova::commands {

// The texts users and agents learn a domain or a capability from; all plain lines joined by
// single line breaks.

// The domain page: a heading and every capability with its mode label and help invocation.
std::string renderDomainHelp(std::string_view name, std::string_view description,
                             const catalog::CapabilityGroup& capabilities);

// The long description of a capability command (an entry as catalog::capabilitiesByDomain lists it).
std::string renderCapabilityHelp(const catalog::CapabilityMeta& meta);

// The output of a capability command's --help: its long description, usage line and the flag
// listings without the business flags; ends in exactly one line break.
std::string renderCapabilityCommandHelp(cli::Command& command, const std::set<std::string>& businessFlags);

// The standard flag listing of the flags not named in `leaveOut`, without the trailing line
// break; empty when no visible flag is left.
std::string filteredFlagUsages(const std::vector<const cli::Flag*>& flags, const std::set<std::string>& leaveOut);

// The usage text of a parameter's flag (offered by shell completion).
std::string renderParamHelp(const catalog::ParamMeta& param);

// One line of the parameter list in the capability help.
std::string renderParamDetail(const catalog::ParamMeta& param);

// "string", "number", ..., "array<string>"; an empty type reads "string".
std::string renderParamType(const catalog::ParamMeta& param);

// The idempotency note of client_token and callback_args; empty for every other parameter.
std::string idempotencyParamHint(const catalog::ParamMeta& param);

}  // namespace kestrova::commands
