#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/constraints.hpp"

namespace kestrova::catalog {

struct DomainMeta {
    std::string Name;
    std::string Description;
};

struct ParamMeta {
    std::string Name;      // key in the parameter map, lower_snake_case
    std::string FlagName;  // Name with "_" turned into "-"
    std::string Description;
    std::string Type;      // "string", "number", "integer", "boolean", "array" or "object"
    std::string ItemType;  // for "array": "string" or "object"
    bool Required = false;
    std::vector<std::string> Enum;
    bool HasDefault = false;
    std::string DefaultValue;
    bool JSONEncoded = false;

    bool operator==(const ParamMeta&) const = default;
};

// A catalog entry. Its runtime part (name, domain, description, where it may run, local
// dependencies) is the record mode selection reads, so dispatch takes an entry as it is.
struct CapabilityMeta : CapabilityRuntimeMeta {
    std::string DisplayName;
    std::string ModeLabel;
    std::vector<std::string> LocalLimitations;
    bool Async = false;
    std::string AsyncQueryCommand;
    std::string OutputType;  // "video", "audio", "file" or "query-task"
    std::vector<ParamMeta> Params;
};

// The flag name of a parameter: its key with every "_" turned into "-".
std::string flagNameFor(std::string_view paramName);

// The stored catalog as compiled in, before the runtime constraints; listings use the functions below.
const std::vector<DomainMeta>& generatedDomains();
// A fresh copy of the stored capability rows (capabilityList is built from it once).
std::vector<CapabilityMeta> generatedCapabilities();

// The listings below are built on first use and never destroyed: the process ends right after
// the one command it runs, and tearing the tables down at exit would cost as much as building them.

// The domains sorted by name.
const std::vector<DomainMeta>& domainList();
// The constrained catalog with mode labels, sorted by name.
const std::vector<CapabilityMeta>& capabilityList();
// Entries of capabilityList, which stay at their place for the whole run.
using CapabilityGroup = std::vector<const CapabilityMeta*>;
// capabilityList grouped by domain, each group sorted by name; missing domains have no key.
const std::map<std::string, CapabilityGroup>& capabilitiesByDomain();
// One group of capabilitiesByDomain; empty for a domain without entries.
const CapabilityGroup& capabilitiesInDomain(const std::string& domain);

// The entry with the runtime constraints applied to its runtime part.
CapabilityMeta applyCapabilityConstraints(CapabilityMeta meta);
// The entry of capabilityList named exactly `name`; nullptr when there is none.
const CapabilityMeta* findCapability(std::string_view name);
std::string capabilityInvocation(const CapabilityMeta& meta);
std::string capabilityInvocationByName(const std::string& name);
std::string capabilityDisplayName(const CapabilityMeta& meta);

}  // namespace kestrova::catalog
