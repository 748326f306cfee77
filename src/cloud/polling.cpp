#include "cloud/polling.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "cloud/api_info.hpp"
#include "cloud/responses.hpp"
#include "support/format.hpp"
#include "support/numbers.hpp"
#include "support/progress.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

// The largest int64, 2^63 - 1, has no exact double, so the casts below are guarded by comparing
// with 2^63 itself.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

// Whole nanoseconds of `seconds`; beyond the range of a duration, the longest one.
std::chrono::nanoseconds secondsToDuration(double seconds) {
    // The fraction below a nanosecond is cut: 2.5 gives 2500000000 and 1e-10 gives 0.
    const double nanos = seconds * 1e9;
    if (nanos >= kInt64Limit) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

// Saturates instead of overflowing. The two tests differ because -2^63 is itself a valid int64
// while 2^63 is not. NaN passes both, so the caller has to exclude it.
std::int64_t truncateToInt64(double value) {
    if (value >= kInt64Limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -kInt64Limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Digits with an optional sign, read in base 10 whatever they begin with ("08" is 8).
Result<std::int64_t> parseDecimalInt(std::string_view text) {
    std::string sign;
    if (text.starts_with('+') || text.starts_with('-')) {
        sign = text.front();
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return fail("not a base-10 integer");
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    // parseIntText gets "-7" for "-007"; the loop leaves the last digit, so "000" arrives as "0"
    // and not as empty text.
    return parseIntText(sign + std::string(text));
}

// Takes the member `name` out of `request` when it is there; `read` turns it into the option.
template <class Read>
Status takeOption(Value& request, std::string_view name, Read read) {
    const auto found = request.find(std::string(name));
    if (found == request.end()) return {};
    // A failed read returns before the erase, and the erase comes last because `read` works on a
    // reference to the member.
    KESTROVA_TRY(read(*found));
    request.erase(found);
    return {};
}

Status readOptions(Value& request, QueryTaskPollOptions& options) {
    KESTROVA_TRY(takeOption(request, "poll_interval_seconds", [&](const Value& value) -> Status {
        auto seconds = parseFloat64(value);
        // NaN needs its own test: it compares false with 0 below and would otherwise reach the
        // cast to nanoseconds.
        if (!seconds || std::isnan(*seconds)) return fail(errorf("%s 必须是数字", "poll_interval_seconds"));
        if (*seconds <= 0) return fail(errorf("%s 必须大于 0", "poll_interval_seconds"));
        options.PollInterval = secondsToDuration(*seconds);
        return {};
    }));
    KESTROVA_TRY(takeOption(request, "max_poll_attempts", [&](const Value& value) -> Status {
        // parseInt truncates, so 2.9 counts as 2 and -0.5 as 0, which is accepted.
        auto attempts = parseInt(value);
        if (!attempts) return fail(errorf("%s 必须是整数", "max_poll_attempts"));
        if (*attempts < 0) return fail(errorf("%s 不能小于 0", "max_poll_attempts"));
        options.MaxAttempts = *attempts;
        return {};
    }));
    return takeOption(request, "poll_complete", [&](const Value& value) -> Status {
        auto complete = parseBool(value);
        if (!complete) return fail(errorf("%s 必须是布尔值", "poll_complete"));
        options.PollComplete = *complete;
        return {};
    });
}

// The line of a poll that waits for query `attempt` (from 1) after an answer; the hook counts the
// attempts, of `MaxAttempts` unless the polling goes on until the task ends.
void showAttempt(ProgressLine& line, const Value& answer, std::int64_t attempt, const QueryTaskPollOptions& options) {
    if (!line.active()) return;
    const std::string status = extractStringField(answer, "status");
    line.update(textf("%s  status %s  attempt %d  elapsed %s", kQueryTaskCommand, status.empty() ? "-" : status,
                      attempt, formatElapsed(line.elapsedSeconds())),
                static_cast<double>(attempt), options.PollComplete ? 0 : static_cast<double>(options.MaxAttempts));
}

}  // namespace

Result<double> parseFloat64(const Value& value) {
    if (value.is_number()) return *asNumber(value);
    if (auto text = asString(value)) return parseFloatText(trimSpace(*text));
    return fail("not a number");
}

Result<std::int64_t> parseInt(const Value& value) {
    // An unsigned number also passes as a signed one, so it is asked for first.
    if (const auto* unsignedInteger = value.get_ptr<const std::uint64_t*>()) {
        return truncateToInt64(static_cast<double>(*unsignedInteger));
    }
    if (const auto* integer = value.get_ptr<const std::int64_t*>()) return *integer;
    if (const auto* real = value.get_ptr<const double*>()) {
        if (std::isnan(*real)) return fail("not an integer");
        return truncateToInt64(*real);
    }
    if (auto text = asString(value)) return parseDecimalInt(trimSpace(*text));
    return fail("not an integer");
}

Result<bool> parseBool(const Value& value) {
    if (auto flag = asBool(value)) return *flag;
    if (auto text = asString(value)) return parseBoolText(trimSpace(*text));
    return fail("not a boolean");
}

Result<SplitParams> splitQueryTaskOptions(std::string_view command, const Value& params) {
    // Parameters that are not an object become an empty one, so the request is an object in either
    // case.
    SplitParams split{{}, params.is_object() ? params : Value::object()};
    if (command != kQueryTaskCommand) return split;
    KESTROVA_TRY(readOptions(split.request, split.options));
    return split;
}

Result<Value> maybePollQueryTask(Context& ctx, const Client& client, const Value& request, Value answer,
                                 const QueryTaskPollOptions& options) {
    if (isTerminalTaskStatus(answer)) return answer;
    if (!options.PollComplete && options.MaxAttempts == 0) return answer;
    const Value* taskID = memberOf(request, "task_id");
    if (taskID == nullptr || formatValue(*taskID).empty()) {
        return fail(errorf("%s 轮询需要 %s", kQueryTaskCommand, "task_id"));
    }
    ProgressLine progress(ctx);
    for (std::int64_t attempt = 0; options.PollComplete || attempt < options.MaxAttempts; ++attempt) {
        showAttempt(progress, answer, attempt + 1, options);
        if (!sleepUnlessStopped(ctx.clock, options.PollInterval, ctx.stop)) {
            return fail(errorf("%s 轮询失败: %s", kQueryTaskCommand, ctx.stop.description()));
        }
        showAttempt(progress, answer, attempt + 1, options);
        auto next = client.Call(kQueryTaskCommand, request);
        if (!next) return fail(errorf("%s 轮询失败: %w", kQueryTaskCommand, next.error()));
        answer = std::move(*next);
        if (isTerminalTaskStatus(answer)) return answer;
    }
    return answer;
}

}  // namespace kestrova::cloud
