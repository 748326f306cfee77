#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::catalog {

// The origin recorded for every local implementation of the catalog.
inline constexpr std::string_view kGeneratedLocalSource = "generated";
// The capability that queries an asynchronous task.
inline constexpr std::string_view kQueryTaskCommand = "query-task";

// The part of a catalog entry that mode selection needs.
struct CapabilityRuntimeMeta {
    std::string Name;
    std::string Domain;
    std::string Description;
    bool CloudOnly = false;
    bool LocalSupported = false;
    std::string LocalSource;
    std::vector<std::string> LocalDeps;

    bool operator==(const CapabilityRuntimeMeta&) const = default;
};

// Surrounding white space removed, "_" turned into "-", lower-cased.
std::string normalizeCapabilityName(const std::string& name);

// Whether `name` (in any spelling) is fetch-file, the one capability that runs only locally.
bool isFetchFile(const std::string& name);

// Whether the capability runs only on this machine, so that the cloud has no API for it.
bool isLocalOnly(const CapabilityRuntimeMeta& meta);

// A parameter key as both executors read it: surrounding white space removed, "-" turned into "_".
std::string normalizeParamKey(std::string_view key);

// The fixed rules that override the catalog: fetch-file is local only, query-task cloud only,
// and a cloud-only capability has no local side. Idempotent.
CapabilityRuntimeMeta ApplyRuntimeConstraints(CapabilityRuntimeMeta meta);

// "local only", "cloud only", "cloud + local" or "cloud".
std::string ModeLabel(const CapabilityRuntimeMeta& meta);

}  // namespace kestrova::catalog
