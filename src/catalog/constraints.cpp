#include "catalog/constraints.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace kestrova::catalog {
namespace {

constexpr std::string_view kFetchFile = "fetch-file";

char normalizedNameChar(char c) { return c == '_' ? '-' : asciiLower(c); }

// `name` without surrounding white space. White space is never a printable ASCII character, so a
// name that starts and ends with one, as every name of the catalog does, is left undecoded.
std::string_view trimmedName(std::string_view name) {
    const auto printableASCII = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (!name.empty() && printableASCII(name.front()) && printableASCII(name.back())) return name;
    return trimSpace(name);
}

// Whether `name` normalizes to `canonical`, an already normalized name; without building the
// normalized text, as every listing and call asks it of every entry.
bool namesCapability(std::string_view name, std::string_view canonical) {
    return std::ranges::equal(trimmedName(name), canonical,
                              [](char typed, char wanted) { return normalizedNameChar(typed) == wanted; });
}

}  // namespace

std::string normalizeCapabilityName(std::string_view name) {
    std::string normalized(trimSpace(name));
    std::ranges::transform(normalized, normalized.begin(), normalizedNameChar);
    return normalized;
}

bool isFetchFile(std::string_view name) { return namesCapability(name, kFetchFile); }

bool isLocalOnly(const CapabilityRuntimeMeta& meta) { return isFetchFile(meta.Name); }

// Case is kept here, unlike in capability names: " Page-Size " becomes "Page_Size".
std::string normalizeParamKey(std::string_view key) {
    std::string normalized(trimSpace(key));
    std::ranges::replace(normalized, '-', '_');
    return normalized;
}

CapabilityRuntimeMeta ApplyRuntimeConstraints(CapabilityRuntimeMeta meta) {
    if (isFetchFile(meta.Name)) {
        meta.CloudOnly = false;
        meta.LocalSupported = true;
        meta.LocalSource = kGeneratedLocalSource;
        meta.LocalDeps = {};
        return meta;
    }
    if (namesCapability(meta.Name, kQueryTaskCommand)) meta.CloudOnly = true;
    if (meta.CloudOnly) {
        meta.LocalSupported = false;
        meta.LocalSource = {};
        meta.LocalDeps = {};
    }
    return meta;
}

std::string_view ModeLabel(const CapabilityRuntimeMeta& meta) {
    const CapabilityRuntimeMeta constrained = ApplyRuntimeConstraints(meta);
    if (isLocalOnly(constrained)) return "local only";
    if (constrained.CloudOnly) return "cloud only";
    if (constrained.LocalSupported) return "cloud + local";
    return "cloud";
}

}  // namespace kestrova::catalog
