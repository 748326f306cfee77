#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "support/format.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace kestrova {

namespace {

// Deeper nesting is refused, so hostile input cannot exhaust memory or the stack of the
// recursive writers that later walk the value.
constexpr std::size_t kMaxDepth = 10000;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Just the four characters JSON counts as white space; std::isspace would also let vertical tab
// and form feed through.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An iterative reader: open containers live on an explicit stack instead of the call stack.
class JsonReader {
public:
    JsonReader(std::string_view text, JsonNumbers numbers) : in_(text), numbers_(numbers) {}

    // `value` carries each finished value between the two steps. For [1,[2]] the 1 is stored and
    // the comma asks for another value; the 2 is stored and its bracket closes the inner array,
    // which becomes `value` and is stored in the outer one in the next turn of the inner loop. An
    // empty stack means the top-level value is complete.
    Result<Value> read() {
        Value value;
        for (;;) {
            KESTROVA_TRY_ASSIGN(begun, beginValue(value));
            if (!begun) continue;  // a container was opened: read its first member
            for (;;) {
                if (stack_.empty()) {
                    skipSpace();
                    if (pos_ < in_.size()) return syntaxError("after top-level value");
                    if (rangeError_) return fail(*rangeError_);
                    return value;
                }
                KESTROVA_TRY_ASSIGN(next, continueContainer(value));
                if (!next) break;  // the container wants another member
            }
        }
    }

private:
    struct Open {
        Value container;
        // Kept per level, because a nested object reads its own keys before the value for this one
        // is finished.
        std::string key;  // the member being read, for objects
    };

    // At the end of the input the context is dropped, which is why callers that have just tested
    // atEnd() pass an empty one. The cast keeps bytes from 0x80 up from becoming negative where
    // char is signed.
    std::unexpected<Error> syntaxError(std::string_view context) const {
        if (pos_ >= in_.size()) return fail("unexpected end of JSON input");
        return fail("invalid character " + quoteRune(static_cast<unsigned char>(in_[pos_])) + " " +
                    std::string(context));
    }

    void skipSpace() {
        while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
    }

    bool atEnd() const { return pos_ >= in_.size(); }
    // Callers must have ruled out the end of the input first.
    char peek() const { return in_[pos_]; }

    // Reads a scalar into `out` (true), or opens a container (false) whose members follow.
    Result<bool> beginValue(Value& out) {
        skipSpace();
        if (atEnd()) return syntaxError("looking for beginning of value");
        const char c = peek();
        if (c == '{' || c == '[') {
            if (stack_.size() >= kMaxDepth) return syntaxError("exceeded max depth");
            ++pos_;
            stack_.push_back({c == '{' ? Value::object() : Value::array(), {}});
            skipSpace();
            if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
                ++pos_;
                out = std::move(stack_.back().container);
                stack_.pop_back();
                return true;
            }
            if (c == '{') {
                KESTROVA_TRY(readKey());
            }
            return false;
        }
        if (c == '"') {
            KESTROVA_TRY_ASSIGN(s, readString());
            out = std::move(s);
            return true;
        }
        if (c == '-' || isDigit(c)) {
            const std::size_t start = pos_;
            KESTROVA_TRY_ASSIGN(n, readNumber());
            out = n;
            if (numbers_ == JsonNumbers::RecordIntegers) keepExactInteger(in_.substr(start, pos_ - start), out);
            return true;
        }
        if (c == 't') return readLiteral("true", Value(true), out);
        if (c == 'f') return readLiteral("false", Value(false), out);
        if (c == 'n') return readLiteral("null", Value(nullptr), out);
        return syntaxError("looking for beginning of value");
    }

