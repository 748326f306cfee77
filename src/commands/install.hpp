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

// `__install-tool` (hidden): how the installer installs the tool. This binary's own release goes
// into npm's global prefix as installRelease does it (fetched first, one install per prefix at a
// time, rolled back when stopped, the binary put in the command's place and verified, PATH
// checked); the answer is the JSON document {"command": PATH} on standard output.
std::unique_ptr<cli::Command> newInstallToolCmd(Context& ctx);

}  // namespace kestrova::commands
