#pragma once

#include "output/document.hpp"
#include "support/context.hpp"

namespace kestrova::commands {

// What the commands of one invocation share: its context, and the hook through which the update
// check adds its notices to every capability document.
struct App {
    Context& ctx;
    output::NoticeHook notices;

    // The writer of capability documents on the invocation's standard output.
    output::DocumentWriter documents() const { return output::DocumentWriter(*ctx.streams.out, notices); }
};

}  // namespace kestrova::commands
