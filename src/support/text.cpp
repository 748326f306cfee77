#include "support/text.hpp"

#include <algorithm>
#include <locale.h>
#include <wctype.h>
// Where newlocale and towlower_l are declared apart from the standard headers (macOS).
#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif

#include "support/utf8.hpp"

namespace kestrova {

bool isSpaceRune(char32_t rune) {
    switch (rune) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        // The range ends at 0x200A, so the zero-width space 0x200B does not count as white space.
        default: return rune >= 0x2000 && rune <= 0x200A;
    }
}

std::string_view trimRightSpace(std::string_view text) {
    // Decoding forwards keeps the rune boundaries exact even around invalid bytes.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        pos += rune.size;
        // `end` moves only past runes that must stay: for "a b " it goes 1, 1, 3, 3, so the inner
        // space survives and the last one is cut.
        if (!rune.valid || !isSpaceRune(rune.value)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trimSpace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const DecodedRune rune = decodeRune(text, start);
        if (!rune.valid || !isSpaceRune(rune.value)) break;
        start += rune.size;
    }
    return trimRightSpace(text.substr(start));
}

// Only '\n' is removed: "a\r\n" becomes "a\r".
std::string trimTrailingLineBreaks(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string padRight(const std::string& text, std::size_t width) {
    const std::size_t runes = runeCount(text);
    // The comparison comes first because `width - runes` is unsigned and would wrap for text wider
    // than the field.
    return runes >= width ? text : text + std::string(width - runes, ' ');
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` matches at every position, so the loop below would never end.
    if (from.empty()) return text;
    // The search resumes after the inserted text, so replacing "a" by "aa" does not match its own
    // output.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return asciiLower(c); });
    return lowered;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

namespace {

// The locale whose character tables map runes to lower case: C.UTF-8, else en_US.UTF-8; null
// when the system has neither. Made once and kept for the life of the process.
locale_t unicodeCaseLocale() {
    // A null result is kept too, so a failed lookup is not tried again.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (made == static_cast<locale_t>(0)) made = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        return made;
    }();
    return locale;
}

}  // namespace

std::string lowerUnicode(std::string_view text) {
    const locale_t locale = unicodeCaseLocale();
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        if (rune.value < 0x80) {
            lowered += asciiLower(static_cast<char>(rune.value));
        } else if (!rune.valid || locale == static_cast<locale_t>(0)) {
            // Copies the source bytes, because an invalid byte decodes as the replacement rune and
            // encoding that would alter the text.
            lowered.append(text.substr(pos, rune.size));
        } else {
            appendRune(lowered, static_cast<char32_t>(towlower_l(static_cast<wint_t>(rune.value), locale)));
        }
        pos += rune.size;
    }
    return lowered;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Empty parts still get their separators: "a", "", "b" with "," gives "a,,b".
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace kestrova
