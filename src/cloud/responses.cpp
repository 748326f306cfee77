/*
 * Classifies cloud answers by `status` and `success` and builds the JSON document for each kind of
 * command. formatCommandResponse picks the builder. The synchronous and query-task builders copy
 * selected members first and lift `result` last, so a result member replaces a copied one of the
 * same name.
 */
#include "cloud/responses.hpp"

#include <string>

#include "cloud/api_info.hpp"
#include "cloud/client.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

std::string statusOf(const Value& answer) { return lowerUnicode(extractStringField(answer, "status")); }

// Sets `name` to the answer's member in text form when that is not empty.
void copyText(Value& document, const Value& answer, std::string_view name) {
    // Empty text leaves the member out instead of writing an empty string.
    if (std::string text = extractStringField(answer, name); !text.empty())
        document[std::string(name)] = std::move(text);
}

void copyBoolSuccess(Value& document, const Value& answer) {
    if (auto success = boolMember(answer, "success")) document["success"] = *success;
}

// The members of the answer's `result` object land at the top level, over what is there.
void liftResult(Value& document, const Value& answer) {
    const Value* result = objectMember(answer, "result");
    if (result == nullptr) return;
    for (const auto& [name, value] : result->items()) document[name] = value;
}

bool isEmptyAnswer(const Value& answer) { return !answer.is_object() || answer.empty(); }

}  // namespace

bool isTerminalTaskStatus(const Value& answer) {
    const std::string status = statusOf(answer);
    return status == "completed" || isTerminalFailure(answer);
}

bool isTerminalFailure(const Value& answer) {
    const std::string status = statusOf(answer);
    return status == "failed" || status == "canceled" || status == "cancelled";
}

bool isBusinessFailure(const Value& answer) {
    const auto success = boolMember(answer, "success");
    // A missing `success` is no failure; only an explicit false is.
    return !isEmptyAnswer(answer) && success.has_value() && !*success;
}

Value formatCommandResponse(std::string_view command, const Value& answer) {
    // Tested first for every command, so a query-task answer with `success` false does not reach
    // queryTaskResponse from here, whatever its status.
    if (isBusinessFailure(answer)) return businessFailureResponse(answer);
    if (command == kQueryTaskCommand) return queryTaskResponse(answer);
    if (isSyncCommand(command)) return syncToolResponse(answer);
    return asyncTaskResponse(answer);
}

Value asyncTaskResponse(const Value& answer) {
    // Set without a check, so the document has task_id even for an empty answer, unlike the two
    // builders below, which then give {}.
    Value document = {{"task_id", extractTaskID(answer)}};
    copyBoolSuccess(document, answer);
    copyText(document, answer, "request_id");
    return document;
}

Value syncToolResponse(const Value& answer) {
    Value document = Value::object();
    if (isEmptyAnswer(answer)) return document;
    copyBoolSuccess(document, answer);
    for (std::string_view name : {"task_id", "request_id", "status"}) copyText(document, answer, name);
    // With status "done" at the top and a result of {"status": "ok"}, the document ends up with
    // "ok".
    liftResult(document, answer);
    return document;
}

Value queryTaskResponse(const Value& answer) {
    Value document = Value::object();
    if (isEmptyAnswer(answer)) return document;
    document["task_id"] = extractTaskID(answer);
    for (std::string_view name : {"request_id", "status"}) copyText(document, answer, name);
    if (isTerminalFailure(answer)) {
        // The status decides here: a failed or canceled task gets `success` false even when the
        // answer has no such member.
        document["success"] = false;
        if (const Value* error = memberOf(answer, "error")) document["error"] = *error;
    }
    liftResult(document, answer);
    return document;
}

}  // namespace kestrova::cloud
