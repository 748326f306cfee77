#pragma once

#include <span>
#include <string>
#include <string_view>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// Subtitles burned into a video, from a subtitle file or from timed cues.
Result<FFmpegPlan> buildAddSubtitleToVideoPlan(const Value& params, CallSupport& call);

// The cues of `subtitles` written as an SRT file in the call's temporary folder; its path.
Result<std::string> writeSubtitleObjectsAsSRT(const Value& params, CallSupport& call);

// "HH:MM:SS,mmm" with the milliseconds cut toward zero; hours take as many digits as they need,
// and a time before 0 is written as 0.
std::string formatSRTTime(double seconds);

// The force_style of the subtitles filter: font, size, colour and alignment from the presets. A
// size that is no whole number above 0, or a colour that is no RGBA, is refused by its name.
Result<std::string> buildSubtitleForceStyle(const Value& params);

// An RGBA colour (eight hexadecimal digits, "#" optional) as an ASS colour "&HAABBGGRR" with
// the alpha turned into a transparency; opaque white for anything else.
std::string rgbaToASS(std::string_view rgba);

// A value of subtitle_font_type and the font it draws with.
struct FontPreset {
    std::string_view fontType;
    std::string_view fontName;
};
// The font presets, the default (sy_black) first.
std::span<const FontPreset> fontPresets();

// The font of a font preset (exact names; Source Han Sans for any other).
std::string_view fontNameFor(std::string_view fontType);
// The force_style Alignment of a position preset, centred at the bottom, top or middle (bottom
// for any other).
std::string_view alignmentFor(std::string_view preset);

}  // namespace kestrova::local
