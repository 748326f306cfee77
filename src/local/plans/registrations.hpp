#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// How a registered capability runs: a plan run by the ffmpeg frame, or a handler of its own.
using Handler = std::variant<BuildPlanFunc, HandlerFunc>;

// One entry of the local registry.
struct Registration {
    std::string Command;                    // the capability name
    std::string Source;                     // where the handler comes from: "generated" for every one of ours
    std::vector<std::string> Dependencies;  // the local tools it needs, in a fixed order
    Handler run;
};

// A capability's handler as its plan group lists it; the rest of its registration is the
// catalog's entry.
struct HandlerRow {
    std::string_view Command;
    Handler run;
};

// Each plan group lists its handlers beside their plans, so that a new local capability is one
// catalog row and one handler row.
std::vector<HandlerRow> cutJoinHandlers();
std::vector<HandlerRow> fetchFileHandlers();
std::vector<HandlerRow> filterHandlers();
std::vector<HandlerRow> metadataHandlers();
std::vector<HandlerRow> overlayHandlers();
std::vector<HandlerRow> subtitleHandlers();

// The rows of every plan group.
std::vector<HandlerRow> handlerRows();

// The registration list, a new copy on every call: each handler row whose capability the catalog
// marks local, with the catalog's source and dependencies. A row the catalog does not know as a
// local capability is left out, since mode selection would never send a call to it.
std::vector<Registration> Registrations();

}  // namespace kestrova::local
