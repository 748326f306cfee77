#pragma once

#include <iosfwd>
#include <memory>

#include "cli/command.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "updatecheck/checker.hpp"

namespace kestrova::commands {

// `update`: checks the registry (forced, 3 seconds), installs the latest release globally with
// npm and reinstalls the agent skills with npx when they are missing or out of step.
std::unique_ptr<cli::Command> newUpdateCmd(Context& ctx, const std::shared_ptr<updatecheck::UpdateCheck>& check);

// `__update-refresh`: the hidden command the background refresh runs. Its own empty hooks keep
// the root's update-check hooks from running inside the refresh.
std::unique_ptr<cli::Command> newUpdateRefreshCmd(const std::shared_ptr<updatecheck::UpdateCheck>& check);

// The JSON answers of `update` and `version`: the document layout without update notices.
Status writeUpdatePayload(std::ostream& out, const Value& payload);

}  // namespace kestrova::commands
