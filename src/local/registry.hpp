#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "local/plans/registrations.hpp"

namespace kestrova::local {

// The local handlers by normalised capability name.
using Registry = std::map<std::string, Registration, std::less<>>;

// The registration of `command` (normalised first) in the registry built from Registrations()
// when it is first asked; nullptr when the capability has no local handler.
const Registration* Resolve(std::string_view command);

// Surrounding white space removed, "_" turned into "-", lower-cased: TRIM_Video is trim-video.
std::string normalizeCommand(std::string_view command);

// Stores each entry under its normalised name with trimmed, non-blank dependencies; entries
// without a name or handler are skipped. Without `override` the first entry of a name wins.
void mergeRegistrations(Registry& registry, const std::vector<Registration>& entries, bool override);

// The generated registrations, then the hand-written ones (none today) that would replace them.
Registry loadRegistrations();

}  // namespace kestrova::local
