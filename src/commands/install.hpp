#pragma once

#include <memory>

#include "cli/command.hpp"
#include "support/context.hpp"

namespace kestrova::commands {

// `install` (hidden): hands the call to the installer of the npm package this binary was
// installed from, so that `kestrova-cli install ...` works once the binary has taken the
// launcher's place. The installer runs as this process (node replaces it): arguments unchanged,
// standard streams, signals and the exit status are the installer's own.
std::unique_ptr<cli::Command> newInstallCmd(Context& ctx);

}  // namespace kestrova::commands
