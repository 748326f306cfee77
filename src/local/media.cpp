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
    return number && *number >= 0 && *number <= 1e9 ? static_cast<int>(*number) : 0;
}

// A duration above 0 that a JSON document can hold.
std::optional<double> positiveSeconds(std::string_view text) {
    auto seconds = parseFloatText(trimSpace(text));
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    return *seconds;
}

// The rotation of a stream's display matrix in degrees (ffprobe's side data); 0 without one.
double rotationOf(const Value& stream) {
    if (const Value* sideData = arrayMember(stream, "side_data_list")) {
        for (const Value& entry : *sideData) {
            if (auto rotation = numberMember(entry, "rotation")) return *rotation;
        }
    }
    return 0;
}

// The member when it is a string, trimmed; "" otherwise.
std::string stringResultField(const Value& result, std::string_view key) {
    const auto text = stringMember(result, key);
    return text ? std::string(trimSpace(*text)) : "";
}

}  // namespace

Result<MediaInfo> probeMediaInfo(CallSupport& call, const std::string& path) {
    auto output = call.runFFprobe(
        {"-v", "error", "-show_entries", "format=duration:stream=width,height", "-of", "json", path});
    KESTROVA_TRY(output);
    auto document = parseJson(*output);
    KESTROVA_TRY(document);
    MediaInfo info;
    if (const Value* format = objectMember(*document, "format")) {
        info.duration = std::string(stringMember(*format, "duration").value_or(""));
    }
    if (const Value* streams = arrayMember(*document, "streams")) {
        for (const Value& stream : *streams) info.streams.push_back({intMember(stream, "width"), intMember(stream, "height")});
    }
    return info;
}

Result<double> probeMediaDuration(CallSupport& call, const std::string& path) {
    auto info = probeMediaInfo(call, path);
    KESTROVA_TRY(info);
    if (auto seconds = positiveSeconds(info->duration)) return *seconds;
    return fail("无法读取输入媒体时长");
}

Result<PictureSize> probeDisplaySize(CallSupport& call, const std::string& path) {
    auto output = call.runFFprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=width,height:stream_side_data=rotation", "-of", "json", path});
    KESTROVA_TRY(output);
    auto document = parseJson(*output);
    KESTROVA_TRY(document);
    const Value* streams = arrayMember(*document, "streams");
    if (streams == nullptr || streams->empty()) return fail("无法读取输入视频尺寸");
    const Value& stream = streams->front();
    PictureSize size{intMember(stream, "width"), intMember(stream, "height")};
    if (size.width == 0 || size.height == 0) return fail("无法读取输入视频尺寸");
    if (std::fmod(std::abs(rotationOf(stream)), 180) == 90) std::swap(size.width, size.height);
    return size;
}

bool probeHasAudioStream(CallSupport& call, const std::string& path) {
    auto output = call.runFFprobe(
        {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    if (!output) return false;
    std::string_view rest = trimSpace(*output);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (trimSpace(rest.substr(0, end)) == "audio") return true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

std::string resolutionFromHeight(int shortSide) {
    static constexpr std::array<std::pair<int, const char*>, 7> kLabels{
        {{240, "240p"}, {360, "360p"}, {480, "480p"}, {540, "540p"}, {720, "720p"}, {1080, "1080p"}, {1440, "2k"}}};
    for (const auto& [bound, label] : kLabels) {
        if (shortSide <= bound) return label;
    }
    return "4k";
}

void enrichMediaResult(Value& result, CallSupport& call) {
    if (!result.is_object() || result.empty()) return;
    std::string target = stringResultField(result, "video_url");
    if (target.empty()) target = stringResultField(result, "audio_url");
    if (target.empty()) return;
    auto info = probeMediaInfo(call, target);
    if (!info) return;
    if (auto seconds = positiveSeconds(info->duration)) result["duration"] = *seconds;
    if (!stringMember(result, "video_url")) return;
    for (const MediaInfo::StreamSize& stream : info->streams) {
        if (stream.width > 0 && stream.height > 0) {
            result["resolution"] = resolutionFromHeight(std::min(stream.width, stream.height));
            return;
        }
    }
}

}  // namespace kestrova::local
