#include "config/shell.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace kestrova::config {
namespace {

// Sets or unsets SHELL for one scope and restores it after.
class ScopedShell {
public:
    explicit ScopedShell(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("SHELL")) saved_ = old;
        apply(value);
    }
    ~ScopedShell() { apply(saved_); }
    ScopedShell(const ScopedShell&) = delete;
    ScopedShell& operator=(const ScopedShell&) = delete;

private:
    static void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("SHELL", value->c_str(), 1);
        } else {
            ::unsetenv("SHELL");
        }
    }
    std::optional<std::string> saved_;
};

TEST(DetectShellProfile, ChoosesByShellName) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"/bin/zsh", ".zshrc"},
        {"/usr/local/bin/bash", ".bashrc"},
        {"/BIN/BASH", ".bashrc"},
        {"/opt/zsh-over-bash", ".zshrc"},
        {"/usr/bin/fish", ".zshrc"},
        {"", ".zshrc"},
        {std::nullopt, ".zshrc"},
    };
    for (const auto& [shell, profile] : cases) {
        ScopedShell scoped(shell);
        EXPECT_EQ(DetectShellProfile("/home/me"), "/home/me/" + profile) << shell.value_or("<unset>");
    }
}

}  // namespace
}  // namespace kestrova::config
