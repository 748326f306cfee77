/*
 * Settles the mode of one call from its two flags; giving both is refused before forcedMode is
 * asked, so its preference for local never hides the conflict here.
 */
#include "modes/override.hpp"

#include "config/config.hpp"

namespace kestrova::modes {

std::optional<std::string_view> forcedMode(const ModeOverride& flags) {
    if (flags.local) return config::kModeLocalFirst;
    if (flags.cloud) return config::kModeCloudFirst;
    return std::nullopt;
}

Result<std::string> resolveCommandModeOverride(const ModeOverride& flags, std::string_view configured) {
    if (flags.local && flags.cloud) return fail("`--local` 与 `--cloud` 不能同时使用");
    return std::string(forcedMode(flags).value_or(configured));
}

}  // namespace kestrova::modes
