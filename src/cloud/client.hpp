#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/executor.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace kestrova::cloud {

// Every request to the cloud API and every upload may take this long, from sending until the
// answer's body has been read.
inline constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(600);

// The HTTP client of the cloud API, made per cloud call: the base URL, the API key, the two
// client labels, and the transport and environment of the invocation.
struct Client {
    std::string Endpoint;
    std::string APIKey;
    std::string Surface;
    std::string Runtime;
    http::Client& HTTPClient;
    const Environment& env;  // the surface and runtime labels are resolved from it per request
    std::chrono::milliseconds limit = kRequestLimit;

    // A request to Endpoint + "/" + path with the client headers. Every name and value of `query`
    // (an object, or nullptr) is percent-encoded as a query component; `body` (an object, or
    // nullptr for none) is sent as compact JSON.
    Result<http::Request> newRequest(std::string_view method, std::string_view path, const Value* query,
                                     const Value* body) const;
    // Sends a request built by newRequest: an APIError for a status of 400 or more, else the
    // answer's JSON object (an empty object for an empty body).
    Result<Value> send(const http::Request& request) const;
    // Calls the API the registry names for `api` with `args` (which stays unchanged).
    Result<Value> Call(std::string_view api, const Value& args) const;
};

// The texts trimmed; a blank endpoint becomes the default endpoint. `limit` is for tests that
// need a stalled server to fail quickly.
Client NewClient(const Context& ctx, const CloudSettings& settings, std::chrono::milliseconds limit = kRequestLimit);

// An answer with an HTTP status of 400 or more. The error's message is "HTTP <status>: <text>",
// the text being the answer's own message, else its body, else the status's reason phrase.
class APIError final : public ErrorDetail {
public:
    APIError(int status, std::string body, Value payload)
        : StatusCode(status), Body(std::move(body)), Payload(std::move(payload)) {}
    int StatusCode;
    std::string Body;  // as received, untrimmed
    Value Payload;     // the body decoded as an object; null when empty or not an object
};

// The APIError of an answer, as an Error carrying it.
Error newAPIError(int status, std::string body);

// The text form of a value: "%v", trimmed, with absent (nullptr), null and "<nil>" as "".
std::string valueText(const Value* value);
// The text form of the member `name` of `payload`; "" for a payload that is no object.
std::string extractStringField(const Value& payload, std::string_view name);
inline std::string extractTaskID(const Value& payload) { return extractStringField(payload, "task_id"); }
inline std::string extractRequestID(const Value& payload) { return extractStringField(payload, "request_id"); }

// The message an answer carries: error.message, error.error, error.msg, message, msg, or the
// text of `error`; "" when none.
std::string extractErrorMessage(const Value& payload);

// The failure document of an error of the cloud call itself; an APIError prints its answer.
Value errorResponse(const Error& error, std::string taskID, std::string requestID);
// The failure document of an answer that reports `success` false.
Value businessFailureResponse(const Value& payload);

}  // namespace kestrova::cloud
