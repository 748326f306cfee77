/*
 * Maps the SHELL variable to a start-up file path under the given home.
 */
#include "config/shell.hpp"

#include "support/path.hpp"
#include "support/text.hpp"

namespace kestrova::config {

std::string DetectShellProfile(const Environment& env, const std::string& home) {
    const std::string shell = asciiLower(env.get("SHELL"));
    // zsh is tested first, so /opt/bash/bin/zsh still gives .zshrc.
    const bool bash = shell.find("zsh") == std::string::npos && shell.find("bash") != std::string::npos;
    return joinPath(home, bash ? ".bashrc" : ".zshrc");
}

}  // namespace kestrova::config
