#include "local/plans/filter_text.hpp"

namespace kestrova::local {

namespace {

// What the filter parsers drop around each value they read.
constexpr std::string_view kTrimmedBlanks = " \t\n\r";

// Inside an option value: the escape, the separator of options, the quote, and "=", after which
// the start of a value would be read as the name of another option.
constexpr std::string_view kOptionSpecials = "\\:'=";
// Inside the graph: the escape, the quote, the link labels and the separators of filters and chains.
constexpr std::string_view kGraphSpecials = "\\'[],;";

// A backslash before every character of `specials`, and before the white space at either end,
// which the parser would otherwise trim away.
std::string backslashEscape(std::string_view text, std::string_view specials) {
    const std::size_t first = text.find_first_not_of(kTrimmedBlanks);
    const std::size_t last = text.find_last_not_of(kTrimmedBlanks);
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool atEdge = i < first || i > last;  // only blanks lie outside [first, last]
        if (atEdge || specials.find(text[i]) != std::string_view::npos) escaped += '\\';
        escaped += text[i];
    }
    return escaped;
}

}  // namespace

std::string escapeFilterPath(std::string_view text) {
    return backslashEscape(backslashEscape(text, kOptionSpecials), kGraphSpecials);
}

}  // namespace kestrova::local
