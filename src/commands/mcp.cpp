#include "commands/mcp.hpp"

#include <ostream>

#include "commands/capability.hpp"
#include "mcp/server.hpp"

namespace kestrova::commands {

namespace {

const char* const kMcpLongDescription =
    "Serves every capability as a tool of a Model Context Protocol server over stdio: JSON-RPC messages,\n"
    "one per line, on standard input and output (nothing else is written there; ffmpeg's output and\n"
    "warnings go to standard error). The server ends when standard input ends.\n"
    "\n"
    "Tools are named <domain>_<capability> (editing_trim_video); --domains lists only those of the\n"
    "given domains, and --local or --cloud fix the mode of every call as they do for one call.\n"
    "\n"
    "An agent host starts it from its server entry:\n"
    "  {\"command\": \"kestrova-cli\", \"args\": [\"mcp\"]}";

}  // namespace

std::unique_ptr<cli::Command> newMcpCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "mcp";
    cmd->shortDescription = "Serve every capability as a Model Context Protocol tool over stdio";
    cmd->longDescription = kMcpLongDescription;
    cmd->args = cli::noArgs();
    cmd->flags().addStringList("domains", {}, "Only the tools of these domains (audio, editing, image, shared, video)");
    cmd->run = [&ctx](cli::Command& self, const std::vector<std::string>&) -> Status {
        KESTROVA_TRY_ASSIGN(domains, self.flags().getStringList("domains"));
        // Standard output belongs to the server's writer from here on.
        ctx.streams.out->flush();
        return mcp::serve(ctx, {domains, modeOverrideOf(self)}, ctx.streams.inFd, ctx.streams.outFd);
    };
    return cmd;
}

}  // namespace kestrova::commands
