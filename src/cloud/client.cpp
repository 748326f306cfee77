/*
 * Builds requests to the cloud API, sends them, and turns the answers into JSON objects or errors.
 * Client::Call looks the command up in the registry, moves arguments into path placeholders and
 * gives the rest to newRequest as query or body; send then splits failures from usable answers. A
 * status of 400 or more becomes an APIError that keeps both the raw body and its decoded form,
 * from which errorResponse later builds the document to print.
 */
#include "cloud/client.hpp"

#include <memory>
#include <vector>

#include "cloud/api_info.hpp"
#include "cloud/request.hpp"
#include "config/config.hpp"
#include "support/format.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace kestrova::cloud {

namespace {

constexpr std::string_view kUnknownError = "unknown error";

// Outside input (a task id, a query value) is escaped as one component, so that it can never
// change which endpoint a request reaches.
std::string queryString(const Value& query) {
    // {"a": 1, "b": "x&y"} becomes "a=1&b=x%26y": the "&" inside a value is escaped, so it cannot
    // start another pair.
    std::vector<std::string> pairs;
    for (const auto& [name, value] : query.items()) {
        pairs.push_back(escapeComponent(name) + "=" + escapeComponent(formatValue(value)));
    }
    return join(pairs, "&");
}

// Slashes are stripped on both sides first, so exactly one joins them: "base//" and "/api/v1" give
// "base/api/v1".
std::string joinURL(std::string_view endpoint, std::string_view path) {
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(endpoint) + "/" + std::string(path);
}

// The first text form among `names` of `object` that is not empty.
std::string firstText(const Value& object, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        // A member that is absent, null or blank is passed over, which lets the next name supply
        // the text.
        if (std::string text = valueText(memberOf(object, name)); !text.empty()) return text;
    }
    return "";
}

bool isEmptyString(const Value& value) { return value.is_string() && asString(value)->empty(); }

}  // namespace

// The client refers to the context's transport and environment instead of owning them, so it must
// not outlive them.
Client NewClient(const Context& ctx, const CloudSettings& settings, std::chrono::milliseconds limit) {
    std::string endpoint(trimSpace(settings.Endpoint));
    if (endpoint.empty()) endpoint = config::kDefaultEndpoint;
    return Client{std::move(endpoint),
                  std::string(trimSpace(settings.APIKey)),
                  std::string(trimSpace(settings.Surface)),
                  std::string(trimSpace(settings.Runtime)),
                  ctx.http,
                  ctx.env,
                  limit};
}

Result<http::Request> Client::newRequest(std::string_view method, std::string_view path, const Value* query,
                                         const Value* body) const {
    http::Request request;
    request.method = std::string(method);
    request.url = joinURL(Endpoint, path);
    // An empty query leaves the URL without a trailing "?".
    if (query != nullptr && query->is_object() && !query->empty()) request.url += "?" + queryString(*query);
    if (body != nullptr) {
        KESTROVA_TRY_ASSIGN(encoded, writeJson(*body, kCompactJson));
        request.body = std::move(encoded);
    }
    request.headers = clientHeaders(env, Surface, Runtime);
    // Without a key the header is left out altogether, not sent as a bare "Bearer ".
    if (!APIKey.empty()) request.headers.emplace_back(std::string(kHeaderAuthorization), "Bearer " + APIKey);
    request.timeout = limit;
    return request;
}

Result<Value> Client::send(const http::Request& request) const {
    KESTROVA_TRY_ASSIGN(response, HTTPClient.send(request));
    if (response.status >= 400) return fail(newAPIError(response.status, std::move(response.body)));
    // An empty body counts as success with no members and is settled before parsing, since it is
    // not valid JSON.
    if (response.body.empty()) return Value::object();
    KESTROVA_TRY_ASSIGN(payload, parseJson(response.body));
    KESTROVA_TRY(checkRecordValue(payload, "map[string]interface {}"));
    // A JSON null is treated like an empty body, so callers can look up members without a special
    // case.
    if (payload.is_null()) return Value::object();
    return payload;
}

