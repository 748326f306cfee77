/*
 * Asks ffprobe about media files and turns its text into typed values. probeMediaInfo and
 * probeMediaStreams decode JSON and probeHasAudioStream reads plain lines, while
 * probeMediaDuration and enrichMediaResult build on probeMediaInfo. In the probes a failed run or
 * unreadable JSON comes back as an error, but a missing member only becomes 0 or empty, so callers
 * must take those as unknown. enrichMediaResult instead reports a failed probe as
 * noDecodableMedia().
 */
#include "local/media.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

int intMember(const Value& object, std::string_view key) {
    const auto number = numberMember(object, key);
    // The range is tested before the cast, because converting a floating value too large for int
    // is undefined behaviour.
    return number && *number >= 0 && *number <= 1e9 ? static_cast<int>(*number) : 0;
}

// A duration above 0 that a JSON document can hold.
std::optional<double> positiveSeconds(std::string_view text) {
    auto seconds = parseFloatText(trimSpace(text));
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    return *seconds;
}

// The average frame rate ("25/1"), else the base rate; "" when neither is known ("0/0").
std::string frameRateOf(const Value& stream) {
    for (std::string_view key : {"avg_frame_rate", "r_frame_rate"}) {
        const std::string_view rate = trimSpace(stringMember(stream, key).value_or(""));
        const std::size_t slash = rate.find('/');
        // Neither side of the slash may begin with 0: "0/0" and "25/0" are passed over, while
        // "30000/1001" or a plain "25" is returned as written.
        const bool known = !rate.empty() && !rate.starts_with('0') &&
                           (slash == std::string_view::npos || (slash + 1 < rate.size() && rate[slash + 1] != '0'));
        if (known) return std::string(rate);
    }
    return "";
}

// The member when it is a string, trimmed; "" otherwise.
std::string stringResultField(const Value& result, std::string_view key) {
    const auto text = stringMember(result, key);
    return text ? std::string(trimSpace(*text)) : "";
}

}  // namespace

Result<MediaInfo> probeMediaInfo(CallSupport& call, const std::string& path) {
    KESTROVA_TRY_ASSIGN(output, call.runFFprobe({"-v", "error", "-show_entries", "format=duration:stream=width,height",
                                                 "-of", "json", path}));
    KESTROVA_TRY_ASSIGN(document, parseJson(output));
    MediaInfo info;
    if (const Value* format = objectMember(document, "format")) {
        // The duration stays text here; probeMediaDuration and enrichMediaResult pass it through
        // positiveSeconds, where "" or "N/A" counts as unknown.
        info.duration = std::string(stringMember(*format, "duration").value_or(""));
    }
    if (const Value* streams = arrayMember(document, "streams")) {
        // A stream without a picture is listed too, as 0 by 0, and enrichMediaResult skips it when
        // it looks for a size.
        for (const Value& stream : *streams)
            info.streams.push_back({intMember(stream, "width"), intMember(stream, "height")});
    }
    return info;
}

Result<double> probeMediaDuration(CallSupport& call, const std::string& path) {
    KESTROVA_TRY_ASSIGN(info, probeMediaInfo(call, path));
    if (auto seconds = positiveSeconds(info.duration)) return *seconds;
    return fail("无法读取输入媒体时长");
}

