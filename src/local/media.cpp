#include "local/media.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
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

// The member when it is a string, as it is; "" otherwise.
std::string textMember(const Value& object, std::string_view key) {
    return std::string(stringMember(object, key).value_or(""));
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
    // The extradata's hash tells apart inputs whose parameter sets differ under the same codec.
    KESTROVA_TRY_ASSIGN(output,
                        call.runFFprobe({"-v", "error", "-show_data_hash", "CRC32", "-show_entries",
                                         "format=format_name,duration:stream=codec_type,codec_name,profile,"
                                         "codec_tag_string,extradata_hash,time_base,width,height,pix_fmt,"
                                         "sample_aspect_ratio,avg_frame_rate,r_frame_rate,sample_rate,"
                                         "channels,channel_layout,sample_fmt,duration:stream_side_data=rotation",
                                         "-of", "json", path}));
    KESTROVA_TRY_ASSIGN(document, parseJson(output));
    MediaStreams streams;
    if (const Value* format = objectMember(document, "format")) {
        streams.duration = positiveSeconds(stringMember(*format, "duration").value_or("")).value_or(0);
        streams.container = textMember(*format, "format_name");
    }
    const Value* list = arrayMember(document, "streams");
    for (const Value& stream : list ? *list : Value::array()) {
        const std::string type = textMember(stream, "codec_type");
        streams.streamTypes.push_back(type);
        const StreamCoding coding{textMember(stream, "profile"), textMember(stream, "codec_tag_string"),
                                  textMember(stream, "extradata_hash"), textMember(stream, "time_base")};
        const double ownSeconds = positiveSeconds(textMember(stream, "duration")).value_or(0);
        if (type == "video" && !streams.picture) {
            streams.picture = MediaStreams::Picture{.codec = textMember(stream, "codec_name"),
                                                    .width = intMember(stream, "width"),
                                                    .height = intMember(stream, "height"),
                                                    .pixelFormat = textMember(stream, "pix_fmt"),
                                                    .rotation = displayRotation(stream),
                                                    .frameRate = frameRateOf(stream),
                                                    .sampleAspect = parseSampleAspect(
                                                        stringMember(stream, "sample_aspect_ratio").value_or("")),
                                                    .baseRate = textMember(stream, "r_frame_rate"),
                                                    .coding = coding,
                                                    .duration = ownSeconds};
        } else if (type == "audio" && !streams.sound) {
            const auto rate = parseIntText(stringMember(stream, "sample_rate").value_or(""));
            streams.sound =
                MediaStreams::Sound{.codec = textMember(stream, "codec_name"),
                                    .sampleRate = rate && *rate > 0 && *rate < 10'000'000 ? static_cast<int>(*rate) : 0,
                                    .channels = intMember(stream, "channels"),
                                    .channelLayout = textMember(stream, "channel_layout"),
                                    .sampleFormat = textMember(stream, "sample_fmt"),
                                    .coding = coding,
                                    .duration = ownSeconds};
        }
    }
    return streams;
}

int displayRotation(const Value& stream) {
    double counterclockwise = 0;
    if (const Value* sideData = arrayMember(stream, "side_data_list")) {
        for (const Value& entry : *sideData) {
            if (auto degrees = numberMember(entry, "rotation"); degrees && std::isfinite(*degrees)) {
                counterclockwise = *degrees;
            }
        }
    }
    const int clockwise = -static_cast<int>(std::lround(std::fmod(counterclockwise, 360)));
    return (clockwise % 360 + 360) % 360;
}

SampleAspect parseSampleAspect(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    const auto num = parseIntText(text.substr(0, colon));
    const auto den = parseIntText(text.substr(colon + 1));
    if (!num || !den || *num <= 0 || *den <= 0 || *num > 1'000'000 || *den > 1'000'000) return {};
    const auto common = std::gcd(*num, *den);
    return SampleAspect{static_cast<int>(*num / common), static_cast<int>(*den / common)};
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
