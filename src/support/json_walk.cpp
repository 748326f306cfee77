#include "support/json_walk.hpp"

namespace kestrova {

namespace {

// An error ends the whole walk, so the path is not put back on the way out.
Result<Value> rewriteAt(const Value& value, JsonPath& path, const RewriteString& rewrite) {
    if (value.is_object()) {
        Value out = Value::object();
        for (const auto& [name, member] : value.items()) {
            path.push_back(&name);
            KESTROVA_TRY_ASSIGN(walked, rewriteAt(member, path, rewrite));
            path.pop_back();
            out[name] = std::move(walked);
        }
        return out;
    }
    if (value.is_array()) {
        Value out = Value::array();
        path.push_back(nullptr);
        for (const Value& element : value) {
            KESTROVA_TRY_ASSIGN(walked, rewriteAt(element, path, rewrite));
            out.push_back(std::move(walked));
        }
        path.pop_back();
        return out;
    }
    if (const auto* text = value.get_ptr<const std::string*>()) return rewrite(path, *text);
    return value;
}

}  // namespace

Result<Value> rewriteJsonStrings(const Value& value, const RewriteString& rewrite) {
    JsonPath path;
    return rewriteAt(value, path, rewrite);
}

}  // namespace kestrova
