#include "local/plans/plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "local/naming.hpp"
#include "local/plans/length.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// The formats of sound alone: the extension, then the encoder arguments.
struct SoundFormat {
    std::string_view extension;
    std::vector<std::string> encoding;
};

const std::vector<SoundFormat>& soundFormats() {
    static const std::vector<SoundFormat> formats{
        {".m4a", aacSound()},        {".mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {".aac", aacSound()},        {".wav", {"-c:a", "pcm_s16le"}},
        {".flac", {"-c:a", "flac"}},
    };
    return formats;
}

// The containers of the video plans: H.264 (or the copied streams) with AAC.
constexpr std::array<std::string_view, 3> kVideoExtensions = {".mp4", ".mov", ".mkv"};

// A width in coded pixels as square ones.
int squarePixels(int width, SampleAspect aspect) {
    return static_cast<int>(std::lround(static_cast<double>(width) * aspect.num / aspect.den));
}

}  // namespace

double MediaStreams::lengthOf(const std::optional<Picture>& stream) const {
    return stream ? ownOrSole(stream->duration, "video") : 0;
}

double MediaStreams::lengthOf(const std::optional<Sound>& stream) const {
    return stream ? ownOrSole(stream->duration, "audio") : 0;
}

double MediaStreams::ownOrSole(double own, std::string_view type) const {
    if (own > 0) return own;
    const bool sole = std::ranges::all_of(streamTypes, [&](const std::string& other) { return other == type; });
    return sole ? duration : 0;
}

int MediaStreams::Picture::displayWidth() const {
    return rotation % 180 == 0 ? squarePixels(width, sampleAspect) : height;
}

int MediaStreams::Picture::displayHeight() const {
    return rotation % 180 == 0 ? height : squarePixels(width, sampleAspect);
}

const std::vector<std::string>& aacSound() {
    static const std::vector<std::string> args{"-c:a", "aac", "-b:a", "128k"};
    return args;
}

Error unsupportedOutput(const CallSupport& call, const std::vector<std::string>& extensions) {
    return output::onlySupports("--output-path", textf("%s 文件，不支持 %s", join(extensions, "、"),
                                                       lastPathElement(call.folders().OutputFile)));
}

Result<std::string> videoOutputPath(CallSupport& call) {
    const std::string& file = call.folders().OutputFile;
    if (!file.empty() && std::ranges::find(kVideoExtensions, extensionOf(file)) == kVideoExtensions.end()) {
        return fail(unsupportedOutput(call, {kVideoExtensions.begin(), kVideoExtensions.end()}));
    }
    return call.outputPath(kVideoExtensions.front());
}

Result<SoundOutput> soundOutput(CallSupport& call, std::string_view ownExtension) {
    const std::string& file = call.folders().OutputFile;
    const std::string wanted = file.empty() ? std::string(ownExtension) : extensionOf(file);
    const auto& formats = soundFormats();
    const auto format = std::ranges::find(formats, wanted, &SoundFormat::extension);
    if (format == formats.end()) {
        std::vector<std::string> extensions;
        for (const SoundFormat& known : formats) extensions.emplace_back(known.extension);
        return fail(unsupportedOutput(call, extensions));
    }
    KESTROVA_TRY_ASSIGN(path, call.outputPath(format->extension));
    return SoundOutput{std::move(path), format->encoding};
}

// The extension of a path's last element, lower-cased, the dot included; "" without one.
std::string extensionOf(std::string_view path) {
    // Cutting to the last element first keeps a dot in a folder name out: "/a.b/clip" has no
    // extension.
    const std::string name = lastPathElement(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : asciiLower(name.substr(dot));
}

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

Error inputLacks(const CallSupport& call, const LocalInputRef& input, bool picture) {
    return Error(textf("%s 的输入 %s 不含%s", call.command(), input.Original, picture ? "视频流" : "音频流"));
}

Result<VideoInput> probeVideoInput(const LocalInputRef& input, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(probed, call.probeStreams({input.LocalPath}));
    const MediaStreams& streams = probed.front();
    if (!streams.picture) return fail(inputLacks(call, input, true));
    return VideoInput{*streams.picture, streams.sound.has_value(), streams.duration,
                      frameSeconds(streams.picture->frameRate)};
}

Status requireOutputExtension(const CallSupport& call, std::string_view extension, std::string_view format) {
    const std::string& file = call.folders().OutputFile;
    // Without an explicit output file there is nothing to compare. `extension` needs its leading
    // dot, as extensionOf keeps it, and a file without an extension is refused.
    if (file.empty() || extensionOf(file) == asciiLower(extension)) return {};
    return fail(output::onlySupports(textf("--format %s", format),
                                     textf("%s 输出文件，与 --output-path %s 不符", extension, lastPathElement(file))));
}

Error videoWithoutSound(const CallSupport& call) { return Error(textf("%s 需要输入视频包含音频流", call.command())); }

Status requireAudioStream(const LocalInputRef& input, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(sound, call.hasAudioStream(input.LocalPath));
    if (sound) return {};
    return fail(videoWithoutSound(call));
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
