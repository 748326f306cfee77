#include "cli/values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>

#include "support/format.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace kestrova::cli {

namespace {

std::unexpected<Error> strconvError(std::string_view function, std::string_view input, std::string_view reason) {
    std::string message = "strconv.";
    message += function;
    message += ": parsing ";
    message += quote(input);
    message += ": ";
    message += reason;
    return fail(std::move(message));
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDecimalDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'f'); }

// Underscores may only separate digits; a base prefix counts as a digit.
bool underscoresBetweenDigits(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    enum class Last { Start, Digit, Underscore, Other } last = Last::Start;
    bool hex = false;
    std::size_t i = 0;
    const char base = s.size() >= 2 && s[0] == '0' ? asciiLower(s[1]) : '\0';
    if (base == 'b' || base == 'o' || base == 'x') {
        i = 2;
        last = Last::Digit;
        hex = base == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (isDecimalDigit(c) || (hex && isHexDigit(c))) {
            last = Last::Digit;
        } else if (c == '_') {
            if (last != Last::Digit) return false;
            last = Last::Underscore;
        } else {
            if (last == Last::Underscore) return false;
            last = Last::Other;
        }
    }
    return last != Last::Underscore;
}

std::optional<double> specialFloat(std::string_view s) {
    if (equalFoldASCII(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    double sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        if (s[0] == '-') sign = -1;
        s.remove_prefix(1);
    }
    if (equalFoldASCII(s, "inf") || equalFoldASCII(s, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// Digits are converted by the C library in the "C" locale, after our own syntax check.
double convertCheckedFloat(const std::string& digits, bool& outOfRange) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    errno = 0;
    const double value = cLocale != locale_t{} ? strtod_l(digits.c_str(), nullptr, cLocale)
                                               : std::strtod(digits.c_str(), nullptr);
    outOfRange = errno == ERANGE && std::isinf(value);
    return value;
}

// Reads a line the way the comma-separated reader does: up to and including '\n', with
// "\r\n" read as "\n" and a lone '\r' before the end dropped.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    std::optional<std::string> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        std::size_t end = text_.find('\n', pos_);
        std::string line;
        if (end == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
            if (!line.empty() && line.back() == '\r') line.pop_back();
        } else {
            line = text_.substr(pos_, end + 1 - pos_);
            pos_ = end + 1;
            if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
        }
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::unexpected<Error> csvError(int recordLine, int line, std::size_t column, std::string_view what) {
    std::string message;
    if (recordLine != line) message = "record on line " + std::to_string(recordLine) + "; ";
    message += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    message += what;
    return fail(std::move(message));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kBadQuote = "extraneous or missing \" in quoted-field";

bool csvFieldNeedsQuotes(const std::string& field) {
    if (field.empty()) return false;
    if (field.find_first_of(",\"\r\n") != std::string::npos) return true;
    const DecodedRune first = decodeRune(field, 0);
    return first.valid && isSpaceRune(first.value);
}

}  // namespace

Result<bool> parseBoolText(std::string_view text) {
    if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
    if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
        return false;
    }
    return strconvError("ParseBool", text, "invalid syntax");
}

Result<double> parseFloatText(std::string_view text) {
    if (auto special = specialFloat(text)) return *special;
    const auto syntaxError = [&] { return strconvError("ParseFloat", text, "invalid syntax"); };
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const bool hex = i + 1 < text.size() && text[i] == '0' && asciiLower(text[i + 1]) == 'x';
    if (hex) i += 2;
    bool sawDigits = false, sawDot = false, underscores = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            underscores = true;
        } else if (c == '.' && !sawDot) {
            sawDot = true;
        } else if (hex ? isHexDigit(c) : isDecimalDigit(c)) {
            sawDigits = true;
        } else {
            break;
        }
    }
    if (!sawDigits) return syntaxError();
    if (i < text.size() && asciiLower(text[i]) == (hex ? 'p' : 'e')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        bool sawExponentDigits = false;
        for (; i < text.size() && (isDecimalDigit(text[i]) || text[i] == '_'); ++i) {
            if (text[i] == '_') {
                underscores = true;
            } else {
                sawExponentDigits = true;
            }
        }
        if (!sawExponentDigits) return syntaxError();
    } else if (hex) {
        return syntaxError();  // a hex mantissa needs its binary exponent
    }
    if (i != text.size()) return syntaxError();
    if (underscores && !underscoresBetweenDigits(text)) return syntaxError();

    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != '_') digits += c;
    }
    bool outOfRange = false;
    const double value = convertCheckedFloat(digits, outOfRange);
    if (outOfRange) return strconvError("ParseFloat", text, "value out of range");
    return value;
}

