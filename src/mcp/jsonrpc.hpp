#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"

namespace kestrova::mcp {

// JSON-RPC 2.0 as the Model Context Protocol uses it over stdio: one message per line, requests
// and notifications from the client, responses and notifications from the server.

// The error codes the server answers with.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kUnsupportedProtocolVersion = -32022;

// A request: it gets exactly one response carrying its id (a string or an integer, as sent).
struct Request {
    Value id;
    std::string method;
    Value params;  // an object; an empty one when the request had none
};

// A notification: never answered.
struct Notification {
    std::string method;
    Value params;
};

// A response the client sent (the server sends no requests, so it has nothing to match).
struct ClientResponse {};

// A line that is no message the server can take: answered with this error, to `id` when the
// line named one (else to null).
struct Refused {
    Value id;
    int code = kInvalidRequest;
    std::string message;
    std::optional<Value> data = {};
};

using Incoming = std::variant<Request, Notification, ClientResponse, Refused>;

// Reads one line. Numbers become doubles, as every decoded value does, except an integer id,
// which is echoed exactly as sent.
Incoming parseMessage(std::string_view line);

// The compact text of `id` that tells ids apart: 7 and "7" are two requests.
std::string idKey(const Value& id);

// The lines the server writes, without their line feed: compact JSON with no raw line break.
std::string resultLine(const Value& id, const Value& result);
std::string errorLine(const Value& id, int code, std::string_view message, const std::optional<Value>& data = {});
std::string notificationLine(std::string_view method, const Value& params);

}  // namespace kestrova::mcp
