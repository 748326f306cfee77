#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "output/document.hpp"
#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::commands {

// Builds the command tree and runs it against `args` (the arguments after the program name) on
// the context's streams; returns the error of the command that ran.
Status Execute(Context& ctx, const std::vector<std::string>& args);

// The root command `kestrova-cli` with every subcommand added and the invocation's update check
// installed: the root's hooks and `ctx.notices`. `ctx` outlives it.
std::unique_ptr<cli::Command> newRootCmd(Context& ctx);

// The error a command returns after its failure document is on standard output: the program
// exits with status 1 and prints nothing more.
using output::isBusinessFailure;

// "Available domains:" and one line per domain; no line break at the end.
std::string renderDomainsIndex();

// Every domain with its capabilities and their help invocations; no line break at the end.
std::string renderHelpFullIndex();

}  // namespace kestrova::commands