Result<Value> Client::Call(std::string_view api, const Value& args) const {
    const APIInfo* info = findAPIInfo(api);
    if (info == nullptr) return fail(errorf("unknown api: %s", api));
    // A copy, because placed arguments are erased from it below; args that are no object count as
    // having no arguments.
    Value payload = args.is_object() ? args : Value::object();
    std::string path = info->Path;
    std::vector<std::string> placed;
    for (const auto& [name, value] : payload.items()) {
        const std::string placeholder = "{" + name + "}";
        if (const auto at = path.find(placeholder); at != std::string::npos) {
            // With task_id "a/b", "/api/v1/tasks/{task_id}" becomes "/api/v1/tasks/a%2Fb", still a
            // single path segment.
            path.replace(at, placeholder.size(), escapeComponent(formatValue(value)));
            placed.push_back(name);
        }
    }
    // Erased only after the loop, as erasing while iterating would invalidate the iterator.
    // Without this step a placed argument would be sent a second time in the query or body.
    for (const std::string& name : placed) payload.erase(name);
    // The registry's methods are upper case already.
    const bool inQuery = info->Method == "GET" || info->Method == "DELETE";
    // Exactly one of the two pointers is set. A POST without arguments therefore still carries the
    // body "{}", while a GET without arguments carries nothing.
    KESTROVA_TRY_ASSIGN(request,
                        newRequest(info->Method, path, inQuery ? &payload : nullptr, inQuery ? nullptr : &payload));
    return send(request);
}

Error newAPIError(int status, std::string body) {
    Value payload;
    if (!body.empty()) {
        // A body that is not JSON, or is JSON but no object, leaves payload null; the raw text
        // then serves as the message.
        if (auto decoded = parseJson(body); decoded && decoded->is_object()) payload = std::move(*decoded);
    }
    std::string message(trimSpace(extractErrorMessage(payload)));
    if (message.empty()) message = trimSpace(body);
    // Last resort for a blank body: status 404 gives "HTTP 404: Not Found".
    if (message.empty()) message = http::statusText(status);
    const std::string text = textf("HTTP %d: %s", status, message);
    return Error(text, std::make_shared<const APIError>(status, std::move(body), std::move(payload)));
}

std::string valueText(const Value* value) {
    if (value == nullptr) return "";
    std::string text(trimSpace(formatValue(*value)));
    // A string member that literally reads "<nil>" is therefore treated as absent too.
    return text == "<nil>" ? "" : text;
}

std::string extractStringField(const Value& payload, std::string_view name) {
    return valueText(memberOf(payload, name));
}

std::string extractErrorMessage(const Value& payload) {
    if (!payload.is_object() || payload.empty()) return "";
    // An error object is searched first, but one without usable text does not end the search.
    // {"error": "b", "message": "a"} gives "a", because a plain error string is used only after
    // message and msg.
    if (const Value* error = objectMember(payload, "error")) {
        if (std::string text = firstText(*error, {"message", "error", "msg"}); !text.empty()) return text;
    }
    if (std::string text = firstText(payload, {"message", "msg"}); !text.empty()) return text;
    if (auto error = stringMember(payload, "error")) return std::string(trimSpace(*error));
    return "";
}

Value errorResponse(const Error& error, std::string taskID, std::string requestID) {
    Value document = {{"success", false}};
    if (const auto* api = dynamic_cast<const APIError*>(error.detail())) {
        // The decoded answer is passed on whole, so its extra members reach the output; only an
        // undecoded body is reduced to trimmed text.
        document["error"] = api->Payload.is_null() ? Value(std::string(trimSpace(api->Body))) : api->Payload;
        // Ids handed in by the caller win; those in the answer only fill the gaps.
        if (requestID.empty()) requestID = extractRequestID(api->Payload);
        if (taskID.empty()) taskID = extractTaskID(api->Payload);
    } else {
        document["error"] = error.message();
    }
    // Reached for example by an HTTP failure with a blank body: the document then says "unknown
    // error", without the status text held in the error's message.
    if (isEmptyString(document["error"])) document["error"] = kUnknownError;
    if (!taskID.empty()) document["task_id"] = std::move(taskID);
    if (!requestID.empty()) document["request_id"] = std::move(requestID);
    return document;
}

Value businessFailureResponse(const Value& payload) {
    Value document = {{"success", false}};
    const Value* error = memberOf(payload, "error");
    // The error is copied with its JSON type, so an object stays an object and is not flattened to
    // text.
    document["error"] = error != nullptr ? *error : Value(kUnknownError);
    if (std::string taskID = extractTaskID(payload); !taskID.empty()) document["task_id"] = std::move(taskID);
    if (std::string requestID = extractRequestID(payload); !requestID.empty())
        document["request_id"] = std::move(requestID);
    return document;
}

}  // namespace kestrova::cloud
