#include "contract/binding.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "support/format.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::contract {

using catalog::CapabilityMeta;
using catalog::ParamMeta;

namespace {

// A scalar argument as the flag would have been given it on the command line; nothing for
// lists, objects and null.
std::optional<std::string> flagText(const Value& value) {
    if (auto text = asString(value)) return std::string(*text);
    if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return formatFloat(value.get<double>());
    return std::nullopt;
}

// The flag parser's message for a value its flag cannot take.
std::unexpected<Error> invalidArgument(const ParamMeta& param, const Value& value, const Error& cause) {
    std::string shown = flagText(value).value_or("");
    if (!asString(value)) shown = writeJson(value, {false, false, false}).value_or(shown);
    return fail(Error::wrapping(
        textf("invalid argument %q for %q flag: %s", shown, textf("--%s", param.FlagName), cause.message()), cause));
}

// A scalar read with the flag's own parser from its text.
template <class Parse>
Result<Value> parsedFlagText(const ParamMeta& param, const Value& value, Parse parse, std::string_view needs) {
    const std::optional<std::string> text = flagText(value);
    if (!text) return invalidArgument(param, value, Error(std::string(needs)));
    auto parsed = parse(*text);
    if (!parsed) return invalidArgument(param, value, parsed.error());
    return Value(*parsed);
}

Result<Value> stringList(const ParamMeta& param, const Value& value) {
    std::vector<std::string> items;
    if (value.is_array()) {
        for (const Value& item : value) {
            auto text = asString(item);
            if (!text) break;
            items.emplace_back(*text);
        }
        if (items.size() == value.size()) return Value(std::move(items));
    }
    return invalidArgument(param, value, Error("需要字符串数组"));
}

// The members of a JSON object of arguments, each typed as its flag would be.
class JsonArguments final : public ParamSource {
public:
    explicit JsonArguments(const Value& arguments) : arguments_(arguments) {}

    bool given(const ParamMeta& param) const override { return memberOf(arguments_, param.Name) != nullptr; }

    Result<Value> typed(const ParamMeta& param) const override {
        const Value& value = *memberOf(arguments_, param.Name);
        switch (paramShape(param)) {
            case ParamShape::String: {
                if (auto text = flagText(value)) return Value(*text);
                return invalidArgument(param, value, Error("需要字符串"));
            }
            case ParamShape::Number:
                if (value.is_number()) return Value(value.get<double>());
                return parsedFlagText(param, value, parseFloatText, "需要数字");
            case ParamShape::Integer:
                // Decoded JSON holds whole numbers as doubles too: their text is what the flag reads.
                if (value.is_number_integer() && !value.is_number_unsigned()) return value;
                return parsedFlagText(param, value, parseIntText, "需要整数");
            case ParamShape::Boolean:
                if (value.is_boolean()) return value;
                return parsedFlagText(param, value, parseBoolText, "需要布尔值");
            case ParamShape::StringList: return stringList(param, value);
            case ParamShape::JSON: return value;
        }
        return value;
    }

private:
    const Value& arguments_;
};

}  // namespace

ParamShape paramShape(const ParamMeta& param) {
    if (param.Type == "string" && !param.JSONEncoded) return ParamShape::String;
    if (param.Type == "number") return ParamShape::Number;
    if (param.Type == "integer") return ParamShape::Integer;
    if (param.Type == "boolean") return ParamShape::Boolean;
    if (param.Type == "array" && param.ItemType == "string" && !param.JSONEncoded) return ParamShape::StringList;
    return ParamShape::JSON;
}

bool takesJSON(const ParamMeta& param) { return paramShape(param) == ParamShape::JSON; }

Result<Value> decodeParamValue(const ParamMeta& param, Value typed) {
    const auto text = asString(typed);
    if (!takesJSON(param) || !text) return typed;
    const std::string_view trimmed = trimSpace(*text);
    if (trimmed.empty()) return fail("不能为空");
    auto decoded = parseJson(trimmed);
    if (!decoded) return fail(errorf("需要合法 JSON: %w", decoded.error()));
    return decoded;
}

Result<Value> bindParams(const CapabilityMeta& meta, const ParamSource& source) {
    std::vector<std::pair<const ParamMeta*, Value>> values;
    for (const auto& param : meta.Params) {
        if (!source.given(param)) continue;
        KESTROVA_TRY_ASSIGN(value, source.typed(param));
        values.emplace_back(&param, std::move(value));
    }
    std::vector<std::string> missing;
    for (const auto& param : meta.Params) {
        if (param.Required && !source.given(param)) missing.push_back(textf("--%s", param.FlagName));
    }
    if (!missing.empty()) return fail(textf("required flag(s) %s not set", join(missing, ", ")));

    Value params = Value::object();
    for (auto& [param, typed] : values) {
        auto value = decodeParamValue(*param, std::move(typed));
        if (!value) return fail(errorf("%s 参数无效: %w", param->Name, value.error()));
        params[param->Name] = std::move(*value);
    }
    return params;
}

Result<Value> bindArguments(const CapabilityMeta& meta, const Value& arguments) {
    if (arguments.is_null()) return bindParams(meta, JsonArguments(Value::object()));
    if (!arguments.is_object()) return fail("arguments 必须是 JSON 对象");
    Value normalized = Value::object();
    std::map<std::string, std::string> spelledAs;
    for (const auto& [key, value] : arguments.items()) {
        const std::string name = catalog::normalizeParamKey(key);
        if (std::ranges::find(meta.Params, name, &ParamMeta::Name) == meta.Params.end()) {
            return fail("unknown flag: --" + catalog::flagNameFor(name));
        }
        // Two spellings of one parameter leave no way to tell which value was meant.
        if (auto [earlier, first] = spelledAs.try_emplace(name, key); !first) {
            return fail(textf("%s 参数重复给出: %q 与 %q", name, earlier->second, key));
        }
        if (!value.is_null()) normalized[name] = value;
    }
    return bindParams(meta, JsonArguments(normalized));
}

std::string defaultString(const ParamMeta& param) { return std::string(param.HasDefault ? param.DefaultValue : ""); }

double defaultFloat64(const ParamMeta& param) {
    if (!param.HasDefault) return 0;
    return parseFloatText(trimSpace(param.DefaultValue)).value_or(0);
}

std::int64_t defaultInt64(const ParamMeta& param) {
    if (!param.HasDefault) return 0;
    std::string_view text = trimSpace(param.DefaultValue);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty() ? value : 0;
}

bool defaultBool(const ParamMeta& param) {
    if (!param.HasDefault) return false;
    return parseBoolText(trimSpace(param.DefaultValue)).value_or(false);
}

std::vector<std::string> defaultStringSlice(const ParamMeta& param) {
    if (!param.HasDefault || trimSpace(param.DefaultValue).empty()) return {};
    auto decoded = parseJson(param.DefaultValue);
    if (!decoded || !decoded->is_array()) return {};
    std::vector<std::string> items;
    for (const auto& item : *decoded) {
        auto text = asString(item);
        if (!text) return {};
        items.emplace_back(*text);
    }
    return items;
}

}  // namespace kestrova::contract
