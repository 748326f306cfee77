#include "support/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "support/utf8.hpp"

namespace kestrova {

namespace {

// ---- floats ----

std::string specialFloat(double x) {
    // NaN is tested first because it compares false with 0 and would otherwise come out as -Inf.
    // Callers pass only non-finite values.
    if (std::isnan(x)) return "NaN";
    return x > 0 ? "+Inf" : "-Inf";
}

std::string shortestScientific(double x) {
    // The longest result, such as -1.2345678901234567e-308, has 24 characters, so it always fits.
    // to_chars writes no terminator, hence the end taken from ptr.
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr);
}

// The shortest round-trip digits laid out without an exponent. The fixed form of to_chars is no
// help here: from 2^53 on it writes the exact integer (12345678901234567168), which is no shorter
// than the shortest digits padded with zeros (12345678901234567000) and so equally "shortest".
std::string plainDecimal(double x) {
    const std::string scientific = shortestScientific(x);
    const std::size_t e = scientific.find('e');
    // The text after 'e' is a sign and at least two digits, such as -03 or +20; atoi accepts
    // either sign and reads leading zeros as decimal.
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    std::string digits;
    for (char c : std::string_view(scientific).substr(0, e)) {
        if (c != '-' && c != '.') digits += c;
    }
    // Unlike x < 0, signbit is also true for negative zero, which therefore comes out as -0.
    std::string text = std::signbit(x) ? "-" : "";
    if (exponent < 0) {
        // 0.0015 is 1.5e-03: digits 15 and exponent -3, so two zeros go between the point and the
        // digits.
        text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else if (const auto integerDigits = static_cast<std::size_t>(exponent) + 1; digits.size() <= integerDigits) {
        // All digits lie left of the point: 1e+20 has one digit and 21 integer places, so 20 zeros
        // follow.
        text.append(digits).append(integerDigits - digits.size(), '0');
    } else {
        // The point falls among the digits: 1.2345e+03 has four integer digits, giving 1234.5.
        text.append(digits, 0, integerDigits).append(".").append(digits, integerDigits);
    }
    return text;
}

// ---- printable runes ----

// Code points at or above U+0080 that are not printable (not in L, M, N, P, S). This is a
// compact approximation of the Unicode tables: the C1 controls, NBSP, soft hyphen, the format
// characters and non-ASCII spaces in common use, surrogates, private use, noncharacters and
// the unassigned far planes are listed; the few unassigned code points scattered inside the
// assigned blocks count as printable.
struct RuneRange {
    char32_t lo, hi;
};
// Both ends are inclusive. The ranges must stay sorted and disjoint, because isPrintable stops at
// the first one that begins above the rune.
constexpr RuneRange kNonPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x2FA20, 0x2FFFF}, {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool isPrintable(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    // The mask drops the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both give 0xFFFE, and
    // the table needs no entry for each plane.
    if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
    for (const RuneRange& range : kNonPrintable) {
        if (r < range.lo) return true;
        if (r <= range.hi) return false;
    }
    return true;
}

// Writes exactly `digits` lower-case hex digits with leading zeros: 0xAD with four digits gives
// 00ad. Higher bits are dropped, so the caller must ask for enough digits.
void appendHex(std::string& out, char32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// `quoteChar` 0: no quote character to escape.
void appendEscapedRune(std::string& out, char32_t r, char quoteChar) {
    if ((quoteChar != 0 && r == static_cast<char32_t>(quoteChar)) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (isPrintable(r)) {
        appendRune(out, r);
        return;
    }
    switch (r) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (r < 0x20 || r == 0x7F) {
        out += "\\x";
        appendHex(out, r, 2);
    } else if (r < 0x10000) {
        out += "\\u";
        appendHex(out, r, 4);
    } else {
        out += "\\U";
        appendHex(out, r, 8);
    }
}

// ---- textf ----

struct VerbSpec {
    char verb = 0;
    bool leftAlign = false;
    // Takes effect for %d only, and only without leftAlign; otherwise appendPadded fills with
    // spaces.
    bool zeroPad = false;
    bool sharp = false;
    // Minimum width in runes, not bytes; longer text is never cut.
    std::size_t width = 0;
};

std::string decimal(std::int64_t i) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

std::string formatIntegerValue(const Value& v) {
    // An unsigned value above INT64_MAX does not fit int64_t, so the two stored kinds are read
    // separately.
    return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : decimal(v.get<std::int64_t>());
}

// The "%v" form of any argument.
std::string defaultForm(const FormatArg& arg) {
    struct Visitor {
        std::string operator()(std::string_view s) const { return std::string(s); }
        std::string operator()(std::int64_t i) const { return decimal(i); }
        std::string operator()(double d) const { return formatShortestFloat(d); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const Value* v) const { return formatValue(*v); }
        std::string operator()(const Error* e) const { return e->message(); }
    };
    return std::visit(Visitor{}, arg);
}

// The type word a mismatched verb shows for an argument ("%!d(string=x)"); empty for null.
std::string_view typeName(const FormatArg& arg) {
    struct Visitor {
        std::string_view operator()(std::string_view) const { return "string"; }
        std::string_view operator()(std::int64_t) const { return "int"; }
        std::string_view operator()(double) const { return "float64"; }
        std::string_view operator()(bool) const { return "bool"; }
        std::string_view operator()(const Error*) const { return "*errors.errorString"; }
        std::string_view operator()(const Value* v) const {
            switch (v->type()) {
                case Value::value_t::string: return "string";
                case Value::value_t::boolean: return "bool";
                case Value::value_t::number_integer: return "int64";
                case Value::value_t::number_unsigned: return "uint64";
                case Value::value_t::number_float: return "float64";
                case Value::value_t::array: return "[]interface {}";
                case Value::value_t::object: return "map[string]interface {}";
                default: return "";
            }
        }
    };
    return std::visit(Visitor{}, arg);
}

// The text of one verb applied to an argument, or nothing when the verb does not fit it.
std::optional<std::string> applyVerb(const VerbSpec& spec, const FormatArg& arg) {
    // A double sets none of these pointers, so only %v accepts it. Returning nullopt makes
    // formatImpl write the mismatch form.
    const auto* text = std::get_if<std::string_view>(&arg);
    const auto* integer = std::get_if<std::int64_t>(&arg);
    const auto* boolean = std::get_if<bool>(&arg);
    const auto* error = std::get_if<const Error*>(&arg);
    const Value* value = std::holds_alternative<const Value*>(arg) ? std::get<const Value*>(arg) : nullptr;
    const auto quoted = [&](std::string_view s) { return spec.sharp ? quoteBackquoted(s) : quote(s); };
    switch (spec.verb) {
        case 'v': return defaultForm(arg);
        case 's':
            if (text) return std::string(*text);
            if (error) return (*error)->message();
            // Numbers, booleans and null inside a Value do not fit %s: the unsigned number 5 ends
            // up as %!s(uint64=5).
            if (value && (value->is_string() || value->is_array() || value->is_object())) return formatValue(*value);
            return std::nullopt;
        case 'd':
            if (integer) return decimal(*integer);
            // is_number_integer() is true for signed and unsigned integers alike, but not for
            // floats.
            if (value && value->is_number_integer()) return formatIntegerValue(*value);
            return std::nullopt;
        case 't':
            if (boolean) return *boolean ? "true" : "false";
            if (value && value->is_boolean()) return formatValue(*value);
            return std::nullopt;
        case 'q':
            if (text) return quoted(*text);
            if (error) return quoted((*error)->message());
            if (value && value->is_string()) return quoted(value->get_ref<const std::string&>());
            if (integer) return quoteRune(static_cast<char32_t>(*integer));
            return std::nullopt;
        case 'w':
            if (error) return (*error)->message();
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Builds the report for a verb that does not fit, such as %!d(bool=true) for %d on true. Flags and
// width have no effect on it.
std::string mismatch(char verb, const FormatArg& arg) {
    const std::string_view type = typeName(arg);
    if (type.empty()) return std::string("%!") + verb + "(<nil>)";
    return std::string("%!") + verb + "(" + std::string(type) + "=" + defaultForm(arg) + ")";
}

void appendPadded(std::string& out, std::string text, const VerbSpec& spec) {
    const std::size_t length = runeCount(text);
    if (length >= spec.width) {
        out += text;
        return;
    }
    const std::size_t pad = spec.width - length;
    if (spec.leftAlign) {
        out += text;
        out.append(pad, ' ');
    } else if (spec.zeroPad && spec.verb == 'd') {
        // Zeros go between the sign and the digits: -5 under %04d needs two and becomes -005, not
        // 00-5.
        const std::size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
        text.insert(sign, pad, '0');
        out += text;
    } else {
        out.append(pad, ' ');
        out += text;
    }
}

// Formats `format`; the first argument consumed by %w that is an error is reported in `cause`.
std::string formatImpl(std::string_view format, const std::vector<FormatArg>& args, const Error** cause) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        VerbSpec spec;
        // Flags are read before the width, so the 0 of %06d sets zeroPad, while the 0 of %10d is
        // reached by the width loop and counts as a digit.
        for (; i < format.size(); ++i) {
            const char flag = format[i];
            if (flag == '-')
                spec.leftAlign = true;
            else if (flag == '0')
                spec.zeroPad = true;
            else if (flag == '#')
                spec.sharp = true;
            else
                break;
        }
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
            spec.width = spec.width * 10 + static_cast<std::size_t>(format[i] - '0');
        }
        if (i >= format.size()) {
            // The format ended inside a verb: "100%" gives 100%!(NOVERB). Unused arguments are
            // still reported after the loop.
            out += "%!(NOVERB)";
            break;
        }
        spec.verb = format[i++];
        // %% consumes no argument, so it is handled before the argument count is checked.
        if (spec.verb == '%') {
            out += '%';
            continue;
        }
        if (next >= args.size()) {
            // Parsing goes on, so the text after the verb is kept: "%s %d!" with only "a" gives a
            // %!d(MISSING)!
            out += std::string("%!") + spec.verb + "(MISSING)";
            continue;
        }
        const FormatArg& arg = args[next++];
        auto text = applyVerb(spec, arg);
        if (!text) {
            out += mismatch(spec.verb, arg);
            continue;
        }
        // applyVerb returns text for %w only when the argument is an Error, so std::get cannot
        // throw here. The test on *cause keeps the first error when several %w appear.
        if (spec.verb == 'w' && cause != nullptr && *cause == nullptr) *cause = std::get<const Error*>(arg);
        appendPadded(out, std::move(*text), spec);
    }
    // Leftover arguments are listed with type and value: textf("%s", "a", 5) gives a%!(EXTRA
    // int=5).
    if (next < args.size()) {
        out += "%!(EXTRA ";
        for (std::size_t k = next; k < args.size(); ++k) {
            if (k > next) out += ", ";
            const std::string_view type = typeName(args[k]);
            out += type.empty() ? "<nil>" : std::string(type) + "=" + defaultForm(args[k]);
        }
        out += ')';
    }
    return out;
}

}  // namespace

std::string formatShortestFloat(double value) {
    if (!std::isfinite(value)) return specialFloat(value);
    std::string scientific = shortestScientific(value);
    const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
    // At the limits, 0.0001 and 999999 stay plain, while 0.00001 becomes 1e-05 and 1000000 becomes
    // 1e+06.
    if (value != 0 && (exponent < -4 || exponent >= 6)) return scientific;
    return plainDecimal(value);
}

std::string formatFloat(double value) {
    if (!std::isfinite(value)) return specialFloat(value);
    return plainDecimal(value);
}

std::string formatValue(const Value& value) {
    // Recurses into arrays and objects, so {"a":[1,null]} gives map[a:[1 <nil>]]. Strings are
    // unquoted at every depth, so the text cannot be parsed back reliably.
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded: return "<nil>";
        case Value::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return formatIntegerValue(value);
        case Value::value_t::number_float: return formatShortestFloat(value.get<double>());
        case Value::value_t::string: return value.get<std::string>();
        case Value::value_t::binary: {
            std::string out = "[";
            for (const std::uint8_t byte : value.get_binary()) {
                if (out.size() > 1) out += ' ';
                out += std::to_string(byte);
            }
            return out + "]";
        }
        case Value::value_t::array: {
            std::string out = "[";
            for (const Value& element : value) {
                if (out.size() > 1) out += ' ';
                out += formatValue(element);
            }
            return out + "]";
        }
        case Value::value_t::object: {
            std::string out = "map[";
            bool first = true;
            // Nothing here sorts the entries; their order is the iteration order of the Value.
            for (const auto& [key, element] : value.items()) {
                if (!first) out += ' ';
                first = false;
                out += key;
                out += ':';
                out += formatValue(element);
            }
            return out + "]";
        }
    }
    return "<nil>";
}

std::string escapeText(std::string_view text, char quoteChar) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune r = decodeRune(text, pos);
        if (r.valid) {
            appendEscapedRune(out, r.value, quoteChar);
        } else {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[pos]), 2);
        }
        pos += r.size;
    }
    return out;
}

