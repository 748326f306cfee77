/*
 * Parses booleans, doubles and 64-bit integers with a syntax checked here by hand. Both number
 * parsers merely note underscores while scanning; once the rest of the text has passed,
 * underscoresBetweenDigits judges their places on the original text. The C library sees a float
 * only after that check, with the underscores taken out. Failures go through strconvError, which
 * quotes the input as the caller gave it.
 */
#include "support/numbers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>

#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova {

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
        // Lets an underscore follow the prefix directly: 0x_ff passes, while _1 fails because
        // Start is not Digit.
        last = Last::Digit;
        hex = base == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (isDecimalDigit(c) || (hex && isHexDigit(c))) {
            last = Last::Digit;
        } else if (c == '_') {
            // Rejects a leading underscore and the second one in 1__0.
            if (last != Last::Digit) return false;
            last = Last::Underscore;
        } else {
            // An underscore must also have a digit after it, so 1_.5 and 1_e5 fail here; one at
            // the very end is caught by the final return.
            if (last == Last::Underscore) return false;
            last = Last::Other;
        }
    }
    return last != Last::Underscore;
}

std::optional<double> specialFloat(std::string_view s) {
    // Tested before the sign is removed, so "+nan" is not special and later fails as a syntax
    // error for want of digits.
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
    // strtod follows the current locale, and one with a decimal comma would stop at the point in
    // 1.5. The locale object is created once and kept for the life of the process; if that fails,
    // plain strtod is used.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod leaves errno alone on success, so an old ERANGE would be taken for this call's.
    errno = 0;
    const double value =
        cLocale != locale_t{} ? strtod_l(digits.c_str(), nullptr, cLocale) : std::strtod(digits.c_str(), nullptr);
    // ERANGE can also mean underflow. Asking for infinity as well makes 1e400 an error but lets
    // 1e-400 through as the tiny or zero result.
    outOfRange = errno == ERANGE && std::isinf(value);
    return value;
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
    // Catches "", "+", "." and "0x", which have no mantissa digit.
    if (!sawDigits) return syntaxError();
    // 'e' is a digit in a hex mantissa, hence the 'p' there. The exponent's own digits are decimal
    // in both forms.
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
    // The magnitude is built unsigned, and the sign is applied at the end, where the two limits
    // differ by one.
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return syntaxError();
    unsigned base = 10;
    if (s[0] == '0') {
        // Size 3 means something follows the prefix. A bare "0x" falls to the octal branch, where
        // 'x' counts as digit 33 and is a syntax error.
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
            // For "0" alone nothing is left to scan, and n stays 0. "08" fails because 8 is not
            // below the base.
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
        // Checked before multiplying, since unsigned overflow would wrap unnoticed. In base 10,
        // 1844674407370955161 may still take a 5, giving the 64-bit maximum, but not a 6.
        if (n > (kMax - digit) / base) return rangeError();
        n = n * base + digit;
    }
    if (underscores && !underscoresBetweenDigits(text)) return syntaxError();
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    if (negative) {
        if (n > kLimit) return rangeError();
        // -2^63 has no positive counterpart in int64, so it cannot be made by negating and is
        // returned directly.
        return n == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
    }
    if (n >= kLimit) return rangeError();
    return static_cast<std::int64_t>(n);
}

}  // namespace kestrova
