#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "modes/override.hpp"
#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::mcp {

struct ServerOptions {
    std::vector<std::string> domains;  // the domains whose tools are listed; empty: all
    modes::ModeOverride mode;          // --local / --cloud for every call
    // How long calls still running when the input ends may go on before they are cancelled.
    std::chrono::milliseconds shutdownGrace{1000};
    std::size_t workers = 4;  // calls that run at once; later ones wait their turn
};

// Serves the Model Context Protocol over stdio: JSON-RPC messages, one per line, read from
// `inFd` by one reader (this thread), tool calls run on a fixed pool of worker threads that live
// as long as the server (the parent-death signal of a call's ffmpeg follows the thread that
// started it), every line written by one writer that owns `outFd`, replies matched by id. A call
// is cancelled by notifications/cancelled as an interrupt ends a command-line call, and is then
// not answered. Returns when the input ends (calls still running get the grace, then are
// cancelled) or, with the signal's error, when SIGINT, SIGTERM or SIGHUP arrives (every call is
// stopped at once).
Status serve(Context& ctx, const ServerOptions& options, int inFd, int outFd);

}  // namespace kestrova::mcp
