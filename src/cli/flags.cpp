#include "cli/internal.hpp"
#include "cli/values.hpp"
#include "support/format.hpp"
#include "support/numbers.hpp"

namespace kestrova::cli {

namespace {

// The value-type names the parser's messages use.
std::string_view typeName(FlagKind kind) {
    // Has no default case, so compilers that check enum switches can point out a newly added kind;
    // the empty text after it serves only values outside the enum.
    switch (kind) {
        case FlagKind::String: return "string";
        case FlagKind::Bool: return "bool";
        case FlagKind::Float64: return "float64";
        case FlagKind::Int64: return "int64";
        case FlagKind::StringList: return "stringSlice";
    }
    return "";
}

// Uses the CSV form that set() reads for lists, so the items a and b are shown as [a,b] and an
// item containing a comma is quoted.
std::string listText(const std::vector<std::string>& items) { return "[" + formatCsvRecord(items) + "]"; }

}  // namespace

Status checkFlagKind(const Flag* flag, std::string_view name, FlagKind kind) {
    if (flag == nullptr) return fail(textf("flag accessed but not defined: %s", name));
    if (flag->kind != kind) {
        return fail(textf("trying to get %s value of flag of type %s", typeName(kind), typeName(flag->kind)));
    }
    return {};
}

Flag& FlagSet::add(Flag flag) {
    // Each flag gets its own heap allocation, so the returned reference and pointers from lookup
    // stay valid when the vector grows.
    flags_.push_back(std::make_unique<Flag>(std::move(flag)));
    return *flags_.back();
}

Flag& FlagSet::addString(std::string_view name, const std::string& def, const std::string& usage, char shorthand) {
    return add(Flag{std::string(name), shorthand, FlagKind::String, usage, def, def});
}

Flag& FlagSet::addBool(std::string_view name, bool def, const std::string& usage, char shorthand) {
    return add(Flag{std::string(name), shorthand, FlagKind::Bool, usage, def, def ? "true" : "false"});
}

Flag& FlagSet::addFloat64(std::string_view name, double def, const std::string& usage, char shorthand) {
    return add(Flag{std::string(name), shorthand, FlagKind::Float64, usage, def, formatShortestFloat(def)});
}

Flag& FlagSet::addInt64(std::string_view name, std::int64_t def, const std::string& usage, char shorthand) {
    return add(Flag{std::string(name), shorthand, FlagKind::Int64, usage, def, std::to_string(def)});
}

Flag& FlagSet::addStringList(std::string_view name, const std::vector<std::string>& def, const std::string& usage,
                             char shorthand) {
    return add(Flag{std::string(name), shorthand, FlagKind::StringList, usage, def, listText(def)});
}

Flag* FlagSet::lookup(std::string_view name) { return findByName(flags_, name); }

const Flag* FlagSet::lookup(std::string_view name) const { return findByName(flags_, name); }

Result<std::string> FlagSet::getString(std::string_view name) const {
    return typedFlagValue<std::string>(lookup(name), name);
}
Result<bool> FlagSet::getBool(std::string_view name) const { return typedFlagValue<bool>(lookup(name), name); }
Result<double> FlagSet::getFloat64(std::string_view name) const { return typedFlagValue<double>(lookup(name), name); }
Result<std::int64_t> FlagSet::getInt64(std::string_view name) const {
    return typedFlagValue<std::int64_t>(lookup(name), name);
}
Result<std::vector<std::string>> FlagSet::getStringList(std::string_view name) const {
    return typedFlagValue<std::vector<std::string>>(lookup(name), name);
}

bool FlagSet::changed(std::string_view name) const {
    const Flag* flag = lookup(name);
    return flag != nullptr && flag->changed;
}

Status FlagSet::set(Flag& flag, const std::string& text) {
    // A value that does not parse leaves the flag as it was.
    const auto store = [&flag](auto parsed) -> Status {
        KESTROVA_TRY(parsed);
        flag.value = *parsed;
        return {};
    };
    switch (flag.kind) {
        case FlagKind::String: flag.value = text; break;
        case FlagKind::Bool: KESTROVA_TRY(store(parseBoolText(text))); break;
        case FlagKind::Float64: KESTROVA_TRY(store(parseFloatText(text))); break;
        case FlagKind::Int64: KESTROVA_TRY(store(parseIntText(text))); break;
        case FlagKind::StringList: {
            std::vector<std::string> items;
            if (!text.empty()) {
                KESTROVA_TRY_ASSIGN(parsed, parseCsvRecord(text));
                items = std::move(parsed);
            }
            auto* current = std::get_if<std::vector<std::string>>(&flag.value);
            if (flag.changed && current != nullptr) {
                current->insert(current->end(), std::make_move_iterator(items.begin()),
                                std::make_move_iterator(items.end()));
            } else {
                flag.value = std::move(items);
            }
            break;
        }
    }
    flag.changed = true;
    return {};
}

}  // namespace kestrova::cli
