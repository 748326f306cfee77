#include "local/plans/subtitles.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "local/plans/filter_text.hpp"
#include "local/plans/length.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "local/probe/fonts.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

constexpr std::string_view kDefaultASSColour = "&H00FFFFFF";

// The first row is also the font of every name not listed.
constexpr std::array<FontPreset, 4> kFontPresets{{
    {"sy_black", "Source Han Sans"},
    {"pm_zhengdao", "PangMenZhengDao"},
    {"ali_puhui", "Alibaba PuHuiTi"},
    {"zhanku_kuaile", "ZhanKu KuaiLe"},
}};

// libass reads the Alignment of force_style in the legacy SSA layout (2 bottom, 6 top, 10 middle,
// each centred), not in the numeric keypad layout of the ASS style lines.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPositionPresets{{
    {"center", "10"},
    {"top_center", "6"},
    {"lower_third", "2"},
}};
constexpr std::string_view kDefaultAlignment = "2";

// Far beyond any media; it only keeps the conversion to an integer defined.
constexpr double kMaxSRTMillis = 1e18;

template <std::size_t N>
std::string_view lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table, std::string_view key,
                        std::string_view fallback) {
    const auto found = std::ranges::find(table, key, &std::pair<std::string_view, std::string_view>::first);
    return found == table.end() ? fallback : found->second;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string upperHexByte(int value) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

constexpr std::string_view kDefaultFontSize = "50";

// The font size in pixels: a whole number above 0, 50 when not given.
Result<std::string> fontSize(const Value& params) {
    constexpr std::string_view kKey = "subtitle_font_size";
    const Value* size = memberOf(params, kKey);
    if (size == nullptr) return std::string(kDefaultFontSize);
    const auto number = asNumber(*size);
    if (!number || std::trunc(*number) != *number || std::abs(*number) > 1e6) return fail(output::mustBe(kKey, "整数"));
    if (*number <= 0) return fail(output::mustBeAbove(kKey, "0"));
    return formatFloat(*number);
}

// The colour as ASS writes it; nothing unless eight hexadecimal digits (RGBA) after an optional "#".
std::optional<std::string> assColour(std::string_view rgba) {
    std::string_view digits = trimSpace(rgba);
    if (digits.starts_with('#')) digits.remove_prefix(1);
    if (digits.size() != 8 || !std::ranges::all_of(digits, isHexDigit)) return std::nullopt;
    int alpha = 0;
    std::from_chars(digits.data() + 6, digits.data() + 8, alpha, 16);
    return "&H" + upperHexByte(255 - alpha) + std::string(digits.substr(4, 2)) + std::string(digits.substr(2, 2)) +
           std::string(digits.substr(0, 2));
}

// The time `key` of the cue `index`: a number (or a numeric text), finite.
Result<double> cueTime(const Value& cue, std::size_t index, std::string_view key) {
    const std::string name = textf("subtitles[%d].%s", index, key);
    if (memberOf(cue, key) == nullptr) return fail(output::missingRequired(name));
    const auto seconds = numberField(cue, key);
    if (!seconds || !std::isfinite(*seconds)) return fail(output::mustBe(name, "数字"));
    return *seconds;
}

// The four lines of one cue (number, times, text, blank), or the first of its members that
// cannot be one, named with the cue's index.
Result<std::array<std::string, 4>> srtCue(const Value& element, std::size_t index) {
    if (!element.is_object()) return fail(output::mustBe(textf("subtitles[%d]", index), "对象"));
    const std::string textKey = textf("subtitles[%d].subtitle_text", index);
    const Value* given = memberOf(element, "subtitle_text");
    if (given != nullptr && !given->is_string()) return fail(output::mustBe(textKey, "字符串"));
    const std::string_view text = given ? *asString(*given) : "";
    if (trimSpace(text).empty()) return fail(output::missingRequired(textKey));
    KESTROVA_TRY_ASSIGN(start, cueTime(element, index, "start_time"));
    KESTROVA_TRY_ASSIGN(end, cueTime(element, index, "end_time"));
    if (!(start < end)) return fail(output::mustBeAbove(textf("subtitles[%d].end_time", index), "start_time"));
    return std::array<std::string, 4>{std::to_string(index + 1), formatSRTTime(start) + " --> " + formatSRTTime(end),
                                      std::string(text), ""};
}

// The subtitle file to burn in: the given one (downloaded when remote), else the cues as SRT.
Result<std::string> subtitleFile(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(subtitleUrl, optionalStringParam(params, "subtitle_url"));
    if (!subtitleUrl) return writeSubtitleObjectsAsSRT(params, call);
    KESTROVA_TRY_ASSIGN(subtitle, call.materialize(Value(*subtitleUrl)));
    return std::move(subtitle.LocalPath);
}

// The style holds only preset names, digits and "&H" colours, so its quotes are enough to keep
// its commas inside the option. libass scales a style from its canvas (384x288 unless the file
// says otherwise) to the picture; with the picture itself as the canvas a size is in pixels.
// ffmpeg turns a rotated picture upright before the filter, so the canvas is the picture as shown.
// An odd picture is made even after the text is drawn, on the picture's own canvas.
std::string subtitlesFilter(const std::string& file, const std::string& style, const MediaStreams::Picture& picture) {
    return "subtitles=" + escapeFilterPath(file) + ":force_style='" + style +
           textf(",PlayResX=%d,PlayResY=%d'", picture.uprightWidth(), picture.uprightHeight()) +
           evenSizeStep(picture.width, picture.height);
}

// Characters that no installed font has are drawn as boxes, and ffmpeg's own notice of that
// is lost in its log: the call says so and goes on.
void warnOfCharactersWithoutFont(const std::string& subtitleFile, CallSupport& call) {
    const std::u32string missing = call.charactersWithoutFont(subtitleFile);
    if (!missing.empty()) call.warn(probe::missingFontWarning(missing));
}

}  // namespace

