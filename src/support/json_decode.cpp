#include "support/json.hpp"

#include "support/text.hpp"

namespace kestrova {

namespace {

// The kind word a JSON decoder names in its type errors.
std::string_view jsonKind(const Value& value) {
    switch (value.type()) {
        case Value::value_t::string: return "string";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::array: return "array";
        case Value::value_t::object: return "object";
        default: return "number";
    }
}

}  // namespace

const Value* findMemberFolded(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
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
    const Value* found = findMemberFolded(object_, key);
    return found == nullptr || found->is_null() ? nullptr : found;
}

Error RecordDecoder::typeError(const Value& value, std::string_view key, std::string_view type) const {
    const std::string field = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    return Error("json: cannot unmarshal " + std::string(jsonKind(value)) + " into Go struct field " +
                 std::string(record_) + "." + field + " of type " + std::string(type));
}

Status RecordDecoder::read(std::string_view key, std::string& field) const {
    const Value* found = member(key);
    if (found == nullptr) return {};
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

}  // namespace kestrova
