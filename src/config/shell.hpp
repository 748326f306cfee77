#pragma once

#include <string>

#include "support/context.hpp"

namespace kestrova::config {

// The shell start-up file `init` appends export lines to, chosen by SHELL: .bashrc for bash,
// .zshrc for zsh and for anything else (including an unset SHELL).
std::string DetectShellProfile(const Environment& env, const std::string& home);

}  // namespace kestrova::config
