#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "cli/command.hpp"
#include "cloud/executor.hpp"

namespace kestrova::commands {

// What is shown under an error a caller can fix in one step. Every hint is built from the catalog
// and the command tree, and only once the error has happened.

// For the root or a domain refusing its arguments, whatever the parser reported: the close names
// of the command's own subcommands (at the root the parser lists them itself), then each
// capability of another domain that the stray word names or nearly names, with its call in the
// right domain and the other arguments as given.
std::vector<std::string> misplacedCapabilityHint(cli::Command& command, const cli::UsageMistake& mistake);

// For a flag mistake of a capability command: an unknown flag's close flag names, else where its
// help is; a list flag's value that is no comma-separated list (a JSON array, say): the list as the
// flag takes it, and where the help is.
std::vector<std::string> flagMistakeHint(cli::Command& command, const cli::UsageMistake& mistake);

// For a parameter error: each JSON parameter whose given text (not blank) does not decode, with
// the JSON it takes, and where the help is; nothing when every such text decodes.
std::vector<std::string> jsonParamHint(cli::Command& command, const catalog::CapabilityMeta& meta);

// The line after a document whose failure a configured API key would have avoided.
using cloud::kCloudKeyHint;

}  // namespace kestrova::commands
