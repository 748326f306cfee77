/*
 * Looks up members in decoded JSON values and converts them to C++ types, in two styles. The free
 * functions match keys exactly through memberOf and answer a missing, null or wrongly typed member
 * with nothing. RecordDecoder goes through findMemberFolded, so letter case may differ, and it
 * reports a wrong kind as an error. Neither style changes or copies the value being searched;
 * returned pointers and string views refer into it.
 */
#include "support/json.hpp"

#include "support/text.hpp"

namespace kestrova {

namespace {

// The kind word a JSON decoder names in its type errors.
std::string_view jsonKind(const Value& value) {
    // The default covers the stored number forms. Null would end there too, so checkRecordValue
    // and the read() overloads deal with null before they ask for a kind.
    switch (value.type()) {
        case Value::value_t::string: return "string";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::array: return "array";
        case Value::value_t::object: return "object";
        default: return "number";
    }
}

}  // namespace

std::optional<std::string_view> asString(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    // The view points at the string inside `value`, so it is valid only while that value lives and
    // is not modified.
    return std::string_view(value.get_ref<const std::string&>());
}

std::optional<double> asNumber(const Value& value) {
    if (value.is_number_float()) return value.get_ref<const double&>();
    // is_number_integer() is true for unsigned values as well. They are excluded here because 2^63
    // or more, read through the signed reference, would come out negative. Either integer form is
    // rounded beyond 2^53: 9007199254740993 becomes 9007199254740992.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return static_cast<double>(value.get_ref<const std::int64_t&>());
    }
    if (value.is_number_unsigned()) return static_cast<double>(value.get_ref<const std::uint64_t&>());
    return std::nullopt;
}

std::optional<bool> asBool(const Value& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get_ref<const bool&>();
}

const Value* memberOf(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::optional<std::string_view> stringMember(const Value& object, std::string_view key) {
    const Value* member = memberOf(object, key);
    return member != nullptr ? asString(*member) : std::nullopt;
}

std::optional<double> numberMember(const Value& object, std::string_view key) {
    const Value* member = memberOf(object, key);
    return member != nullptr ? asNumber(*member) : std::nullopt;
}

std::optional<bool> boolMember(const Value& object, std::string_view key) {
    const Value* member = memberOf(object, key);
    return member != nullptr ? asBool(*member) : std::nullopt;
}

const Value* objectMember(const Value& object, std::string_view key) {
    const Value* member = memberOf(object, key);
    return member != nullptr && member->is_object() ? member : nullptr;
}

const Value* arrayMember(const Value& object, std::string_view key) {
    const Value* member = memberOf(object, key);
    return member != nullptr && member->is_array() ? member : nullptr;
}

const Value* findMemberFolded(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // An exact match wins even when it holds null. Otherwise the scan follows the map's byte
    // order, so for the key "name" an object with both "NAME" and "Name" yields "NAME".
    if (auto exact = object.find(key); exact != object.end()) return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalFoldASCII(it.key(), key)) return &*it;
    }
    return nullptr;
}

Status checkRecordValue(const Value& document, std::string_view type) {
    if (document.is_object() || document.is_null()) return {};
    return fail("json: cannot unmarshal " + std::string(jsonKind(document)) + " into Go value of type " +
                std::string(type));
}

const Value* RecordDecoder::member(std::string_view key) const {
    // The null test comes after the lookup: with {"name": null, "Name": "x"} the key "name" counts
    // as absent, and "Name" is not tried.
    const Value* found = findMemberFolded(object_, key);
    return found == nullptr || found->is_null() ? nullptr : found;
}

Error RecordDecoder::typeError(const Value& value, std::string_view key, std::string_view type) const {
    // With record "Config", path "a.b" and key "c" the message names the field "Config.a.b.c"; at
    // the top, where the path is empty, no leading dot appears.
    const std::string field = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    return Error("json: cannot unmarshal " + std::string(jsonKind(value)) + " into Go struct field " +
                 std::string(record_) + "." + field + " of type " + std::string(type));
}

Status RecordDecoder::read(std::string_view key, std::string& field) const {
    const Value* found = member(key);
    if (found == nullptr) return {};
    // The kind is checked before the assignment, so a failed read leaves the field with its
    // earlier value.
    if (!found->is_string()) return fail(typeError(*found, key, "string"));
    field = found->get<std::string>();
    return {};
}

Status RecordDecoder::read(std::string_view key, bool& field) const {
    const Value* found = member(key);
    if (found == nullptr) return {};
    if (!found->is_boolean()) return fail(typeError(*found, key, "bool"));
    field = found->get<bool>();
    return {};
}

Status RecordDecoder::read(std::string_view key, std::optional<TimePoint>& field) const {
    const Value* found = member(key);
    if (found == nullptr) return {};
    if (!found->is_string()) return fail(typeError(*found, key, "time.Time"));
    // A text that does not parse returns from here, before `field` is touched.
    KESTROVA_TRY_ASSIGN(parsed, parseRFC3339(found->get<std::string>()));
    field = parsed;
    return {};
}

}  // namespace kestrova
