#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::commands {

// `config` with `set mode|output-path|update-check`, `show` and `headers`.
std::unique_ptr<cli::Command> newConfigCmd(Context& ctx);

// Whether the update check is to be disabled: on/1/true/enable/enabled give false,
// off/0/false/disable/disabled give true (trimmed, any case).
Result<bool> parseUpdateCheckToggle(std::string_view value);

// "开启" when the check is enabled, "关闭" when not.
std::string updateCheckStateLabel(bool enabled);

// "<not configured>" for an empty secret, else its masked form.
std::string displaySecret(std::string_view secret);

std::string displayValueOrFallback(std::string_view value, std::string_view fallback);

}  // namespace kestrova::commands
