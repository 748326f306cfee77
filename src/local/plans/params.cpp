#include "local/plans/params.hpp"

#include <cmath>

#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// Zero, false and an empty object are not empty here, and neither is a list holding one blank
// text.
bool isEmptyParamValue(const Value& value) {
    if (value.is_null()) return true;
    if (value.is_array()) return value.empty();
    if (auto text = asString(value)) return trimSpace(*text).empty();
    return false;
}

// The member `key`, nullptr when the map does not have it (a null under the key is there).
const Value* present(const Value& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto found = params.find(key);
    // The pointer leads into `params` itself, so it holds only as long as that map lives
    // unchanged.
    return found == params.end() ? nullptr : &*found;
}

}  // namespace

Result<std::optional<std::string>> optionalStringParam(const Value& params, std::string_view key) {
    const Value* value = present(params, key);
    if (value == nullptr) return std::nullopt;
    const auto text = asString(*value);
    if (!text) return fail(output::mustBe(key, "字符串"));
    const std::string_view trimmed = trimSpace(*text);
    if (trimmed.empty()) return std::nullopt;
    // The check sees the trimmed text, the same characters that are returned, so surrounding white
    // space cannot make it fail.
    KESTROVA_TRY(ValidateSafeText(trimmed, key));
    return std::string(trimmed);
}

Result<std::string> requiredStringParam(const Value& params, std::string_view key) {
    KESTROVA_TRY_ASSIGN(text, optionalStringParam(params, key));
    if (!text) return fail(output::missingRequired(key));
    return std::move(*text);
}

Result<std::vector<std::string>> stringListValue(const Value& value, std::string_view key) {
    if (!value.is_array()) return fail(output::mustBe(key, "字符串数组"));
    std::vector<std::string> items;
    for (const Value& element : value) {
        const auto text = asString(element);
        if (!text) return fail(output::mustBe(key, "字符串数组"));
        const std::string_view trimmed = trimSpace(*text);
        // Dropping blanks shifts positions: ["a.mp4", " ", "b.mp4"] gives two items, so an index
        // here need not match the caller's list.
        if (trimmed.empty()) continue;
        KESTROVA_TRY(ValidateSafeText(trimmed, key));
        items.emplace_back(trimmed);
    }
    return items;
}

Result<std::vector<std::string>> requiredStringListParam(const Value& params, std::string_view key) {
    const Value* value = present(params, key);
    // Only an absent key is reported as missing; a null under it goes on to stringListValue and
    // fails there as not being a list.
    if (value == nullptr) return fail(output::missingRequired(key));
    auto items = stringListValue(*value, key);
    KESTROVA_TRY(items);
    // Counted after blanks are dropped, so [" "] fails just as [] does.
    if (items->empty()) return fail(output::tooFew(key, "1 个元素"));
    return items;
}

Result<LocalInputRef> requiredInput(const Value& params, std::string_view key, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(value, requiredStringParam(params, key));
    return call.materialize(Value(value));
}

Result<std::vector<LocalInputRef>> materializeAll(const std::vector<std::string>& values, CallSupport& call) {
    std::vector<LocalInputRef> inputs;
    for (const std::string& value : values) {
        KESTROVA_TRY_ASSIGN(input, call.materialize(Value(value)));
        inputs.push_back(std::move(input));
    }
    return inputs;
}

Result<std::vector<LocalInputRef>> requiredInputs(const Value& params, std::initializer_list<std::string_view> keys,
                                                  CallSupport& call) {
    // A blank value fails instead of being skipped, so the result has one entry per key and
    // callers may index it in the order of `keys`.
    std::vector<std::string> values;
    for (std::string_view key : keys) {
        KESTROVA_TRY_ASSIGN(value, requiredStringParam(params, key));
        values.push_back(std::move(value));
    }
    return materializeAll(values, call);
}

Result<std::optional<double>> optionalFloatParam(const Value& params, std::string_view key) {
    const Value* value = present(params, key);
    if (value == nullptr) return std::nullopt;
    std::optional<double> number = asNumber(*value);
    if (auto text = asString(*value)) {
        const std::string_view trimmed = trimSpace(*text);
        if (trimmed.empty()) return std::nullopt;
        if (auto parsed = parseFloatText(trimmed)) number = *parsed;
    }
    // "inf" and "nan" parse, but no plan can cut, place or stretch by them.
    if (number && std::isfinite(*number)) return number;
    return fail(output::mustBe(key, "数字"));
}

Status unsupportedIfPresent(const Value& params, std::string_view key) {
    const Value* value = present(params, key);
    if (value == nullptr || isEmptyParamValue(*value)) return {};
    return fail(output::notSupportedLocally(key));
}

std::string valueOrDefault(const Value& params, std::string_view key, std::string_view fallback) {
    const auto text = stringMember(params, key);
    // Trimming serves the blank test only: " 10% " comes back with its spaces, so a caller that
    // compares or parses the value trims it first.
    if (!text || trimSpace(*text).empty()) return std::string(fallback);
    return std::string(*text);
}

std::optional<double> numberField(const Value& object, std::string_view key) { return numberMember(object, key); }

// A missing bound skips its checks. Start 0 passes, but end 0 fails, and so do equal bounds such
// as 5 and 5, since the cut would be empty.
Status validateTrimWindow(std::optional<double> start, std::optional<double> end) {
    if (start && *start < 0) return fail(output::mustBeAtLeast("start_time", "0"));
    if (end && *end <= 0) return fail(output::mustBeAbove("end_time", "0"));
    if (start && end && *start >= *end) return fail(output::mustBeAbove("end_time", "start_time"));
    return {};
}

// Expects bounds that validateTrimWindow accepted, otherwise the length can be negative. 3 and 10
// give 7; an end of 10 alone gives 10, the cut then starting at 0.
std::optional<double> trimDuration(std::optional<double> start, std::optional<double> end) {
    if (!end) return std::nullopt;
    return start ? *end - *start : *end;
}

}  // namespace kestrova::local
