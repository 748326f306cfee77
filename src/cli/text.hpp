/*
 * Small UTF-8 aware helpers that trim, pad and replace text for help output and completion
 * scripts. The trim functions return views into their argument, so the text must outlive the
 * result.
 */
#pragma once

#include <string>
#include <string_view>

#include "support/utf8.hpp"

namespace kestrova::cli {

// White space as help and completion texts trim it: ASCII blanks plus the Unicode spaces.
inline bool isSpaceRune(char32_t r) {
    switch (r) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// Length of `text` without its trailing white space.
inline std::size_t trimmedRightSize(std::string_view text) {
    // Scans forward, moving end past each rune that is not white space: "a b  " gives 3. Invalid
    // bytes count as text and are kept.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        pos += rune.size;
        if (!rune.valid || !isSpaceRune(rune.value)) end = pos;
    }
    return end;
}

inline std::string_view trimRightSpace(std::string_view text) { return text.substr(0, trimmedRightSize(text)); }

inline std::string_view trimSpace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const DecodedRune rune = decodeRune(text, start);
        if (!rune.valid || !isSpaceRune(rune.value)) break;
        start += rune.size;
    }
    return trimRightSpace(text.substr(start));
}

// Left-justifies `text` in a field of `width` characters.
inline std::string padRight(const std::string& text, std::size_t width) {
    const std::size_t runes = runeCount(text);
    return runes >= width ? text : text + std::string(width - runes, ' ');
}

// The search resumes after the inserted text, so a replacement may contain `from`, as when
// flagUsages turns "\n" into a newline plus indent. `from` must not be empty, or the loop would
// not end.
inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

}  // namespace kestrova::cli
