#include "support/shell_quote.hpp"

#include <algorithm>

#include "support/format.hpp"

namespace kestrova {

namespace {

bool isShellPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shellQuote(std::string_view value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string shellWord(std::string_view word) {
    if (!word.empty() && std::ranges::all_of(word, isShellPlain)) return std::string(word);
    if (isPrintableText(word)) return shellQuote(word);
    return "$'" + escapeText(word, '\'') + "'";
}

}  // namespace kestrova