Result<FFmpegPlan> buildAddSubtitleToVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(video, requiredInput(params, "video_url", call));
    KESTROVA_TRY_ASSIGN(subtitles, subtitleFile(params, call));
    KESTROVA_TRY_ASSIGN(style, buildSubtitleForceStyle(params));
    KESTROVA_TRY_ASSIGN(probed, probeVideoInput(video, call));
    warnOfCharactersWithoutFont(subtitles, call);
    KESTROVA_TRY_ASSIGN(output, videoOutputPath(call));

    const std::string filter = subtitlesFilter(subtitles, style, probed.picture);
    std::vector<std::string> args{"-y",   "-hide_banner", "-i",    video.LocalPath, "-vf",
                                  filter, "-map",         "0:v:0", "-map",          "0:a:0?"};
    std::ranges::copy(aacSound(), std::back_inserter(args));
    std::ranges::copy(h264OutputArgs(call.h264Encoder(), "1300k"), std::back_inserter(args));
    args.push_back(output);
    FFmpegPlan plan{std::move(args), videoResponse(output)};
    plan.checkLength = sameLength(probed.duration, probed.frame);
    return plan;
}

Result<std::string> writeSubtitleObjectsAsSRT(const Value& params, CallSupport& call) {
    const auto cues = params.find("subtitles");
    // Classified by its "至少需要" like the other missing inputs.
    if (cues == params.end()) return fail("subtitle_url 和 subtitles 至少需要提供一个");
    if (!cues->is_array() || cues->empty()) return fail(output::tooFew("subtitles", "1 个元素"));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cues->size(); ++i) {
        KESTROVA_TRY_ASSIGN(cue, srtCue((*cues)[i], i));
        lines.insert(lines.end(), std::make_move_iterator(cue.begin()), std::make_move_iterator(cue.end()));
    }
    return call.writeTempFile("subtitles-%d.srt", join(lines, "\n"));
}

std::string formatSRTTime(double seconds) {
    // SRT has no times before 0: a cue that starts before the video is shown from its start.
    double millis = seconds * 1000;
    if (!(millis > 0)) millis = 0;
    const auto ms = static_cast<std::int64_t>(std::min(millis, kMaxSRTMillis));  // toward zero
    return textf("%02d:%02d:%02d,%03d", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

Result<std::string> buildSubtitleForceStyle(const Value& params) {
    KESTROVA_TRY_ASSIGN(size, fontSize(params));
    const auto colour = assColour(valueOrDefault(params, "subtitle_font_color", "#FFFFFFFF"));
    if (!colour) return fail(output::mustBe("subtitle_font_color", "十六进制 RGBA 颜色（如 #FFFFFFFF）"));
    return textf("FontName=%s,FontSize=%s,PrimaryColour=%s,Alignment=%s",
                 fontNameFor(valueOrDefault(params, "subtitle_font_type", "sy_black")), size, *colour,
                 alignmentFor(valueOrDefault(params, "subtitle_pos_preset", "bottom_center")));
}

std::string rgbaToASS(std::string_view rgba) { return assColour(rgba).value_or(std::string(kDefaultASSColour)); }

std::string_view fontNameFor(std::string_view fontType) {
    const auto found = std::ranges::find(kFontPresets, fontType, &FontPreset::fontType);
    return found == kFontPresets.end() ? kFontPresets.front().fontName : found->fontName;
}

std::span<const FontPreset> fontPresets() { return kFontPresets; }

std::string_view alignmentFor(std::string_view preset) { return lookup(kPositionPresets, preset, kDefaultAlignment); }

std::vector<HandlerRow> subtitleHandlers() {
    return {
        {"add-subtitle-to-video", buildAddSubtitleToVideoPlan},
    };
}

}  // namespace kestrova::local
