#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/plans/plan.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

// Readers of the parameter map for plans. Their messages carry the words the error
// classification reads ("必填参数", "必须是", "至少需要", ...), so each is built in one place.

// A string parameter, trimmed and checked for unsafe characters (label: the key); nothing when
// absent or blank; "<key> 必须是字符串" for another kind (also a null under the key).
Result<std::optional<std::string>> optionalStringParam(const Value& params, std::string_view key);
// The same, "<key> 是必填参数" when absent or blank.
Result<std::string> requiredStringParam(const Value& params, std::string_view key);

// A list whose elements are all strings, each trimmed, blank ones dropped, each checked;
// "<key> 必须是字符串数组" for anything else.
Result<std::vector<std::string>> stringListValue(const Value& value, std::string_view key);
// The same for the parameter `key`: "<key> 是必填参数" when absent, "<key> 至少需要 1 个元素" when
// nothing is left.
Result<std::vector<std::string>> requiredStringListParam(const Value& params, std::string_view key);

// The required string parameter `key` turned into a local file (`call.materialize`).
Result<LocalInputRef> requiredInput(const Value& params, std::string_view key, CallSupport& call);
// Every value turned into a local file, in order; the first failure stops the rest.
Result<std::vector<LocalInputRef>> materializeAll(const std::vector<std::string>& values, CallSupport& call);
// The required string parameters `keys` turned into local files in order, every one read before
// the first is turned, so that a missing later input fails before anything is downloaded.
Result<std::vector<LocalInputRef>> requiredInputs(const Value& params, std::initializer_list<std::string_view> keys,
                                                  CallSupport& call);

// A finite number given as a number or as a text (blank text counts as absent); "<key> 必须是数字"
// else.
Result<std::optional<double>> optionalFloatParam(const Value& params, std::string_view key);

// "<key> 当前不支持本地执行，请使用 cloud 模式" when the key holds anything but an empty value
// (null, an empty list, a blank text).
Status unsupportedIfPresent(const Value& params, std::string_view key);

// The string value of `key` as given (not trimmed) when it is a string that is not blank, else
// `fallback`.
std::string valueOrDefault(const Value& params, std::string_view key, std::string_view fallback);

// The number under `key` of an object (a parameter map or a cue), in either stored form.
std::optional<double> numberField(const Value& object, std::string_view key);

// The cut of a trim: "start_time 必须大于等于 0", "end_time 必须大于 0", "end_time 必须大于 start_time".
Status validateTrimWindow(std::optional<double> start, std::optional<double> end);
// The length of the cut: the end minus the start (or the end alone); none without an end.
std::optional<double> trimDuration(std::optional<double> start, std::optional<double> end);

}  // namespace kestrova::local
