#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/error.hpp"
#include "support/timefmt.hpp"

namespace kestrova {

// The dynamic value of the program: objects are std::map, so keys are in ascending byte order.
using Value = nlohmann::json;
// A record written in its field order (files under ~/.kestrova keep the order of their fields).
using OrderedValue = nlohmann::ordered_json;

struct JsonOptions {
    bool indent = true;       // two-space indentation
    bool escapeHTML = false;  // write < > & as \u003c \u003e \u0026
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

// Ok when `document` can decode into a record (an object, or null which leaves it as it is);
// otherwise "json: cannot unmarshal <kind> into Go value of type <type>".
Status checkRecordValue(const Value& document, std::string_view type);

// Reads members of one decoded JSON object onto record fields as a lenient typed decoder does:
// members are found by findMemberFolded, absent and null ones leave the field as it is, unknown
// ones are ignored, and one of another kind is the decoder's type error naming the innermost
// record type and the dotted JSON keys from the top of the document.
class RecordDecoder {
public:
    // `object` sits at `path` (dotted JSON keys, "" at the top) and holds the fields of a record
    // that the decoder calls `record` ("Config", "ToolStatus"). A null `object` has no members.
    RecordDecoder(const Value& object, std::string_view record, std::string path = "")
        : object_(object), record_(record), path_(std::move(path)) {}

    Status read(std::string_view key, std::string& field) const;
    Status read(std::string_view key, bool& field) const;
    // A time written as an RFC 3339 text; a text that is not one is parseRFC3339's error.
    Status read(std::string_view key, std::optional<TimePoint>& field) const;

    // The member `key`, nullptr when it is absent or null.
    const Value* member(std::string_view key) const;

    // "json: cannot unmarshal <kind of value> into Go struct field <record>.<path>.<key> of type
    // <type>", for the member `key` (or an entry below it) holding `value`.
    Error typeError(const Value& value, std::string_view key, std::string_view type) const;

private:
    const Value& object_;
    std::string_view record_;
    std::string path_;
};

// Typed reads of decoded values and parameters, which never throw: each gives nothing for a
// missing member, a null, or a value of another kind. Numbers are accepted in either stored form
// (decoded JSON holds doubles, integer flags hold 64-bit integers).
std::optional<std::string_view> asString(const Value& value);
std::optional<double> asNumber(const Value& value);
std::optional<bool> asBool(const Value& value);

// The member `key` of `object`, of any kind but null; nullptr when absent or `object` is no object.
const Value* memberOf(const Value& object, std::string_view key);
std::optional<std::string_view> stringMember(const Value& object, std::string_view key);
std::optional<double> numberMember(const Value& object, std::string_view key);
std::optional<bool> boolMember(const Value& object, std::string_view key);
// The member when it is an object / an array, else nullptr.
const Value* objectMember(const Value& object, std::string_view key);
const Value* arrayMember(const Value& object, std::string_view key);

// What parseJson does with a number too large for a double (numbers too small read as zero).
enum class JsonNumbers {
    // The decoder's unmarshal error: dynamic values (cloud answers, JSON-encoded flags) are used
    // as they stand, so each number must be one.
    Dynamic,
    // Read as +infinity or -infinity: a file of records under ~/.kestrova must stay readable when
    // a member the record does not have holds one. Record fields are strings and booleans, so
    // the decode refuses any number in a known member and no infinity reaches a writer.
    Record,
    // As Record, but an integer literal that fits 64 bits is kept as that exact integer: records
    // whose fields are integers beyond a double's exact range (times in nanoseconds).
    RecordIntegers,
};

// Parses one JSON text (surrounding white space allowed, nothing else after it). Every number
// becomes a double, as all decoded dynamic values are.
Result<Value> parseJson(std::string_view text, JsonNumbers numbers = JsonNumbers::Dynamic);

}  // namespace kestrova
