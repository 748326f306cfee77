#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/timefmt.hpp"

// The record the skills installer leaves in ~/.kestrova/skills-state.json, read only: whether the
// installed agent skills match a version of the tool.
namespace kestrova::skillstate {

// What fixes a mismatch: reinstalling the skills of the running release.
inline constexpr std::string_view kSyncCommand = "kestrova-cli update --force";

// skills-state.json as the installer writes it; only Version is used.
struct State {
    std::string PackageName;
    std::string Version;
    std::string SkillsDir;
    std::optional<TimePoint> InstalledAt;
};

// The installed skills compared with a target version.
struct Status {
    std::string Current;  // installed version, normalised; "" when there is none
    std::string Target;   // normalised
    bool InSync = false;  // Current == Target, byte for byte
    std::string Command = std::string(kSyncCommand);
    bool Missing = false;  // no file, an empty file or a blank version
};

// ~/.kestrova/skills-state.json under `home`.
std::string File(const std::string& home);

// The record; std::nullopt for a missing or empty file. A file that cannot be read (not a regular
// file, too large) or decoded (an installed_at that is not RFC 3339) is the error.
Result<std::optional<State>> Load(const std::string& home);

// The installed skills against `target`; Load's failure is returned.
Result<Status> ReadStatus(const std::string& home, std::string_view target);

// ReadStatus's InSync; false together with its failure.
Result<bool> InSync(const std::string& home, std::string_view target);

// Trimmed, then without one leading "v", then without one leading "V": v1.2.0 and V1.2.0 are 1.2.0.
std::string normalizeVersion(std::string_view text);

}  // namespace kestrova::skillstate