    // Stores the finished `value` in the innermost container. Returns false when that container
    // expects another member, true when it closed too (it is then the new `value`).
    Result<bool> continueContainer(Value& value) {
        Open& open = stack_.back();
        const bool isObject = open.container.is_object();
        if (isObject) {
            open.container[open.key] = std::move(value);
        } else {
            open.container.push_back(std::move(value));
        }
        skipSpace();
        if (atEnd()) return syntaxError("");
        const char c = peek();
        if (c == ',') {
            ++pos_;
            if (isObject) {
                KESTROVA_TRY(readKey());
            }
            return false;
        }
        if (c == (isObject ? '}' : ']')) {
            ++pos_;
            value = std::move(open.container);
            stack_.pop_back();
            return true;
        }
        return syntaxError(isObject ? "after object key:value pair" : "after array element");
    }

    // Reads `"key" :` into the innermost open object.
    Status readKey() {
        skipSpace();
        if (atEnd() || peek() != '"') return syntaxError("looking for beginning of object key string");
        KESTROVA_TRY_ASSIGN(key, readString());
        stack_.back().key = std::move(key);
        skipSpace();
        if (atEnd() || peek() != ':') return syntaxError("after object key");
        ++pos_;
        return {};
    }

    Result<bool> readLiteral(std::string_view word, Value literal, Value& out) {
        // pos_ advances together with i, so an error names the first byte that differs: "trux"
        // reports the x and expects an e. Whatever follows a complete word is left to the caller,
        // which rejects "nullx" at the x.
        for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
            if (atEnd()) return syntaxError("");
            if (peek() != word[i]) {
                return syntaxError("in literal " + std::string(word) + " (expecting " + quoteRune(word[i]) + ")");
            }
        }
        out = std::move(literal);
        return true;
    }

    // The grammar is checked by hand because std::from_chars also accepts forms that JSON forbids,
    // such as "01", "1." and "inf". The caller has seen a minus sign or a digit at pos_.
    Result<double> readNumber() {
        const std::size_t start = pos_;
        if (peek() == '-') {
            ++pos_;
            if (atEnd() || !isDigit(peek())) return syntaxError("in numeric literal");
        }
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is then
        // refused as a stray character.
        if (peek() == '0') {
            ++pos_;
        } else {
            while (!atEnd() && isDigit(peek())) ++pos_;
        }
        if (!atEnd() && peek() == '.') {
            ++pos_;
            if (atEnd() || !isDigit(peek())) return syntaxError("after decimal point in numeric literal");
            while (!atEnd() && isDigit(peek())) ++pos_;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
            if (atEnd() || !isDigit(peek())) return syntaxError("in exponent of numeric literal");
            while (!atEnd() && isDigit(peek())) ++pos_;
        }
        const std::string_view literal = in_.substr(start, pos_ - start);
        double value = 0;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        // from_chars gives the same code for 1e400 and 1e-400, so overflows() has to tell them
        // apart.
        if (r.ec == std::errc::result_out_of_range) {
            const bool negative = literal.front() == '-';
            if (!overflows(literal)) {
                value = negative ? -0.0 : 0.0;  // underflow reads as zero
            } else if (numbers_ != JsonNumbers::Dynamic) {
                value = negative ? -kInfinity : kInfinity;
            } else if (!rangeError_) {
                // Reported only once the whole text has proven well-formed, as syntax comes first.
                rangeError_ =
                    "json: cannot unmarshal number " + std::string(literal) + " into Go value of type float64";
            }
        }
        // For an overflow in Dynamic mode this result is a mere filler: read() fails later, with
        // the range error or an earlier-ranking syntax error.
        return value;
    }

    // `out` already holds the double and keeps it when the literal has a point or an exponent, or
    // does not fit a signed 64-bit integer. So 9007199254740993 is stored exactly, while 1e3 and
    // 9223372036854775808 stay doubles.
    static void keepExactInteger(std::string_view literal, Value& out) {
        if (literal.find_first_of(".eE") != std::string_view::npos) return;
        std::int64_t exact = 0;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), exact);
        if (r.ec == std::errc() && r.ptr == literal.data() + literal.size()) out = exact;
    }

    // Whether a literal that does not fit a double is too large (rather than too small): its
    // decimal exponent, counted from the first significant digit, is positive.
    static bool overflows(std::string_view literal) {
        // Called only for literals from_chars found out of range, so the sign of the sum is
        // enough. 12e400 counts 2 + 400 = 402 and is too large; 0.001e-400 counts -2 - 400 = -402
        // and is too small.
        std::size_t i = literal.front() == '-' ? 1 : 0;
        long long magnitude = 0;  // digits before the point, or minus the zeros after it
        bool significant = false;
        for (; i < literal.size() && isDigit(literal[i]); ++i) {
            if (literal[i] != '0') significant = true;
            if (significant) ++magnitude;
        }
        if (i < literal.size() && literal[i] == '.') {
            for (++i; i < literal.size() && isDigit(literal[i]); ++i) {
                // Once a significant digit has been seen, further fraction digits no longer change
                // the magnitude.
                if (significant) continue;
                if (literal[i] != '0')
                    significant = true;
                else
                    --magnitude;
            }
        }
        long long exponent = 0;
        if (i < literal.size()) {  // 'e' or 'E'
            ++i;
            // Reading literal[i] is within bounds because readNumber has required a digit after
            // the exponent mark and its optional sign.
            const bool negative = literal[i] == '-';
            if (literal[i] == '+' || literal[i] == '-') ++i;
            // The loop stops once the exponent reaches 1000000000, which keeps it below 10^10 and
            // so within long long however many digits follow.
            for (; i < literal.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (literal[i] - '0');
            if (negative) exponent = -exponent;
        }
        return magnitude + exponent > 0;
    }

    Result<std::string> readString() {
        ++pos_;  // the opening quote
        std::string out;
        for (;;) {
            if (atEnd()) return syntaxError("");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) return syntaxError("in string literal");
            if (c == '\\') {
                KESTROVA_TRY(readEscape(out));
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            const DecodedRune r = decodeRune(in_, pos_);
            if (r.valid) {
                out.append(in_.substr(pos_, r.size));
            } else {
                appendRune(out, kReplacementRune);
            }
            pos_ += r.size;
        }
    }

    Status readEscape(std::string& out) {
        ++pos_;  // the backslash
        if (atEnd()) return syntaxError("");
        const char c = peek();
        ++pos_;
        switch (c) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': break;
            // pos_ has already passed the character, so it steps back for the error to name it.
            default: --pos_; return syntaxError("in string escape code");
        }
        KESTROVA_TRY_ASSIGN(unit, readHex4());
        char32_t rune = unit;
        if (rune >= 0xD800 && rune < 0xDC00) {
            // A high surrogate makes a pair only with an immediately following low one;
            // otherwise it stands for U+FFFD and the next escape is read on its own.
            if (pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
                const std::size_t save = pos_;
                pos_ += 2;
                KESTROVA_TRY_ASSIGN(low, readHex4());
                if (low >= 0xDC00 && low < 0xE000) {
                    appendRune(out, 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00));
                    return {};
                }
                pos_ = save;
            }
            rune = kReplacementRune;
        }
        appendRune(out, rune);  // a lone low surrogate becomes U+FFFD here
        return {};
    }

    // Takes exactly four digits from pos_ and leaves it behind them; the result is at most 0xFFFF.
    // On a bad digit pos_ stays there for the error.
    Result<char32_t> readHex4() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            if (atEnd()) return syntaxError("");
            const int h = hexValue(peek());
            if (h < 0) return syntaxError("in \\u hexadecimal character escape");
            value = value * 16 + static_cast<char32_t>(h);
        }
        return value;
    }

    // A view of the caller's text, which must outlive the reader; the strings in the resulting
    // Value are copies.
    std::string_view in_;
    JsonNumbers numbers_;
    // Index of the next unread byte, equal to in_.size() at the end.
    std::size_t pos_ = 0;
    // The innermost open container is at the back.
    std::vector<Open> stack_;
    // Holds the first number that overflowed in Dynamic mode; later ones do not replace it.
    std::optional<std::string> rangeError_;
};

}  // namespace

// Each call makes its own reader, because read() does not reset the position, the stack or the
// noted range error.
Result<Value> parseJson(std::string_view text, JsonNumbers numbers) { return JsonReader(text, numbers).read(); }

}  // namespace kestrova
