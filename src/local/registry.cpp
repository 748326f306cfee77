#include "local/registry.hpp"

#include <variant>

#include "catalog/constraints.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

std::vector<std::string> cloneStrings(const std::vector<std::string>& values) {
    std::vector<std::string> kept;
    for (const std::string& value : values) {
        const std::string_view trimmed = trimSpace(value);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    return kept;
}

bool hasHandler(const Handler& handler) {
    // Whichever function type the variant holds, a null pointer counts as no handler.
    return std::visit([](auto function) { return function != nullptr; }, handler);
}

}  // namespace

std::string normalizeCommand(std::string_view command) {
    return catalog::normalizeCapabilityName(std::string(command));
}

void mergeRegistrations(Registry& registry, const std::vector<Registration>& entries, bool override) {
    for (const Registration& entry : entries) {
        std::string key = normalizeCommand(entry.Command);
        if (key.empty() || !hasHandler(entry.run)) continue;
        if (registry.contains(key) && !override) continue;
        registry[key] = Registration{key, entry.Source, cloneStrings(entry.Dependencies), entry.run};
    }
}

Registry loadRegistrations() {
    Registry registry;
    mergeRegistrations(registry, Registrations(), false);
    // Hand-written handlers would replace generated ones of the same name; there are none yet.
    mergeRegistrations(registry, {}, true);
    return registry;
}

const Registration* Resolve(std::string_view command) {
    // A fixed table, built once and only read afterwards.
    static const Registry registry = loadRegistrations();
    // The returned pointer stays valid until the program's statics are destroyed, as the table is
    // not changed after it is built.
    const auto found = registry.find(normalizeCommand(command));
    return found == registry.end() ? nullptr : &found->second;
}

}  // namespace kestrova::local
