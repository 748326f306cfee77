#include "catalog/catalog.hpp"

#include <algorithm>

#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::catalog {

std::string flagNameFor(std::string_view paramName) {
    std::string flag(paramName);
    std::ranges::replace(flag, '_', '-');
    return flag;
}

std::span<const DomainMeta> domainList() {
    static const auto& sorted = *new std::vector<DomainMeta>([] {
        const std::span<const DomainMeta> stored = generatedDomains();
        std::vector<DomainMeta> domains(stored.begin(), stored.end());
        std::ranges::sort(domains, {}, &DomainMeta::Name);
        return domains;
    }());
    return sorted;
}

std::span<const CapabilityMeta> capabilityList() {
    // Entries are views of the compiled-in data: the listing copies only the records themselves.
    static const auto& listed = *new std::vector<CapabilityMeta>([] {
        std::vector<CapabilityMeta> capabilities;
        capabilities.reserve(generatedCapabilities().size());
        for (const CapabilityMeta& stored : generatedCapabilities()) {
            CapabilityMeta& meta = capabilities.emplace_back(applyCapabilityConstraints(stored));
            if (meta.ModeLabel.empty()) meta.ModeLabel = ModeLabel(meta);
        }
        std::ranges::sort(capabilities, {}, &CapabilityMeta::Name);
        return capabilities;
    }());
    return listed;
}

const std::map<std::string_view, CapabilityGroup>& capabilitiesByDomain() {
    static const auto& grouped = *new std::map<std::string_view, CapabilityGroup>([] {
        std::map<std::string_view, CapabilityGroup> byDomain;
        for (const CapabilityMeta& meta : capabilityList()) byDomain[meta.Domain].push_back(&meta);
        return byDomain;
    }());
    return grouped;
}

const CapabilityGroup& capabilitiesInDomain(std::string_view domain) {
    static const CapabilityGroup none;
    const auto& grouped = capabilitiesByDomain();
    const auto found = grouped.find(domain);
    return found == grouped.end() ? none : found->second;
}

CapabilityMeta applyCapabilityConstraints(CapabilityMeta meta) {
    CapabilityRuntimeMeta& runtime = meta;
    // Assigning through the base reference replaces the runtime fields only; parameters, labels
    // and output type stay as they were.
    runtime = ApplyRuntimeConstraints(runtime);
    return meta;
}

const CapabilityMeta* findCapability(std::string_view name) {
    const auto& capabilities = capabilityList();
    const auto found = std::ranges::find(capabilities, name, &CapabilityMeta::Name);
    return found == capabilities.end() ? nullptr : &*found;
}

std::string capabilityInvocation(const CapabilityMeta& meta) {
    return textf("kestrova-cli %s %s", meta.Domain, meta.Name);
}

std::string capabilityInvocationByName(std::string_view name) {
    const CapabilityMeta* found = findCapability(name);
    return found == nullptr ? textf("kestrova-cli %s", name) : capabilityInvocation(*found);
}

std::string capabilityDisplayName(const CapabilityMeta& meta) {
    const std::string_view displayName = trimSpace(meta.DisplayName);
    return std::string(displayName.empty() ? meta.Name : displayName);
}

}  // namespace kestrova::catalog
