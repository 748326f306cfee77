#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "support/error.hpp"

namespace kestrova::commands {

// Builds the command tree and runs it against the process arguments (argv[1..]) with the
// process's standard streams; returns the error of the command that ran.
Status Execute(int argc, char** argv);

// The root command `kestrova-cli` with every subcommand added.
std::unique_ptr<cli::Command> newRootCmd();

// "Available domains:" and one line per domain; no line break at the end.
std::string renderDomainsIndex();

// Every domain with its capabilities and their help invocations; no line break at the end.
std::string renderHelpFullIndex();

}  // namespace kestrova::commands
