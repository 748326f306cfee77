#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/constraints.hpp"

namespace kestrova::catalog {

// The records of the catalog. Their texts are views of the compiled-in texts, their lists views
// of tables made once, and both last for the whole run: building the catalog copies no text, and a
// record stays valid wherever it is copied to.

struct DomainMeta {
    std::string_view Name;
    std::string_view Description;
};

struct ParamMeta {
    std::string_view Name;      // key in the parameter map, lower_snake_case
    std::string_view FlagName;  // Name with "_" turned into "-"
    std::string_view Description;
    std::string_view Type;      // "string", "number", "integer", "boolean", "array" or "object"
    std::string_view ItemType;  // for "array": "string" or "object"
    bool Required = false;
    StaticList<std::string_view> Enum;
    bool HasDefault = false;
    std::string_view DefaultValue;
    bool JSONEncoded = false;

    bool operator==(const ParamMeta&) const = default;
};

// A catalog entry. Its runtime part (name, domain, description, where it may run, local
// dependencies) is the record mode selection reads, so dispatch takes an entry as it is.
struct CapabilityMeta : CapabilityRuntimeMeta {
    std::string_view DisplayName;
    std::string_view ModeLabel;
    StaticList<std::string_view> LocalLimitations;
    bool Async = false;
    std::string_view AsyncQueryCommand;
    std::string_view OutputType;  // "video", "audio", "file" or "query-task"
    StaticList<ParamMeta> Params;
};

// The flag name of a parameter: its key with every "_" turned into "-".
std::string flagNameFor(std::string_view paramName);

// The stored catalog as compiled in, before the runtime constraints; listings use the functions below.
std::span<const DomainMeta> generatedDomains();
std::span<const CapabilityMeta> generatedCapabilities();

// The listings below are built on first use and never destroyed: the process ends right after
// the one command it runs.

// The domains sorted by name.
std::span<const DomainMeta> domainList();
// The constrained catalog with mode labels, sorted by name.
std::span<const CapabilityMeta> capabilityList();
// Entries of capabilityList, which stay at their place for the whole run.
using CapabilityGroup = std::vector<const CapabilityMeta*>;
// capabilityList grouped by domain, each group sorted by name; missing domains have no key.
const std::map<std::string_view, CapabilityGroup>& capabilitiesByDomain();
// One group of capabilitiesByDomain; empty for a domain without entries.
const CapabilityGroup& capabilitiesInDomain(std::string_view domain);

// The entry with the runtime constraints applied to its runtime part.
CapabilityMeta applyCapabilityConstraints(CapabilityMeta meta);
// The entry of capabilityList named exactly `name`; nullptr when there is none.
const CapabilityMeta* findCapability(std::string_view name);
std::string capabilityInvocation(const CapabilityMeta& meta);
std::string capabilityInvocationByName(std::string_view name);
std::string capabilityDisplayName(const CapabilityMeta& meta);

}  // namespace kestrova::catalog
