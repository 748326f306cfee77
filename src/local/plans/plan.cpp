/*
 * Builds the pieces that plans share: ffmpeg argument fragments, checks made before a run, and the
 * result maps. Most functions work on their arguments alone; those that take a CallSupport ask it
 * for probe results, the command name or the output file.
 */
#include "local/plans/plan.hpp"

#include <algorithm>
#include <array>

#include "local/naming.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// The extension of a path's last element, lower-cased, the dot included; "" without one.
std::string extensionOf(std::string_view path) {
    // Cutting to the last element first keeps a dot in a folder name out: "/a.b/clip" has no
    // extension.
    const std::string name = lastPathElement(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : asciiLower(name.substr(dot));
}

}  // namespace

std::vector<std::string> h264OutputArgs(std::string_view encoder, std::string_view bitrate) {
    std::vector<std::string> args{"-c:v", std::string(encoder)};
    if (encoder == "libx264") {
        args.insert(args.end(), {"-preset", "medium", "-crf", "20"});
    } else {
        // `bitrate` matters only on this branch; libx264 ignores it.
        args.insert(args.end(), {"-b:v", std::string(bitrate)});
    }
    if (encoder == "h264_videotoolbox" || encoder == "libx264") {
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    }
    return args;
}

std::vector<std::string> withIndexFirst(std::vector<std::string> args) {
    static constexpr std::array<std::string_view, 3> kIndexedContainers = {".mp4", ".m4a", ".mov"};
    // The empty test must come first, because back() on an empty list is undefined.
    if (args.empty() || std::ranges::find(kIndexedContainers, extensionOf(args.back())) == kIndexedContainers.end()) {
        return args;
    }
    // ffmpeg applies options to the output that follows them, so the pair goes in just before the
    // last argument.
    args.insert(args.end() - 1, {"-movflags", "+faststart"});
    return args;
}

std::string evenSizeStep(int width, int height) {
    if (width % 2 == 0 && height % 2 == 0) return "";
    // For 101x50 this gives ceil(50.5)*2 = 102 by 50.
    return ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
}

std::string evenSizeStep(CallSupport& call, const std::string& path) {
    auto streams = call.probeStreams({path});
    if (!streams || !streams->front().picture) return "";
    const MediaStreams::Picture& picture = *streams->front().picture;
    // The coded size will do even for a rotated picture: a quarter turn swaps the sides but leaves
    // an odd one odd.
    return evenSizeStep(picture.width, picture.height);
}

Status requireOutputExtension(const CallSupport& call, std::string_view extension, std::string_view format) {
    const std::string& file = call.folders().OutputFile;
    // Without an explicit output file there is nothing to compare. `extension` needs its leading
    // dot, as extensionOf keeps it, and a file without an extension is refused.
    if (file.empty() || extensionOf(file) == asciiLower(extension)) return {};
    return fail(output::onlySupports(textf("--format %s", format),
                                     textf("%s 输出文件，与 --output-path %s 不符", extension, lastPathElement(file))));
}

Status requireAudioStream(const LocalInputRef& input, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(sound, call.hasAudioStream(input.LocalPath));
    if (sound) return {};
    return fail(textf("%s 需要输入视频包含音频流", call.command()));
}

std::string channelLayoutName(const MediaStreams::Sound& sound) {
    // The given name wins because a count alone is ambiguous: six channels may be 5.1 or
    // 5.1(side).
    if (!sound.channelLayout.empty()) return sound.channelLayout;
    if (sound.channels == 1) return "mono";
    if (sound.channels == 2) return "stereo";
    return textf("%dc", sound.channels);
}

Value videoResponse(const std::string& path) { return Value{{"video_url", path}}; }
Value audioResponse(const std::string& path) { return Value{{"audio_url", path}}; }

}  // namespace kestrova::local
