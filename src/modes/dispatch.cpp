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

// What a call is decided from: the capability after the constraints, the home folder and the
// resolved configuration with the call's effective mode.
struct CallSettings {
    catalog::CapabilityRuntimeMeta capability;
    std::string home;
    config::ResolvedConfig resolved;
};

Result<CallSettings> callSettings(Context& ctx, const catalog::CapabilityRuntimeMeta& meta, const ModeOverride& flags) {
    catalog::CapabilityRuntimeMeta capability = catalog::ApplyRuntimeConstraints(meta);
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(ctx.env));
    KESTROVA_TRY_ASSIGN(resolved, config::ResolveConfig(ctx.env, home));
    KESTROVA_TRY_ASSIGN(mode, resolveCommandModeOverride(flags, resolved.Mode));
    resolved.Mode = std::move(mode);
    if (catalog::isFetchFile(capability.Name) && flags.cloud) {
        return fail("fetch-file 是本地文件拉取工具，不支持 --cloud");
    }
    return CallSettings{capability, std::move(home), std::move(resolved)};
}

// The cache as stored; a cache that was never filled is probed and written now.
Result<config::EnvCache> environmentCache(Context& ctx, const std::string& home) {
    KESTROVA_TRY_ASSIGN(cache, config::LoadEnvCache(home));
    if (!cache.CheckedAt.empty()) return cache;
    local::probe::ToolProber prober(ctx.runner, ctx.env);
    return local::probe::refreshEnvCacheRenewingMemo(ctx, home, prober);
}

}  // namespace

Status Dispatch(Context& ctx, const catalog::CapabilityRuntimeMeta& meta, const Value& params, const CallFlags& flags) {
    KESTROVA_TRY_ASSIGN(settings, callSettings(ctx, meta, flags.mode));
    const auto& [capability, home, resolved] = settings;
    KESTROVA_TRY_ASSIGN(cache, environmentCache(ctx, home));
    KESTROVA_TRY_ASSIGN(decision, resolveDecision(capability, resolved, cache));
    if (!decision.Warning.empty()) KESTROVA_TRY(writeText(*ctx.streams.err, textf("Warning: %s\n", decision.Warning)));
    if (decision.Mode == kCloud) {
        return cloud::Execute(ctx, std::string(capability.Name), params,
                              {resolved.APIKey, resolved.Endpoint, resolved.Surface, resolved.Runtime});
    }
    return local::Execute(ctx, std::string(capability.Name), params, {home, resolved.OutputPath, flags.outputPath});
}

Result<std::optional<Decision>> foreseeDecision(Context& ctx, const catalog::CapabilityRuntimeMeta& meta,
                                                const ModeOverride& flags) {
    KESTROVA_TRY_ASSIGN(settings, callSettings(ctx, meta, flags));
    const auto& [capability, home, resolved] = settings;
    KESTROVA_TRY_ASSIGN(cache, config::LoadEnvCache(home));
    if (!cache.CheckedAt.empty()) {
        KESTROVA_TRY_ASSIGN(decision, resolveDecision(capability, resolved, cache));
        return std::optional(std::move(decision));
    }
    // The call would probe first. What the probe finds matters only where the table decides
    // otherwise for a ready local side than for one that is not.
    config::EnvCache ready = cache;
    for (const std::string_view tool : capability.LocalDeps) ready.Tools[std::string(tool)].Available = true;
    auto ifReady = resolveDecision(capability, resolved, ready);
    auto ifNotReady = resolveDecision(capability, resolved, cache);
    if (!ifReady && !ifNotReady && ifReady.error().message() == ifNotReady.error().message()) {
        return fail(ifNotReady.error());
    }
    if (ifReady && ifNotReady && ifReady->Mode == ifNotReady->Mode) return std::optional(std::move(*ifNotReady));
    return std::nullopt;
}

}  // namespace kestrova::modes
