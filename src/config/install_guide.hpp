#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kestrova::config {

// Install guidance for missing local tools on the system the program was built for: Homebrew
// on darwin, Debian/Ubuntu apt-get elsewhere.

// {"platform", "commands", "note", "missing" (only when not empty)}: the guide inside the
// structured error of missing local dependencies.
Value InstallGuide(const std::vector<std::string>& missing);

// The same as ten lines of text without a final line feed (shown by `init`).
std::string InstallGuideText(const std::vector<std::string>& missing);

// The same for a given operating-system name, so every system's text can be checked anywhere.
Value installGuideFor(std::string_view os, const std::vector<std::string>& missing);
std::string installGuideTextFor(std::string_view os, const std::vector<std::string>& missing);

// The install commands for `os`: the full build (H.264 encoder and subtitle rendering with the
// libraries the probes look for) and the plain one.
std::string_view fullInstallCommand(std::string_view os);
std::string_view basicInstallCommand(std::string_view os);

}  // namespace kestrova::config