Result<std::int64_t> parseIntText(std::string_view text) {
    const auto syntaxError = [&] { return strconvError("ParseInt", text, "invalid syntax"); };
    const auto rangeError = [&] { return strconvError("ParseInt", text, "value out of range"); };
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return syntaxError();
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && asciiLower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && asciiLower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && asciiLower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    bool underscores = false;
    for (char c : s) {
        unsigned digit;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (isDecimalDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (asciiLower(c) >= 'a' && asciiLower(c) <= 'z') {
            digit = static_cast<unsigned>(asciiLower(c) - 'a' + 10);
        } else {
            return syntaxError();
        }
        if (digit >= base) return syntaxError();
        if (n > (kMax - digit) / base) return rangeError();
        n = n * base + digit;
    }
    if (underscores && !underscoresBetweenDigits(text)) return syntaxError();
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    if (negative) {
        if (n > kLimit) return rangeError();
        return n == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
    }
    if (n >= kLimit) return rangeError();
    return static_cast<std::int64_t>(n);
}

namespace {

// Reads the fields of one comma-separated record, which a quoted field may carry over line ends;
// errors name the record's line, the line and the column where reading stopped.
class CsvRecordReader {
public:
    explicit CsvRecordReader(std::string_view text) : reader_(text) {}

    Result<std::vector<std::string>> read() {
        do {
            auto next = reader_.next();
            if (!next) return fail("EOF");
            line_ = std::move(*next);
            ++lineNumber_;
        } while (line_ == "\n");
        recordLine_ = lineNumber_;
        rest_ = line_;
        column_ = 1;
        std::vector<std::string> fields;
        while (true) {
            auto last = rest_.empty() || rest_[0] != '"' ? readBareField(fields) : readQuotedField(fields);
            KESTROVA_TRY(last);
            if (*last) return fields;
        }
    }

private:
    void advance(std::size_t bytes) {
        rest_.remove_prefix(bytes);
        column_ += bytes;
    }

    // A field up to the next comma; true when it was the record's last.
    Result<bool> readBareField(std::vector<std::string>& fields) {
        const std::size_t comma = rest_.find(',');
        std::string_view field = rest_.substr(0, comma);
        if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') field.remove_suffix(1);
        if (const std::size_t quote = field.find('"'); quote != std::string_view::npos) {
            return csvError(recordLine_, lineNumber_, column_ + quote, kBareQuote);
        }
        fields.emplace_back(field);
        if (comma == std::string_view::npos) return true;
        advance(comma + 1);
        return false;
    }

    // A field in double quotes ("" stands for one quote); true when it was the record's last.
    Result<bool> readQuotedField(std::vector<std::string>& fields) {
        advance(1);
        std::string value;
        while (true) {
            const std::size_t quote = rest_.find('"');
            if (quote == std::string_view::npos) {
                if (rest_.empty()) return csvError(recordLine_, lineNumber_, column_, kBadQuote);
                continueOnNextLine(value);
                continue;
            }
            value += rest_.substr(0, quote);
            advance(quote + 1);
            if (!rest_.empty() && rest_[0] == '"') {
                value += '"';
                advance(1);
                continue;
            }
            if (!rest_.empty() && rest_[0] == ',') {
                advance(1);
                fields.push_back(std::move(value));
                return false;
            }
            if (rest_.empty() || rest_ == "\n") {
                fields.push_back(std::move(value));
                return true;
            }
            return csvError(recordLine_, lineNumber_, column_ - 1, kBadQuote);
        }
    }

    // The quoted field goes on over the line end: the rest of this line is part of it.
    void continueOnNextLine(std::string& value) {
        value += rest_;
        column_ += rest_.size();
        rest_ = {};
        if (auto next = reader_.next()) {
            line_ = std::move(*next);
            rest_ = line_;
            ++lineNumber_;
            column_ = 1;
        }
    }

    LineReader reader_;
    std::string line_;
    std::string_view rest_;
    int lineNumber_ = 0;
    int recordLine_ = 0;
    std::size_t column_ = 1;  // of rest_'s first byte
};

}  // namespace

Result<std::vector<std::string>> parseCsvRecord(std::string_view text) { return CsvRecordReader(text).read(); }

std::string formatCsvRecord(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& field = fields[i];
        if (!csvFieldNeedsQuotes(field)) {
            out += field;
            continue;
        }
        out += '"';
        for (char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace kestrova::cli
