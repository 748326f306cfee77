#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::catalog {

// The origin recorded for every local implementation of the catalog.
inline constexpr std::string_view kGeneratedLocalSource = "generated";
// The capability that queries an asynchronous task.
inline constexpr std::string_view kQueryTaskCommand = "query-task";

// A list of the compiled-in catalog: a view of a static array that lasts for the whole run. A
// braced list of temporaries cannot become one, so that no record is left pointing at them.
template <class T>
struct StaticList : std::span<const T> {
    using std::span<const T>::span;
    template <std::size_t N>
    StaticList(const T (&&)[N]) = delete;

    friend constexpr bool operator==(StaticList a, StaticList b) { return std::ranges::equal(a, b); }
};

// The part of a catalog entry that mode selection needs. Its texts, like every text of the
// catalog, are views of the compiled-in data.
struct CapabilityRuntimeMeta {
    std::string_view Name;
    std::string_view Domain;
    std::string_view Description;
    bool CloudOnly = false;
    bool LocalSupported = false;
    std::string_view LocalSource;
    StaticList<std::string_view> LocalDeps;

    bool operator==(const CapabilityRuntimeMeta&) const = default;
};

// Surrounding white space removed, "_" turned into "-", lower-cased.
std::string normalizeCapabilityName(std::string_view name);

// Whether `name` (in any spelling) is fetch-file, the one capability that runs only locally.
bool isFetchFile(std::string_view name);

// Whether the capability runs only on this machine, so that the cloud has no API for it.
bool isLocalOnly(const CapabilityRuntimeMeta& meta);

// A parameter key as both executors read it: surrounding white space removed, "-" turned into "_".
std::string normalizeParamKey(std::string_view key);

// The fixed rules that override the catalog: fetch-file is local only, query-task cloud only,
// and a cloud-only capability has no local side. Idempotent.
CapabilityRuntimeMeta ApplyRuntimeConstraints(CapabilityRuntimeMeta meta);

// "local only", "cloud only", "cloud + local" or "cloud".
std::string_view ModeLabel(const CapabilityRuntimeMeta& meta);

}  // namespace kestrova::catalog
