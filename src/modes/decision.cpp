/*
 * Chooses between local and cloud execution from the capability's constraints, the configured
 * mode, the presence of a key and local readiness. resolveDecision gathers these once and hands
 * them to the rule of the mode. A fallback carries a warning that says why, and a refusal for lack
 * of a key carries a MissingCloudKey cause that sets it apart from other errors.
 */
#include "modes/decision.hpp"

#include "modes/readiness.hpp"
#include "support/format.hpp"

namespace kestrova::modes {

namespace {

std::unexpected<Error> refusedForWantOfKey(std::string message) {
    return fail(Error(std::move(message), std::make_shared<const MissingCloudKey>()));
}

Decision runLocally(std::string warning = "") { return {std::string(kLocal), std::move(warning)}; }
Decision runInCloud(std::string warning = "") { return {std::string(kCloud), std::move(warning)}; }

// Cloud-first: the cloud whenever a key is set, else the local side when it is ready.
Result<Decision> cloudFirst(const catalog::CapabilityRuntimeMeta& meta, bool keySet, const Readiness& local) {
    if (keySet) return runInCloud();
    // Tested before readiness, so a cloud-only capability is refused even when the local side
    // reports ready.
    if (meta.CloudOnly) return refusedForWantOfKey(textf("云端凭据未配置，%s 不支持本地执行", meta.Name));
    if (local.ready) return runLocally("云端凭据未配置，降级到本地执行");
    return refusedForWantOfKey(textf("云端凭据未配置；%s", local.reason));
}

// Local-first: the local side when it is ready, else the cloud when a key is set.
Result<Decision> localFirst(const catalog::CapabilityRuntimeMeta& meta, bool keySet, const Readiness& local) {
    if (meta.CloudOnly) {
        if (keySet) return runInCloud();
        return refusedForWantOfKey(textf("%s 仅支持 cloud 执行，但当前未配置 KESTROVA_API_KEY", meta.Name));
    }
    if (local.ready) return runLocally();
    // The readiness reason opens the warning, so the user learns what kept the work from running
    // locally.
    if (keySet) return runInCloud(local.reason + "，降级到云端执行");
    return refusedForWantOfKey(textf("%s；且云端凭据未配置，无法降级", local.reason));
}

}  // namespace

Result<Decision> resolveDecision(const catalog::CapabilityRuntimeMeta& meta, const config::ResolvedConfig& resolved,
                                 const config::EnvCache& cache) {
    // Readiness and the mode rules must both read this constrained copy, not `meta`, or they could
    // judge different limits.
    const catalog::CapabilityRuntimeMeta capability = catalog::ApplyRuntimeConstraints(meta);
    const Readiness local = evaluateLocalReadiness(capability, cache);
    const bool keySet = !resolved.APIKey.empty();
    // Settled before the mode is looked at: a key cannot send this capability to the cloud, and
    // its failure is a plain error without the missing-key cause.
    if (catalog::isFetchFile(capability.Name)) {
        if (local.ready) return runLocally();
        return fail(errorf("%s 是本地文件拉取工具；%s", capability.Name, local.reason));
    }
    if (resolved.Mode == config::kModeCloudFirst) return cloudFirst(capability, keySet, local);
    if (resolved.Mode == config::kModeLocalFirst) return localFirst(capability, keySet, local);
    return fail(errorf("unsupported config mode: %s", resolved.Mode));
}

}  // namespace kestrova::modes
