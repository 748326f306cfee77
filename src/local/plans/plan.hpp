#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

class CallSupport;

// One planned ffmpeg run: its argument list (without the program name, the output path last) and
// the result to return when it succeeds.
struct FFmpegPlan {
    std::vector<std::string> Args;
    Value Result;
    // Why the run may have written no media, for the message of a plan that can tell (a cut that
    // starts past the end); asked only when the output holds none.
    std::function<Error(CallSupport&)> WhenEmpty = {};
};

// What ffprobe tells of a file's first video and first audio stream.
struct MediaStreams {
    struct Picture {
        std::string codec;
        int width = 0;  // as coded; rotation turns the picture shown
        int height = 0;
        std::string pixelFormat;
        int rotation = 0;       // degrees of the display matrix, 0 when none
        std::string frameRate;  // "30000/1001"; "" when unknown
        // The size as shown, after the rotation that ffmpeg applies while decoding.
        int shownWidth() const { return rotation % 180 == 0 ? width : height; }
        int shownHeight() const { return rotation % 180 == 0 ? height : width; }
    };
    struct Sound {
        std::string codec;
        int sampleRate = 0;
        int channels = 0;
        std::string channelLayout;  // "" when ffprobe names none
    };
    std::optional<Picture> picture;
    std::optional<Sound> sound;
    double duration = 0;  // seconds; 0 when unknown
};

// A media input after materialisation.
struct LocalInputRef {
    std::string Original;   // the parameter value, unchanged
    std::string LocalPath;  // the local file that stands for it
};

// The folders of one local call.
struct CallFolders {
    std::string WorkDir;     // the working folder when the call started
    std::string TempDir;     // private to the call, removed with everything in it when it ends
    std::string OutputDir;   // where output files are named and created; exists
    std::string OutputFile;  // an explicit output file from --output-path, or ""
};

// What a plan or handler asks of the machine while it works: the call's folders, downloads,
// ffmpeg and ffprobe. The local executor implements it for one call; plan tests answer from a
// table, so a plan is tested as the argument list it produces without any ffmpeg.
class CallSupport {
public:
    virtual ~CallSupport() = default;

    virtual const CallFolders& folders() const = 0;
    // The call's capability name, normalised ("trim-video").
    virtual const std::string& command() const = 0;
    // Downloads the http(s) address into `folder` under the name the address gives; returns the
    // saved file's path. Nothing is left behind when it fails.
    virtual Result<std::string> download(const std::string& address, const std::string& folder) = 0;

    // The parameter value as a local file: an http(s) address is downloaded into the call's
    // temporary folder, a path is resolved against the working folder (not checked for existence).
    virtual Result<LocalInputRef> materialize(const Value& value) = 0;
    // The output file of the call's command with `extension`, named after the call's input (or
    // the explicit --output-path file), its folder created.
    virtual Result<std::string> outputPath(std::string_view extension) = 0;
    // Writes `content` with mode 0600 into the call's temporary folder under `pattern`, whose "%d"
    // becomes the current time in nanoseconds ("concat-%d.txt"); returns the file's path.
    virtual Result<std::string> writeTempFile(std::string_view pattern, std::string_view content) = 0;

    // Whether the local file has at least one audio stream; ffprobe's failure when it cannot tell.
    virtual Result<bool> hasAudioStream(const std::string& path) = 0;
    // The streams of each local file, in order; the inputs are probed concurrently, and the first
    // failure is the result.
    virtual Result<std::vector<MediaStreams>> probeStreams(const std::vector<std::string>& paths) = 0;
    // The local file's duration in seconds; "无法读取输入媒体时长" when it has none above 0.
    virtual Result<double> mediaDuration(const std::string& path) = 0;
    // The H.264 encoder this machine's ffmpeg offers, by the order of preference of the build.
    virtual std::string h264Encoder() = 0;

    // Runs ffmpeg / ffprobe (checked first) and returns their captured output.
    virtual Result<std::string> runFFmpeg(const std::vector<std::string>& args) = 0;
    virtual Result<std::string> runFFprobe(const std::vector<std::string>& args) = 0;
};

// A plan builder: the parameters in, the ffmpeg run out. The frame checks and runs it and adds
// the output's duration and resolution to the result.
using BuildPlanFunc = Result<FFmpegPlan> (*)(const Value& params, CallSupport& call);

// A handler that does its own work (metadata probes, green-screen matting): the result map out.
using HandlerFunc = Result<Value> (*)(const Value& params, CallSupport& call);

// "-c:v" and the encoder, then its rate: libx264 encodes by quality ("-preset medium -crf 20",
// which keeps fine detail of large pictures and does not grow small low-rate ones), the others,
// which have no such mode, at `bitrate` ("-b:v"). "-pix_fmt yuv420p" for the encoders whose
// default pixel format players may not show (h264_videotoolbox, libx264).
std::vector<std::string> h264OutputArgs(std::string_view encoder, std::string_view bitrate);

// "-movflags +faststart" before the output (the last argument) when it is an MP4, M4A or MOV
// file, so that a player can start before the whole file has arrived.
std::vector<std::string> withIndexFirst(std::vector<std::string> args);

// The filter step that makes an odd picture even for 4:2:0 H.264, as ",pad=..." to append to a
// chain: one black column or row is added on the right or at the bottom (padding keeps every
// pixel of the picture, and works for a picture one pixel wide). "" when the picture of `path`
// is even, or when ffprobe cannot tell (ffmpeg then reports the input).
std::string evenSizeStep(CallSupport& call, const std::string& path);
// The same for a picture of that size.
std::string evenSizeStep(int width, int height);

// "<command> 需要输入视频包含音频流" unless ffprobe finds sound in the input; ffprobe's own failure
// (or the interruption that ended it) when it could not read the input at all.
Status requireAudioStream(const LocalInputRef& input, CallSupport& call);

// The channel layout of a sound as aformat reads it: ffprobe's name, else one by the count
// ("mono", "stereo", "6c").
std::string channelLayoutName(const MediaStreams::Sound& sound);

// With --output-path: "--format <format> 仅支持 <extension> 输出文件..." when the file's extension
// is another one (compared ignoring case), foreseen before ffmpeg refuses the pairing.
Status requireOutputExtension(const CallSupport& call, std::string_view extension, std::string_view format);

// {"video_url": path} and {"audio_url": path}: the result of a plan before enrichment.
Value videoResponse(const std::string& path);
Value audioResponse(const std::string& path);

}  // namespace kestrova::local
