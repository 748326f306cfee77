#include "mcp/jsonrpc.hpp"

#include <cmath>

namespace kestrova::mcp {

namespace {

constexpr JsonOptions kLineJson{false, false, false};
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53: every integer below is exact

std::string compact(const Value& value) {
    // The values written are built here or decoded from JSON, so no number is NaN or infinite.
    return writeJson(value, kLineJson).value_or("null");
}

// A string, or a whole number: the ids JSON-RPC allows besides null, which MCP forbids.
bool isValidId(const Value& id) {
    if (id.is_string()) return true;
    if (!id.is_number()) return false;
    const double number = *asNumber(id);
    return std::isfinite(number) && number == std::trunc(number);
}

// An integer id beyond a double's exact range, as the client wrote it.
Value exactId(std::string_view line, const Value& id) {
    if (!id.is_number() || std::fabs(*asNumber(id)) < kExactIntegerLimit) return id;
    auto exact = parseJson(line, JsonNumbers::RecordIntegers);
    const Value* member = exact ? memberOf(*exact, "id") : nullptr;
    return member != nullptr && member->is_number_integer() ? *member : id;
}

}  // namespace

Incoming parseMessage(std::string_view line) {
    auto parsed = parseJson(line);
    if (!parsed) return Refused{nullptr, kParseError, "Parse error: " + parsed.error().message()};
    const Value& message = *parsed;
    if (!message.is_object()) return Refused{nullptr, kInvalidRequest, "Invalid Request: not a JSON-RPC object"};
    const Value* idMember = memberOf(message, "id");
    const bool hasId = message.contains("id");
    Value id = nullptr;
    if (hasId) {
        if (idMember == nullptr || !isValidId(*idMember)) {
            return Refused{nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer"};
        }
        id = exactId(line, *idMember);
    }
    if (stringMember(message, "jsonrpc") != "2.0") {
        return Refused{id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""};
    }
    const Value* method = memberOf(message, "method");
    if (method == nullptr) {
        if (hasId && (message.contains("result") || message.contains("error"))) return ClientResponse{};
        return Refused{id, kInvalidRequest, "Invalid Request: no method"};
    }
    if (!method->is_string()) return Refused{id, kInvalidRequest, "Invalid Request: method must be a string"};
    const Value* params = memberOf(message, "params");
    const bool objectParams = params == nullptr || params->is_object();
    Value body = params != nullptr && objectParams ? *params : Value::object();
    // A notification is never answered, not even when its params are unusable.
    if (!hasId) return Notification{method->get<std::string>(), std::move(body)};
    if (!objectParams) return Refused{id, kInvalidParams, "Invalid params: params must be an object"};
    return Request{std::move(id), method->get<std::string>(), std::move(body)};
}

std::string idKey(const Value& id) { return compact(id); }

std::string resultLine(const Value& id, const Value& result) {
    return compact(Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string errorLine(const Value& id, int code, std::string_view message, const std::optional<Value>& data) {
    Value error{{"code", code}, {"message", message}};
    if (data) error["data"] = *data;
    return compact(Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}});
}

std::string notificationLine(std::string_view method, const Value& params) {
    return compact(Value{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

}  // namespace kestrova::mcp
