#pragma once

#include <string>
#include <variant>
#include <vector>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// How a registered capability runs: a plan run by the ffmpeg frame, or a handler of its own.
using Handler = std::variant<BuildPlanFunc, HandlerFunc>;

// One entry of the local registry.
struct Registration {
    std::string Command;  // the capability name
    std::string Source;   // where the handler comes from: "generated" for every one of ours
    std::vector<std::string> Dependencies;  // the local tools it needs, in a fixed order
    Handler Run;
};

// The registration list, a new copy on every call: the 19 local capabilities, their
// dependencies as the catalog lists them, and their plans or handlers.
std::vector<Registration> Registrations();

}  // namespace kestrova::local
