#pragma once

#include <string_view>

#include "support/json.hpp"

namespace kestrova::cloud {

// The task's `status` is one that ends it: completed, failed, canceled or cancelled (any case).
bool isTerminalTaskStatus(const Value& answer);
// The task ended without success: failed, canceled or cancelled.
bool isTerminalFailure(const Value& answer);

// The answer is not empty and its `success` is the boolean false.
bool isBusinessFailure(const Value& answer);

// The document printed for an answer of `command`: the business failure, the task state, the
// synchronous result or the task reference.
Value formatCommandResponse(std::string_view command, const Value& answer);
Value asyncTaskResponse(const Value& answer);
Value syncToolResponse(const Value& answer);
Value queryTaskResponse(const Value& answer);

}  // namespace kestrova::cloud
