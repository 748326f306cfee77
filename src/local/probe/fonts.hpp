#pragma once

#include <string>
#include <string_view>

#include "config/env_cache.hpp"
#include "support/context.hpp"
#include "support/process.hpp"

namespace kestrova::local::probe {

// What fontconfig says about the fonts that subtitles are drawn with, asked through fc-list and
// fc-match (run by `runner` with the environment `env`, which also gives the PATH they are found
// on). libass picks its fonts and its fallbacks from fontconfig, so these are the fonts a burn-in
// draws with. Asked only by doctor and by calls that draw text, never at start-up.

// A font covering Chinese: available with the first such family (in byte order) as its version;
// otherwise the reason is kNoChineseFont, or why fontconfig could not be asked.
inline constexpr std::string_view kNoChineseFont = "no installed font covers Chinese";
config::ToolStatus probeChineseFont(ProcessRunner& runner, const Environment& env);

// Whether the font `family` is installed (fontconfig matches it by name, case-insensitively):
// available with the family as its version; otherwise the reason names the family fontconfig
// gives in its stead (Chinese text is then drawn from a font that has it, if one is installed).
config::ToolStatus probeFontFamily(ProcessRunner& runner, const Environment& env, std::string_view family);

// The characters of the UTF-8 `text` that no installed font covers, each once in order of first
// appearance. White space, controls and invisible format characters are not looked at, nor are
// invalid bytes. Empty when fontconfig cannot be asked: nothing is known then.
std::u32string uncoveredCharacters(ProcessRunner& runner, const Environment& env, std::string_view text);

// The warning for subtitle characters that will show as boxes: a few of them, how many, and the
// fix for the system the program was built for (a CJK font when they are Chinese, Japanese or
// Korean).
std::string missingFontWarning(const std::u32string& characters);

}  // namespace kestrova::local::probe
