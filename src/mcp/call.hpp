#pragma once

#include <optional>
#include <string>

#include "mcp/tools.hpp"
#include "modes/override.hpp"
#include "support/context.hpp"
#include "support/interrupt.hpp"
#include "support/json.hpp"

namespace kestrova::mcp {

// What one tools/call gave: the CallToolResult to answer with (none when the call was stopped:
// a cancelled call is not answered), and what the call wrote on standard error (fallback
// warnings), for the server's own standard error.
struct CallOutcome {
    std::optional<Value> result;
    std::string warnings;
};

// Runs `tool` with `arguments` as the command line runs the capability: the same binding of
// parameters, the same dispatch with the server's fixed mode (if any), the same document. On a
// context of its own that `stop` ends, with `progress` as its progress hook.
//   - success: the document as `structuredContent` and as JSON text, each file the call wrote
//     that the document names by its absolute path also as a `resource_link` (file:// URI);
//   - a failure document, or arguments that do not bind: `isError` with the message as text
//     (and the failure document as JSON text);
// the warnings of the call as a last text block.
CallOutcome runToolCall(const Context& base, const Tool& tool, const Value& arguments, const modes::ModeOverride& mode,
                        const StopToken& stop, ProgressHook progress);

// The message of a failure document: its `error.message`, its `error` text, or the JSON of its `error`.
std::string failureMessage(const Value& document);

}  // namespace kestrova::mcp
