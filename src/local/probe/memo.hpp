#pragma once

#include <string>
#include <vector>

#include "config/env_cache.hpp"
#include "local/probe/probe.hpp"
#include "support/context.hpp"

namespace kestrova::local::probe {

// The probe memo beside the environment cache (RefreshEnvCacheRenewingMemo and
// RefreshEnvCacheFromMemo in probe.hpp use it): where it lives and what its identity is made of.

std::string probeMemoFile(const std::string& home);

// Pieces of the identity, exposed for tests: pkg-config's search folders (PKG_CONFIG_PATH,
// PKG_CONFIG_LIBDIR, then its built-in pc_path, asked of pkg-config itself) and one line per fact.
std::vector<std::string> pkgConfigSearchFolders(Context& ctx);
std::vector<std::string> probeIdentity(Context& ctx, const std::vector<std::string>& searchFolders);

}  // namespace kestrova::local::probe
