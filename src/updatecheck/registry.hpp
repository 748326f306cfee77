#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/error.hpp"

// The latest release of the tool as the npm registry publishes it.
namespace kestrova::updatecheck {

inline constexpr std::string_view kPackageName = "@zentrovale/kestrova-cli";

// The registry npm itself uses, without a trailing "/": npm_config_registry, else
// NPM_CONFIG_REGISTRY (blank values do not count), else what `npm config get registry` prints,
// asked within `limit`.
Result<std::string> npmRegistry(Context& ctx, std::chrono::milliseconds limit);

// The `version` member of the package's latest-release document, as received ("" when the
// document has none). The whole exchange, finding the registry included, ends within `limit`;
// a status other than 200 is "registry status N".
Result<std::string> fetchLatestVersion(Context& ctx, std::chrono::milliseconds limit);

}  // namespace kestrova::updatecheck