bool isPrintableText(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune r = decodeRune(text, pos);
        if (!r.valid || !isPrintable(r.value)) return false;
        pos += r.size;
    }
    return true;
}

std::string quote(std::string_view text) { return "\"" + escapeText(text, '"') + "\""; }

std::string quoteRune(char32_t rune) {
    if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementRune;
    std::string out = "'";
    appendEscapedRune(out, rune, '\'');
    return out + "'";
}

std::string quoteBackquoted(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune r = decodeRune(text, pos);
        pos += r.size;
        // Text between backquotes cannot carry escapes, so one unsuitable rune sends the whole
        // text to quote(). U+FEFF must be tested before the multibyte shortcut below, which would
        // let it through.
        if (!r.valid || r.value == 0xFEFF) return quote(text);
        if (r.size > 1) continue;  // other multibyte runes are taken as printable
        // Tab is the only ASCII control character kept raw; a newline, for example, switches to
        // double quotes.
        if ((r.value < ' ' && r.value != '\t') || r.value == '`' || r.value == 0x7F) return quote(text);
    }
    return "`" + std::string(text) + "`";
}

namespace detail {

std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    // Without a place for the cause, %w still inserts the error's message, but the link to that
    // error is not kept.
    return formatImpl(format, args, nullptr);
}

Error errorArgs(std::string_view format, const std::vector<FormatArg>& args) {
    const Error* cause = nullptr;
    std::string message = formatImpl(format, args, &cause);
    if (cause == nullptr) return Error(std::move(message));
    // The message already holds the cause's text, inserted by %w. wrapping() copies the cause, so
    // the result does not depend on the caller's error staying alive.
    return Error::wrapping(std::move(message), *cause);
}

}  // namespace detail

}  // namespace kestrova