Result<bool> probeHasAudioStream(CallSupport& call, const std::string& path) {
    KESTROVA_TRY_ASSIGN(output, call.runFFprobe({"-v", "error", "-select_streams", "a", "-show_entries",
                                                 "stream=codec_type", "-of", "csv=p=0", path}));
    // A readable file without sound prints no lines, which gives false rather than an error.
    std::string_view rest = trimSpace(output);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (trimSpace(rest.substr(0, end)) == "audio") return true;
        // The last line may have no line end; without the npos test, end + 1 would wrap to 0 and
        // the loop would read the same line for ever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

Result<MediaStreams> probeMediaStreams(CallSupport& call, const std::string& path) {
    KESTROVA_TRY_ASSIGN(output, call.runFFprobe(
                                    {"-v", "error", "-show_entries",
                                     "format=duration:stream=codec_type,codec_name,width,height,pix_fmt,avg_frame_rate,"
                                     "r_frame_rate,sample_rate,channels,channel_layout:stream_side_data=rotation",
                                     "-of", "json", path}));
    KESTROVA_TRY_ASSIGN(document, parseJson(output));
    MediaStreams streams;
    if (const Value* format = objectMember(document, "format")) {
        // An unknown duration is 0 here, not a failure as in probeMediaDuration; joinGraph cuts a
        // sound only when this is above 0.
        streams.duration = positiveSeconds(stringMember(*format, "duration").value_or("")).value_or(0);
    }
    const Value* list = arrayMember(document, "streams");
    for (const Value& stream : list ? *list : Value::array()) {
        const std::string_view type = stringMember(stream, "codec_type").value_or("");
        const std::string codec(stringMember(stream, "codec_name").value_or(""));
        if (type == "video" && !streams.picture) {
            int rotation = 0;
            if (const Value* sideData = arrayMember(stream, "side_data_list")) {
                for (const Value& entry : *sideData) {
                    // Entries without a rotation are skipped, and the last one that has it wins.
                    if (auto degrees = numberMember(entry, "rotation")) rotation = static_cast<int>(*degrees);
                }
            }
            // The remainder keeps its sign in C++, so the rotation is shifted into 0 to 359: -90
            // gives -90, then 270, then 270. samePicture can then compare turns directly, with -90
            // and 270 equal.
            streams.picture = MediaStreams::Picture{codec,
                                                    intMember(stream, "width"),
                                                    intMember(stream, "height"),
                                                    std::string(stringMember(stream, "pix_fmt").value_or("")),
                                                    ((rotation % 360) + 360) % 360,
                                                    frameRateOf(stream)};
        } else if (type == "audio" && !streams.sound) {
            // The sample rate is read as text, unlike the channel count, and has its own range
            // test before the cast; 0 means unknown, and commonSoundFormat does not adopt it.
            const auto rate = parseIntText(stringMember(stream, "sample_rate").value_or(""));
            streams.sound =
                MediaStreams::Sound{codec, rate && *rate > 0 && *rate < 10'000'000 ? static_cast<int>(*rate) : 0,
                                    intMember(stream, "channels"),
                                    std::string(stringMember(stream, "channel_layout").value_or(""))};
        }
    }
    return streams;
}

Error noDecodableMedia() { return Error("输出文件不含可解码的媒体"); }

std::string resolutionFromHeight(int shortSide) {
    static constexpr std::array<std::pair<int, const char*>, 7> kLabels{
        {{240, "240p"}, {360, "360p"}, {480, "480p"}, {540, "540p"}, {720, "720p"}, {1080, "1080p"}, {1440, "2k"}}};
    // The bounds must stay in ascending order, since the first one not below the short side wins:
    // 404 gives "480p" and 1088 already gives "2k". A size of 0 would give "240p", so callers must
    // leave out unknown sizes first.
    for (const auto& [bound, label] : kLabels) {
        if (shortSide <= bound) return label;
    }
    return "4k";
}

Status enrichMediaResult(Value& result, CallSupport& call) {
    if (!result.is_object() || result.empty()) return {};
    std::string target = stringResultField(result, "video_url");
    // The video address goes first; the audio address is probed only when the other is missing or
    // blank.
    if (target.empty()) target = stringResultField(result, "audio_url");
    if (target.empty()) return {};
    auto info = probeMediaInfo(call, target);
    if (!info) return fail(noDecodableMedia());
    const auto seconds = positiveSeconds(info->duration);
    // Both checks come before the first write, so a failed call leaves the result as it was.
    if (!seconds) return fail(noDecodableMedia());
    result["duration"] = *seconds;
    // An audio result stops here, so a sized stream in its file adds no resolution.
    if (!stringMember(result, "video_url")) return {};
    for (const MediaInfo::StreamSize& stream : info->streams) {
        if (stream.width > 0 && stream.height > 0) {
            // Taking the shorter side gives 1920x1080 and 1080x1920 the same label, "1080p".
            result["resolution"] = resolutionFromHeight(std::min(stream.width, stream.height));
            break;
        }
    }
    return {};
}

}  // namespace kestrova::local
