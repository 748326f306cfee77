#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/jsonrpc.hpp"
#include "support/json.hpp"

namespace kestrova::mcp {

// The two eras of the protocol. Legacy clients open with `initialize` and the session answers in
// the negotiated version from then on; modern clients carry the version and their capabilities in
// each request's `_meta`, and every result says `resultType: "complete"`.
enum class Era { Legacy, Modern };

// The versions the server speaks, newest first: the modern one, then the handshake versions.
const std::vector<std::string>& supportedVersions();

// The state of the connection, kept by the thread that reads the input.
class Session {
public:
    // The result of `initialize`: the client's version when it is a handshake version the server
    // speaks, else the newest such one; the error to answer when the request has none.
    std::variant<Value, Refused> initialize(const Request& request);

    // The era a request other than `initialize` is served in: modern when its `_meta` names a
    // version (an unsupported one is refused with -32022 and the supported list, a missing
    // `clientCapabilities` with -32602); legacy once the session was initialized; otherwise the
    // -32602 that names the missing `_meta` member.
    std::variant<Era, Refused> eraOf(const Request& request) const;

    // `result` as a result of `era`: modern ones say they are complete and who answered.
    static Value complete(Era era, Value result);

    // The result of `server/discover`.
    static Value discovery();

private:
    bool initialized_ = false;
};

// The server's name and version, as results and the handshake name it.
Value serverInfo();

}  // namespace kestrova::mcp
