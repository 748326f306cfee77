#include "skillstate/state.hpp"

#include "config/config.hpp"
#include "support/json.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace kestrova::skillstate {

namespace {

// The return type is qualified because this namespace has a Status of its own. Decoding stops at
// the first bad field and may leave `state` half filled; Load then discards it.
kestrova::Status decodeState(const Value& document, State& state) {
    KESTROVA_TRY(checkRecordValue(document, "skillstate.State"));
    const RecordDecoder fields(document, "State");
    for (auto [key, field] : {std::pair{"package_name", &state.PackageName}, std::pair{"version", &state.Version},
                              std::pair{"skills_dir", &state.SkillsDir}}) {
        KESTROVA_TRY(fields.read(key, *field));
    }
    return fields.read("installed_at", state.InstalledAt);
}

}  // namespace

std::string File(const std::string& home) { return joinPath(config::ConfigDir(home), "skills-state.json"); }

Result<std::optional<State>> Load(const std::string& home) {
    KESTROVA_TRY_ASSIGN(document, config::readJsonFile(File(home)));
    if (!document) return std::optional<State>();
    State state;
    KESTROVA_TRY(decodeState(*document, state));
    return std::optional<State>(std::move(state));
}

Result<Status> ReadStatus(const std::string& home, std::string_view target) {
    KESTROVA_TRY_ASSIGN(state, Load(home));
    Status status;
    status.Target = normalizeVersion(target);
    if (state && !trimSpace(state->Version).empty()) {
        status.Current = normalizeVersion(state->Version);
        // Both sides are normalised, so v1.2.0 matches 1.2.0, but 1.2 does not.
        status.InSync = status.Current == status.Target;
    } else {
        // InSync keeps its default of false here, even when the target is blank too.
        status.Missing = true;
    }
    return status;
}

Result<bool> InSync(const std::string& home, std::string_view target) {
    KESTROVA_TRY_ASSIGN(status, ReadStatus(home, target));
    return status.InSync;
}

std::string normalizeVersion(std::string_view text) {
    std::string_view version = trimSpace(text);
    // The order matters for doubled prefixes: vV1.2.0 becomes 1.2.0, but Vv1.2.0 becomes v1.2.0.
    if (version.starts_with('v')) version.remove_prefix(1);
    if (version.starts_with('V')) version.remove_prefix(1);
    return std::string(version);
}

}  // namespace kestrova::skillstate
