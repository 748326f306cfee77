/*
 * Normalizes capability names and parameter keys, and settles from a capability's name and flags
 * where it may run. ApplyRuntimeConstraints works on its own copy of the metadata, and ModeLabel
 * passes its input through it first, so a label reflects the fixed rules even when the stored
 * flags contradict them.
 */
#include "catalog/constraints.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace kestrova::catalog {
namespace {

constexpr std::string_view kFetchFile = "fetch-file";

}  // namespace

std::string normalizeCapabilityName(const std::string& name) {
    std::string normalized = asciiLower(trimSpace(name));
    std::ranges::replace(normalized, '_', '-');
    return normalized;
}

bool isFetchFile(const std::string& name) { return normalizeCapabilityName(name) == kFetchFile; }

bool isLocalOnly(const CapabilityRuntimeMeta& meta) { return isFetchFile(meta.Name); }

// Case is kept here, unlike in capability names: " Page-Size " becomes "Page_Size".
std::string normalizeParamKey(std::string_view key) {
    std::string normalized(trimSpace(key));
    std::ranges::replace(normalized, '-', '_');
    return normalized;
}

CapabilityRuntimeMeta ApplyRuntimeConstraints(CapabilityRuntimeMeta meta) {
    const std::string key = normalizeCapabilityName(meta.Name);
    if (key == kFetchFile) {
        meta.CloudOnly = false;
        meta.LocalSupported = true;
        meta.LocalSource = kGeneratedLocalSource;
        meta.LocalDeps.clear();
        return meta;
    }
    // Must precede the next test, which then clears the local side of this capability too.
    if (key == kQueryTaskCommand) meta.CloudOnly = true;
    if (meta.CloudOnly) {
        meta.LocalSupported = false;
        meta.LocalSource.clear();
        meta.LocalDeps.clear();
    }
    return meta;
}

std::string ModeLabel(const CapabilityRuntimeMeta& meta) {
    const CapabilityRuntimeMeta constrained = ApplyRuntimeConstraints(meta);
    if (isLocalOnly(constrained)) return "local only";
    if (constrained.CloudOnly) return "cloud only";
    if (constrained.LocalSupported) return "cloud + local";
    return "cloud";
}

}  // namespace kestrova::catalog
