/*
 * Table test for the profile path: the home directory plus `.bashrc` for a SHELL ending in bash in
 * either case, but `.zshrc` for fish, `zsh-over-bash` or no name.
 */
#include "config/shell.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "support/test_context.hpp"

namespace kestrova::config {
namespace {

TEST(DetectShellProfile, ChoosesByShellName) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"/bin/zsh", ".zshrc"},           {"/usr/local/bin/bash", ".bashrc"}, {"/BIN/BASH", ".bashrc"},
        {"/opt/zsh-over-bash", ".zshrc"}, {"/usr/bin/fish", ".zshrc"},        {"", ".zshrc"},
        {std::nullopt, ".zshrc"},
    };
    for (const auto& [shell, profile] : cases) {
        // Keeps SHELL unset apart from SHELL set to an empty string.
        const Environment env = shell ? testkit::environmentOf({{"SHELL", *shell}}) : Environment();
        EXPECT_EQ(DetectShellProfile(env, "/home/me"), "/home/me/" + profile) << shell.value_or("<unset>");
    }
}

}  // namespace
}  // namespace kestrova::config
