#pragma once

#include <memory>

#include "cli/command.hpp"
#include "support/context.hpp"
#include "updatecheck/checker.hpp"

namespace kestrova::commands {

// `version`: the running version and build date; with --check, the registry's latest release
// beside them as JSON (forced check, 2 seconds).
std::unique_ptr<cli::Command> newVersionCmd(Context& ctx, const std::shared_ptr<updatecheck::UpdateCheck>& check);

}  // namespace kestrova::commands
