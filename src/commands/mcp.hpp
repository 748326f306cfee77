#pragma once

#include <memory>

#include "cli/command.hpp"
#include "support/context.hpp"

namespace kestrova::commands {

// `mcp [--domains a,b] [--local|--cloud]`: every capability as a tool of a Model Context Protocol
// server on standard input and output, until standard input ends.
std::unique_ptr<cli::Command> newMcpCmd(Context& ctx);

}  // namespace kestrova::commands
