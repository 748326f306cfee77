#pragma once

#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// White space as the program trims it: the ASCII blanks plus the Unicode spaces.
bool isSpaceRune(char32_t rune);

// `text` without its leading and trailing white space; invalid UTF-8 bytes are never trimmed.
std::string_view trimSpace(std::string_view text);
// `text` without its trailing white space.
std::string_view trimRightSpace(std::string_view text);

// `text` without the line feeds at its end.
std::string trimTrailingLineBreaks(std::string text);

// Left-justifies `text` in a field of `width` characters (runes, not bytes).
std::string padRight(const std::string& text, std::size_t width);

// Every occurrence of `from` replaced by `to`, left to right; an empty `from` changes nothing.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// ASCII-only case mapping: other bytes, UTF-8 sequences included, stay as they are.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string asciiLower(std::string_view text);
bool equalFoldASCII(std::string_view a, std::string_view b);

// Unicode-aware lower-casing of each rune (Ä to ä, Σ to σ), through a UTF-8 locale of the system;
// invalid UTF-8 bytes stay as they are. Without any UTF-8 locale only ASCII letters change.
std::string lowerUnicode(std::string_view text);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// The same for any other list of texts, such as the views that the catalog holds.
template <std::ranges::input_range Parts>
    requires std::convertible_to<std::ranges::range_reference_t<const Parts&>, std::string_view>
std::string join(const Parts& parts, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const std::string_view part : parts) {
        if (!first) out += separator;
        out += part;
        first = false;
    }
    return out;
}

}  // namespace kestrova
