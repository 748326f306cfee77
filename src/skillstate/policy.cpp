/*
 * Picks the version and command for the agent skills and compares that version with the installed
 * record, to decide on a reinstall or to report the status. An unreadable record leads to a
 * reinstall in the first case and to no report in the second.
 */
#include "skillstate/policy.hpp"

#include "config/config.hpp"
#include "skillstate/state.hpp"
#include "support/text.hpp"

namespace kestrova::skillstate {

SkillsTarget skillsTargetFor(std::string_view current, std::string_view latest, bool hasUpdate,
                             std::string_view updateCommand) {
    // With an update whose version is blank, `current` stays the target version while the command
    // is still `updateCommand`.
    const bool newerKnown = hasUpdate && !trimSpace(latest).empty();
    return {std::string(newerKnown ? latest : current), std::string(hasUpdate ? updateCommand : kSyncCommand)};
}

bool shouldInstallSkillsForVersion(const Environment& env, std::string_view version, bool force) {
    if (force) return true;
    auto home = config::ResolveHomeDir(env);
    if (!home) return false;
    auto inSync = InSync(*home, version);
    // The first test is for a failed read, and it must come before the value is used.
    return !inSync || !*inSync;
}

void applySkillsStatus(const Environment& env, Value& payload, const SkillsTarget& target) {
    auto home = config::ResolveHomeDir(env);
    if (!home) return;
    auto status = ReadStatus(*home, target.Version);
    if (!status) return;
    payload["skills_status"] = Value{{"current", status->Current},
                                     {"target", status->Target},
                                     {"in_sync", status->InSync},
                                     {"missing", status->Missing},
                                     {"command", target.Command}};
}

}  // namespace kestrova::skillstate
