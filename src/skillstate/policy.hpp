#pragma once

#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/json.hpp"

// When `update` reinstalls the agent skills, and what it reports about them.
namespace kestrova::skillstate {

// The skills `update` should leave installed: those of `Version`, brought in step by `Command`.
struct SkillsTarget {
    std::string Version;
    std::string Command;
};

// The skills of the newer release when there is one (installed by `updateCommand` along with the
// tool), else those of the running release (reinstalled by the sync command).
SkillsTarget skillsTargetFor(std::string_view current, std::string_view latest, bool hasUpdate,
                             std::string_view updateCommand);

// Forced, or the installed skills are not those of `version` (a state that cannot be read counts
// as not in sync); never without a home folder.
bool shouldInstallSkillsForVersion(const Environment& env, std::string_view version, bool force);

// Adds `skills_status` (the installed skills against the target, and the command that brings them
// in step) to the payload of `update --check`; nothing without a home folder or with a state that
// cannot be read.
void applySkillsStatus(const Environment& env, Value& payload, const SkillsTarget& target);

}  // namespace kestrova::skillstate
