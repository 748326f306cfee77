#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace kestrova {

// The dynamic value of the program: objects are std::map, so keys are in ascending byte order.
using Value = nlohmann::json;
// A record written in its field order (files under ~/.kestrova keep the order of their fields).
using OrderedValue = nlohmann::ordered_json;

struct JsonOptions {
    bool indent = true;         // two-space indentation
    bool escapeHTML = false;    // write < > & as \u003c \u003e \u0026
    bool trailingNewline = true;
};

// The byte layout of capability documents: indented, no HTML escaping, trailing line feed.
inline constexpr JsonOptions kDocumentJson{true, false, true};
// Files under ~/.kestrova: indented, HTML escaping, no trailing line feed.
inline constexpr JsonOptions kFileJson{true, true, false};
// Request bodies: compact, HTML escaping, no trailing line feed.
inline constexpr JsonOptions kCompactJson{false, true, false};

// Writes a value; fails only for NaN or infinite numbers ("json: unsupported value: NaN").
Result<std::string> writeJson(const Value& value, const JsonOptions& options);
Result<std::string> writeJson(const OrderedValue& value, const JsonOptions& options);

// The member `key` of an object as a lenient decoder finds it: the exact key first, else the
// first one that differs only in ASCII letter case; nullptr when there is none or `object` is
// not an object.
const Value* findMemberFolded(const Value& object, std::string_view key);

// Parses one JSON text (surrounding white space allowed, nothing else after it). Every number
// becomes a double, as all decoded dynamic values are.
Result<Value> parseJson(std::string_view text);

}  // namespace kestrova
