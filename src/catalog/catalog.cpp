/*
 * Turns the compiled-in rows into sorted views that are looked up by name or by domain. Capability
 * rows are constrained, labelled and sorted once; the domain map then holds pointers into that
 * finished list. The views are function-local statics, so the first call builds one and later
 * calls return the same object.
 */
#include "catalog/catalog.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace kestrova::catalog {

std::string flagNameFor(std::string_view paramName) {
    std::string flag(paramName);
    std::ranges::replace(flag, '_', '-');
    return flag;
}

const std::vector<DomainMeta>& domainList() {
    static const std::vector<DomainMeta> sorted = [] {
        std::vector<DomainMeta> domains = generatedDomains();
        std::ranges::sort(domains, {}, &DomainMeta::Name);
        return domains;
    }();
    return sorted;
}

const std::vector<CapabilityMeta>& capabilityList() {
    static const auto& listed = *new std::vector<CapabilityMeta>([] {
        std::vector<CapabilityMeta> capabilities = generatedCapabilities();
        for (CapabilityMeta& meta : capabilities) {
            meta = applyCapabilityConstraints(std::move(meta));
            // Must follow the constraints, because the label is computed from the constrained
            // record; a label already present is kept.
            if (meta.ModeLabel.empty()) meta.ModeLabel = ModeLabel(meta);
        }
        std::ranges::sort(capabilities, {}, &CapabilityMeta::Name);
        return capabilities;
    }());
    return listed;
}

const std::map<std::string, CapabilityGroup>& capabilitiesByDomain() {
    static const auto& grouped = *new std::map<std::string, CapabilityGroup>([] {
        std::map<std::string, CapabilityGroup> byDomain;
        // Walking the sorted list leaves each group sorted too. The pointers stay valid because
        // capabilityList is not changed after it is built.
        for (const CapabilityMeta& meta : capabilityList()) byDomain[meta.Domain].push_back(&meta);
        return byDomain;
    }());
    return grouped;
}

const CapabilityGroup& capabilitiesInDomain(const std::string& domain) {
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

std::string capabilityInvocation(const CapabilityMeta& meta) { return "kestrova-cli " + meta.Domain + " " + meta.Name; }

std::string capabilityInvocationByName(const std::string& name) {
    const CapabilityMeta* found = findCapability(name);
    // An unknown name still gives a command line, just without a domain: "foo" becomes
    // "kestrova-cli foo".
    return found == nullptr ? "kestrova-cli " + name : capabilityInvocation(*found);
}

std::string capabilityDisplayName(const CapabilityMeta& meta) {
    const std::string_view displayName = trimSpace(meta.DisplayName);
    return displayName.empty() ? meta.Name : std::string(displayName);
}

}  // namespace kestrova::catalog
