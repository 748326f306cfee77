#include "local/probe/fonts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "local/admission/install_guide.hpp"
#include "support/format.hpp"
#include "support/platform/platform.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace kestrova::local::probe {

namespace {

using config::ToolStatus;

// How many of the uncovered characters a warning shows.
constexpr std::size_t kShownCharacters = 8;

// The output of a fontconfig tool, or why it could not give one ("fc-list not found").
Result<std::string> runFontconfig(ProcessRunner& runner, const Environment& env, const std::string& program,
                                  std::vector<std::string> args) {
    const auto found = runner.lookPath(program, env.get("PATH"));
    if (!found) return fail(program + " not found");
    const ProcessOutcome outcome = runner.run(ProcessSpec{*found, std::move(args), env.entries()});
    if (outcome.ok()) return outcome.output;
    std::string reason = program + ": " + outcome.failure->message();
    if (const std::string_view said = trimSpace(outcome.output); !said.empty()) reason += ": " + std::string(said);
    return fail(reason);
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimSpace(text.substr(0, end));
        if (!line.empty()) lines.emplace_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The families of fontconfig's "%{family}": comma-separated, a comma inside a name escaped.
std::vector<std::string> familyNames(std::string_view list) {
    std::vector<std::string> names{""};
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) {
            names.back() += list[++i];
        } else if (list[i] == ',') {
            names.emplace_back();
        } else {
            names.back() += list[i];
        }
    }
    return names;
}

// Characters drawn as nothing at all, so no font needs to have them: white space, controls,
// joiners and direction marks, variation selectors, the byte order mark and tag characters.
bool isInvisible(char32_t c) {
    return isSpaceRune(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The characters of `text` a font must draw, each once in order of first appearance.
std::u32string drawnCharacters(std::string_view text) {
    std::u32string characters;
    std::set<char32_t> seen;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        pos += rune.size;
        if (rune.valid && !isInvisible(rune.value) && seen.insert(rune.value).second) characters += rune.value;
    }
    return characters;
}

std::string hex(char32_t c) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
    return std::string(digits, end);
}

// The characters in fontconfig's charset syntax, runs of neighbours as ranges ("30-39 4f60"),
// which keeps even a whole subtitle file's worth of Chinese well within one argument.
std::string charsetText(std::u32string characters) {
    std::ranges::sort(characters);
    std::string text;
    for (std::size_t i = 0; i < characters.size();) {
        std::size_t last = i;
        while (last + 1 < characters.size() && characters[last + 1] == characters[last] + 1) ++last;
        if (!text.empty()) text += ' ';
        text += hex(characters[i]);
        if (last > i) text += '-' + hex(characters[last]);
        i = last + 1;
    }
    return text;
}

// The code point ranges of fontconfig's "%{charset}" ("20-7e a0-17f 2010"), one font a line,
// merged over all fonts: what the installed fonts cover together.
std::vector<std::pair<char32_t, char32_t>> coveredRanges(std::string_view listing) {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    const char* at = listing.data();
    const char* const end = at + listing.size();
    while (at < end) {
        std::uint32_t low = 0, high = 0;
        const auto first = std::from_chars(at, end, low, 16);
        if (first.ec != std::errc()) {
            ++at;
            continue;
        }
        at = first.ptr;
        high = low;
        if (at < end && *at == '-') {
            const auto second = std::from_chars(at + 1, end, high, 16);
            if (second.ec == std::errc()) at = second.ptr;
        }
        if (low <= high) ranges.emplace_back(low, high);
    }
    std::ranges::sort(ranges);
    std::vector<std::pair<char32_t, char32_t>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// Whether one of the sorted, disjoint `ranges` holds `c`.
bool covered(const std::vector<std::pair<char32_t, char32_t>>& ranges, char32_t c) {
    const auto after = std::ranges::upper_bound(ranges, c, {}, &std::pair<char32_t, char32_t>::first);
    return after != ranges.begin() && std::prev(after)->second >= c;
}

// The Chinese, Japanese and Korean scripts and their punctuation, which a CJK font brings.
bool isCJK(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

}  // namespace

ToolStatus probeChineseFont(ProcessRunner& runner, const Environment& env) {
    auto listing = runFontconfig(runner, env, "fc-list", {"--format=%{family[0]}\\n", ":lang=zh"});
    if (!listing) return {false, "", listing.error().message()};
    std::vector<std::string> families = nonEmptyLines(*listing);
    if (families.empty()) return {false, "", std::string(kNoChineseFont)};
    std::ranges::sort(families);
    return {true, families.front(), ""};
}

ToolStatus probeFontFamily(ProcessRunner& runner, const Environment& env, std::string_view family) {
    auto match = runFontconfig(runner, env, "fc-match", {"--format=%{family}", std::string(family)});
    if (!match) return {false, "", match.error().message()};
    const std::vector<std::string> names = familyNames(trimSpace(*match));
    if (std::ranges::any_of(names, [&](const std::string& name) { return equalFoldASCII(name, family); })) {
        return {true, std::string(family), ""};
    }
    return {false, "",
            textf("%s not installed, fontconfig gives %s", family, names.front().empty() ? "no font" : names.front())};
}

std::u32string uncoveredCharacters(ProcessRunner& runner, const Environment& env, std::string_view text) {
    const std::u32string characters = drawnCharacters(text);
    if (characters.empty()) return {};
    // Usually one font has them all, which fontconfig answers at once; only otherwise are the
    // coverages of all fonts read and put together.
    auto oneFont =
        runFontconfig(runner, env, "fc-list", {"--format=%{family[0]}\\n", ":charset=" + charsetText(characters)});
    if (!oneFont) return {};
    if (!nonEmptyLines(*oneFont).empty()) return {};
    auto listing = runFontconfig(runner, env, "fc-list", {"--format=%{charset}\\n"});
    if (!listing) return {};
    const auto ranges = coveredRanges(*listing);
    std::u32string uncovered;
    std::ranges::copy_if(characters, std::back_inserter(uncovered), [&](char32_t c) { return !covered(ranges, c); });
    return uncovered;
}

std::string missingFontWarning(const std::u32string& characters) {
    std::string shown;
    for (std::size_t i = 0; i < characters.size() && i < kShownCharacters; ++i) {
        if (!shown.empty()) shown += " ";
        appendRune(shown, characters[i]);
    }
    if (characters.size() > kShownCharacters) shown += " …";
    if (std::ranges::any_of(characters, isCJK)) {
        return textf("没有已安装的字体能显示字幕中的中文等 CJK 字符 %s（共 %d 个），它们会显示为方框；%s", shown,
                     characters.size(), admission::installTextsFor(platform::osName()).chineseFontFix);
    }
    return textf("没有已安装的字体能显示字幕中的字符 %s（共 %d 个），它们会显示为方框；请安装包含这些字符的字体", shown,
                 characters.size());
}

}  // namespace kestrova::local::probe
