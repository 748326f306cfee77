#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::contract {

// The binding of a capability's parameters: the values of one call, typed by the catalog, into
// the parameter map both executors take. The command line reads them from its parsed flags, the
// MCP server from the JSON object of a tool call; both go through bindParams, so a value means
// the same and is refused with the same message whichever front end it came through.

// How a parameter is given and stored in the parameter map.
enum class ParamShape { String, Number, Integer, Boolean, StringList, JSON };

ParamShape paramShape(const catalog::ParamMeta& param);

// Whether the parameter is given as JSON text (objects, lists of objects, JSON-encoded values).
bool takesJSON(const catalog::ParamMeta& param);

// Where the values of one call come from.
class ParamSource {
public:
    virtual ~ParamSource() = default;
    // Whether the parameter was given (its flag set, its member present and not null).
    virtual bool given(const catalog::ParamMeta& param) const = 0;
    // The given value as its flag type holds it: a string, a double, a 64-bit integer, a boolean
    // or a list of strings. A JSON-shaped parameter gives its JSON text, or the value itself when
    // the source already holds it decoded. Errors are those of the flag parser.
    virtual Result<Value> typed(const catalog::ParamMeta& param) const = 0;
};

// The parameter map: exactly the parameters given, keyed by parameter name and typed by shape.
// In this order: each value typed (the source's error unchanged); then every missing required
// parameter in one error, "required flag(s) --a, --b not set"; then JSON text decoded, failing
// with "<name> 参数无效: 不能为空" or "<name> 参数无效: 需要合法 JSON: <cause>".
Result<Value> bindParams(const catalog::CapabilityMeta& meta, const ParamSource& source);

// A typed value as the map holds it: the JSON text of a JSON-shaped parameter decoded (failing
// with "不能为空" or "需要合法 JSON: <cause>"), every other value as it is.
Result<Value> decodeParamValue(const catalog::ParamMeta& param, Value typed);

// The parameter map of a JSON object of arguments ({"video_url": "a.mp4", "end_time": 5}), bound
// as the same flags would be: keys are parameter names ("-" read as "_"), and a member that is
// none is "unknown flag: --<flag>"; a null member counts as not given. Numbers, integers and
// booleans are also taken in their flag text ("5", "0x10", "true"), a string parameter takes a
// number or boolean as its text, lists come from arrays of strings, and a JSON-shaped parameter
// takes its value as it is or as JSON text. Anything else is "invalid argument <value> for
// "--<flag>" flag: <what it needs>".
Result<Value> bindArguments(const catalog::CapabilityMeta& meta, const Value& arguments);

// The flag defaults computed from the catalog's default texts.
std::string defaultString(const catalog::ParamMeta& param);
double defaultFloat64(const catalog::ParamMeta& param);
std::int64_t defaultInt64(const catalog::ParamMeta& param);
bool defaultBool(const catalog::ParamMeta& param);
std::vector<std::string> defaultStringSlice(const catalog::ParamMeta& param);

}  // namespace kestrova::contract
