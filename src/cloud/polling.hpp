#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cloud/client.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::cloud {

// How query-task waits for its task; by default it does not poll at all.
struct QueryTaskPollOptions {
    std::chrono::nanoseconds PollInterval = std::chrono::seconds(10);
    std::int64_t MaxAttempts = 0;
    bool PollComplete = false;
};

// The polling options of query-task taken out of its parameters (other commands keep them as
// request members). A bad option fails with its own message and gives no parameters.
struct SplitParams {
    QueryTaskPollOptions options;
    Value request;
};
Result<SplitParams> splitQueryTaskOptions(std::string_view command, const Value& params);

// Readings of dynamic parameter values: numbers of either kind, or text.
Result<double> parseFloat64(const Value& value);
// Floating-point values are truncated toward zero; text is a base-10 integer.
Result<std::int64_t> parseInt(const Value& value);
Result<bool> parseBool(const Value& value);

// Queries the task again, waiting the interval (on the context's clock) before each query, until
// its status ends it or the attempts are used up; without polling options the first answer
// stands. On a terminal the wait shows "query-task  status running  attempt 2  elapsed 20s". The
// stop of the call ends a wait at once: "query-task 轮询失败: interrupted (SIGINT)".
Result<Value> maybePollQueryTask(Context& ctx, const Client& client, const Value& request, Value answer,
                                 const QueryTaskPollOptions& options);

}  // namespace kestrova::cloud
