#include "config/shell.hpp"

#include <cstdlib>

#include "support/path.hpp"
#include "support/text.hpp"

namespace kestrova::config {

std::string DetectShellProfile(const std::string& home) {
    const char* value = std::getenv("SHELL");
    const std::string shell = asciiLower(value == nullptr ? "" : value);
    const bool bash = shell.find("zsh") == std::string::npos && shell.find("bash") != std::string::npos;
    return joinPath(home, bash ? ".bashrc" : ".zshrc");
}

}  // namespace kestrova::config
