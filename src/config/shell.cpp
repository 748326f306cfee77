#include "config/shell.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "output/writer.hpp"

namespace kestrova::config {

std::string DetectShellProfile(const std::string& home) {
    const char* value = std::getenv("SHELL");
    std::string shell = value == nullptr ? "" : value;
    std::ranges::transform(shell, shell.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool bash = shell.find("zsh") == std::string::npos && shell.find("bash") != std::string::npos;
    return output::joinPath(home, bash ? ".bashrc" : ".zshrc");
}

}  // namespace kestrova::config
