#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr char32_t kReplacementRune = 0xFFFD;

// One decoded rune. An invalid sequence (bad lead or continuation byte, overlong form,
// surrogate, beyond U+10FFFF, truncated) decodes as one byte with `valid` false.
struct DecodedRune {
    char32_t value;
    std::size_t size;
    bool valid;
};

inline DecodedRune decodeRune(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};
    const DecodedRune invalid{kReplacementRune, 1, false};
    std::size_t size;
    char32_t value;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4 to exclude overlong
    // forms, surrogates and code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return invalid;
    }
    if (pos + size > s.size()) return invalid;
    for (std::size_t i = 1; i < size; ++i) {
        const unsigned char b = byte(i);
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return invalid;
        value = (value << 6) | (b & 0x3F);
    }
    return {value, size, true};
}

inline void appendRune(std::string& out, char32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementRune;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

// Number of runes, counting each invalid byte as one.
inline std::size_t runeCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); pos += decodeRune(s, pos).size) ++n;
    return n;
}

// Whether `s` is valid UTF-8 throughout: only then does a JSON document show it as it is.
inline bool isValidUTF8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const DecodedRune rune = decodeRune(s, pos);
        if (!rune.valid) return false;
        pos += rune.size;
    }
    return true;
}

}  // namespace kestrova
