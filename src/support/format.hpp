#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova {

// The "%v" text form of a dynamic value: strings unchanged, true/false, integers in decimal,
// null as <nil>, lists as [a b], maps as map[k:v] with sorted keys, doubles as formatShortestFloat.
std::string formatValue(const Value& value);

// Shortest exact digits of a double, plain decimal for 1e-4 <= |x| < 1e6, else exponent form
// with a sign and at least two digits (1e+06, 1e-05); NaN, +Inf, -Inf, -0 as written.
std::string formatShortestFloat(double value);

// Shortest exact digits, never an exponent (0.3333333333333333, 100000000000000000000, and
// 12345678901234567000 for 1.2345678901234567e19: the shortest digits, not the exact integer).
std::string formatFloat(double value);

// The "%q" form: double quotes, backslash escapes for '"', '\\', controls, non-printable
// runes and each invalid UTF-8 byte; printable Unicode kept as it is.
std::string quote(std::string_view text);

// The escapes of quote() without the quotes around them: for '\\', `quoteChar` (none when 0),
// controls, non-printable runes (the bidi controls among them) and each invalid UTF-8 byte. For
// text of the user's that a message repeats outside quotes, so that no control or bidi character
// reaches a terminal as it is.
std::string escapeText(std::string_view text, char quoteChar = 0);

// Every rune of `text` is valid UTF-8 and printable: quote() would keep it as it is.
bool isPrintableText(std::string_view text);

// A rune in single quotes with the escapes of quote() ('x', '\n', '\'', '"'); an invalid
// rune is shown as U+FFFD. The form of "%q" on an integer and of JSON syntax errors.
std::string quoteRune(char32_t rune);

// The "%#q" form: backquotes when the text allows it, else quote().
std::string quoteBackquoted(std::string_view text);

// One argument of textf/errorf.
using FormatArg = std::variant<std::string_view, std::int64_t, double, bool, const Value*, const Error*>;

namespace detail {
inline FormatArg toFormatArg(std::string_view s) { return s; }
inline FormatArg toFormatArg(const std::string& s) { return std::string_view(s); }
inline FormatArg toFormatArg(const char* s) { return std::string_view(s); }
inline FormatArg toFormatArg(bool b) { return b; }
inline FormatArg toFormatArg(double d) { return d; }
inline FormatArg toFormatArg(const Value& v) { return &v; }
inline FormatArg toFormatArg(const Error& e) { return &e; }
template <class I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
FormatArg toFormatArg(I i) {
    return static_cast<std::int64_t>(i);
}
std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args);
Error errorArgs(std::string_view format, const std::vector<FormatArg>& args);
}  // namespace detail

// printf-style text with the verbs of the program's messages: %s %d %t %v %q %w %% and the
// zero-padded widths %02d %03d %06d. %w inserts an error's message.
template <class... Args>
std::string textf(std::string_view format, const Args&... args) {
    return detail::formatArgs(format, {detail::toFormatArg(args)...});
}

// Like textf, but returns an Error; a %w argument becomes the wrapped, reachable cause.
template <class... Args>
Error errorf(std::string_view format, const Args&... args) {
    return detail::errorArgs(format, {detail::toFormatArg(args)...});
}

}  // namespace kestrova
