#include <charconv>
#include <cmath>
#include <cstdint>

#include "support/format.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace kestrova {

namespace {

// Shortest round-trip digits (12345678901234567000, not the exact 12345678901234567168); exponent
// form only below 1e-6 or from 1e21 on, with a single-digit negative exponent written without its
// leading zero (1e-7, not 1e-07).
Result<std::string> jsonNumber(double x) {
    if (std::isnan(x)) return fail("json: unsupported value: NaN");
    if (std::isinf(x)) return fail(x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    const double a = std::fabs(x);
    // Zero needs its own test: it lies below 1e-6 and would otherwise come out in exponent form,
    // as 0e+00.
    if (a == 0 || (a >= 1e-6 && a < 1e21)) return formatFloat(x);
    char buf[32];
    // The longest shortest-form double takes 24 characters (sign, 17 digits, point, e-308), so the
    // buffer cannot run out and the error code is not looked at.
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr);
    const std::size_t n = text.size();
    // 1e-07 has 'e', '-', '0' at n-4 to n-2 and loses the zero; 1e-10 and 1e-300 do not match.
    // Positive exponents start at 21 here, so they have no leading zero.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    return text;
}

void appendJsonString(std::string& out, std::string_view s, bool escapeHTML) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t pos = 0; pos < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
            // Each `continue` below belongs to the for loop, so a character with a short escape
            // skips the generic handling after the switch.
            switch (c) {
                case '"': out += "\\\""; continue;
                case '\\': out += "\\\\"; continue;
                case '\n': out += "\\n"; continue;
                case '\r': out += "\\r"; continue;
                case '\t': out += "\\t"; continue;
                case '\b': out += "\\b"; continue;
                case '\f': out += "\\f"; continue;
                default: break;
            }
            if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        const DecodedRune r = decodeRune(s, pos);
        if (!r.valid) {
            out += "\\ufffd";
        } else if (r.value == 0x2028 || r.value == 0x2029) {
            // Line and paragraph separators break JavaScript string literals.
            out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(pos, r.size));
        }
        // Invalid input advances by the decoded size too; a size of zero would make this loop
        // endless.
        pos += r.size;
    }
    out += '"';
}

// One writer for both value types: sorted objects (Value) and insertion-ordered records
// (OrderedValue) differ only in how their objects iterate.
template <class Json>
class JsonWriter {
public:
    explicit JsonWriter(const JsonOptions& options) : options_(options) {}

    Status write(const Json& v, int depth) {
        using T = nlohmann::detail::value_t;
        switch (v.type()) {
            case T::null: out_ += "null"; return {};
            case T::boolean: out_ += v.template get<bool>() ? "true" : "false"; return {};
            case T::number_integer: appendInteger(v.template get<std::int64_t>()); return {};
            // Kept apart from the signed case so that values from 2^63 up are not read as
            // negative.
            case T::number_unsigned: appendInteger(v.template get<std::uint64_t>()); return {};
            case T::number_float: {
                KESTROVA_TRY_ASSIGN(text, jsonNumber(v.template get<double>()));
                out_ += text;
                return {};
            }
            case T::string:
                appendJsonString(out_, v.template get_ref<const typename Json::string_t&>(), options_.escapeHTML);
                return {};
            case T::array: return writeContainer(v, depth, '[', ']');
            case T::object: return writeContainer(v, depth, '{', '}');
            case T::binary:
            case T::discarded: break;
        }
        return fail("json: unsupported type");
    }

    std::string take() { return std::move(out_); }

private:
    template <class I>
    void appendInteger(I i) {
        char buf[32];
        out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
    }

    void newline(int depth) {
        if (!options_.indent) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    Status writeContainer(const Json& v, int depth, char open, char close) {
        out_ += open;
        if (v.empty()) {
            out_ += close;
            return {};
        }
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            if (open == '{') {
                appendJsonString(out_, it.key(), options_.escapeHTML);
                out_ += options_.indent ? ": " : ":";
            }
            KESTROVA_TRY(write(*it, depth + 1));
        }
        newline(depth);
        out_ += close;
        return {};
    }

    // Held by reference: the options must outlive the writer, as they do within writeAny.
    const JsonOptions& options_;
    std::string out_;
};

template <class Json>
Result<std::string> writeAny(const Json& value, const JsonOptions& options) {
    JsonWriter<Json> writer(options);
    KESTROVA_TRY(writer.write(value, 0));
    std::string out = writer.take();
    if (options.trailingNewline) out += '\n';
    return out;
}

}  // namespace

Result<std::string> writeJson(const Value& value, const JsonOptions& options) { return writeAny(value, options); }

Result<std::string> writeJson(const OrderedValue& value, const JsonOptions& options) {
    return writeAny(value, options);
}

}  // namespace kestrova
