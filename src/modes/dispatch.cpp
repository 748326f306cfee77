#include "modes/dispatch.hpp"

#include "cloud/executor.hpp"
#include "config/config.hpp"
#include "config/env_cache.hpp"
#include "local/executor.hpp"
#include "local/probe/probe.hpp"
#include "modes/decision.hpp"
#include "support/format.hpp"
#include "support/stream.hpp"

namespace kestrova::modes {

namespace {

// The cache as stored; a cache that was never filled is probed and written now.
Result<config::EnvCache> environmentCache(Context& ctx, const std::string& home) {
    KESTROVA_TRY_ASSIGN(cache, config::LoadEnvCache(home));
    if (!cache.CheckedAt.empty()) return cache;
    local::probe::ToolProber prober(ctx.runner, ctx.env);
    return local::probe::RefreshEnvCacheRenewingMemo(ctx, home, prober);
}

}  // namespace

Status Dispatch(Context& ctx, const catalog::CapabilityRuntimeMeta& meta, const Value& params, const CallFlags& flags) {
    const catalog::CapabilityRuntimeMeta capability = catalog::ApplyRuntimeConstraints(meta);
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(ctx.env));
    KESTROVA_TRY_ASSIGN(resolved, config::ResolveConfig(ctx.env, home));
    KESTROVA_TRY_ASSIGN(mode, resolveCommandModeOverride(flags.mode, resolved.Mode));
    resolved.Mode = std::move(mode);
    if (catalog::isFetchFile(capability.Name) && flags.mode.cloud) {
        return fail("fetch-file 是本地文件拉取工具，不支持 --cloud");
    }
    KESTROVA_TRY_ASSIGN(cache, environmentCache(ctx, home));
    KESTROVA_TRY_ASSIGN(decision, resolveDecision(capability, resolved, cache));
    if (!decision.Warning.empty()) KESTROVA_TRY(writeText(*ctx.streams.err, textf("Warning: %s\n", decision.Warning)));
    if (decision.Mode == kCloud) {
        return cloud::Execute(ctx, capability.Name, params,
                              {resolved.APIKey, resolved.Endpoint, resolved.Surface, resolved.Runtime});
    }
    return local::Execute(ctx, capability.Name, params, {home, resolved.OutputPath, flags.outputPath});
}

}  // namespace kestrova::modes
