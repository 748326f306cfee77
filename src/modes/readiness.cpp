#include "modes/readiness.hpp"

#include <vector>

#include "local/admission/policy.hpp"
#include "local/admission/tools.hpp"
#include "local/executor.hpp"
#include "support/text.hpp"

namespace kestrova::modes {

namespace {

// The name, "(reason)" when the probe gave one, and "，hint" when there is one.
std::string missingDetail(const std::string& name, const config::ToolStatus* status) {
    std::string detail = name;
    if (status != nullptr && !trimSpace(status->Reason).empty()) detail += "(" + status->Reason + ")";
    if (std::string_view hint = localDependencyInstallHint(name); !hint.empty()) detail += "，" + std::string(hint);
    return detail;
}

}  // namespace

std::string_view localDependencyInstallHint(std::string_view name) {
    const local::admission::LocalTool* tool = local::admission::findLocalTool(name);
    return tool == nullptr ? std::string_view() : tool->installHint;
}

Readiness evaluateLocalReadiness(const catalog::CapabilityRuntimeMeta& meta, const config::EnvCache& cache) {
    const catalog::CapabilityRuntimeMeta constrained = catalog::ApplyRuntimeConstraints(meta);
    if (!constrained.LocalSupported) return {false, "该命令不支持本地执行"};
    if (!local::Has(constrained.Name)) return {false, "本地处理器未实现"};
    std::vector<std::string> missing;
    std::vector<std::string> details;
    for (const std::string_view entry : constrained.LocalDeps) {
        const std::string name(trimSpace(entry));
        if (name.empty()) continue;
        if (!local::admission::IsAllowedDependency(name)) return {false, "本地依赖不在白名单内: " + name};
        const auto found = cache.Tools.find(name);
        const config::ToolStatus* status = found == cache.Tools.end() ? nullptr : &found->second;
        if (status != nullptr && status->Available) continue;
        missing.push_back(name);
        details.push_back(missingDetail(name, status));
    }
    if (missing.empty()) return {true, ""};
    return {false, "本地依赖缺失: " + join(missing, ", ") + "；详情: " + join(details, "；")};
}

}  // namespace kestrova::modes
