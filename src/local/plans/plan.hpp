#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

// One planned ffmpeg run: its argument list (without the program name) and the result to return
// when it succeeds.
struct FFmpegPlan {
    std::vector<std::string> Args;
    Value Result;
};

// A media input after materialisation.
struct LocalInputRef {
    std::string Original;   // the parameter value, unchanged
    std::string LocalPath;  // the local file that stands for it
};

// A picture's width and height in pixels.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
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
    // Downloads the http(s) address into `folder` under the name the address gives; returns the
    // saved file's path. Nothing is left behind when it fails.
    virtual Result<std::string> download(const std::string& address, const std::string& folder) = 0;

    // The parameter value as a local file: an http(s) address is downloaded into the call's
    // temporary folder, a path is resolved against the working folder (not checked for existence).
    virtual Result<LocalInputRef> materialize(const Value& value) = 0;
    // The output file of `command` with `extension`, named after the call's input (or the
    // explicit --output-path file), its folder created.
    virtual Result<std::string> outputPath(std::string_view command, std::string_view extension) = 0;
    // Writes `content` with mode 0600 into the call's temporary folder under `pattern`, whose "%d"
    // becomes the current time in nanoseconds ("concat-%d.txt"); returns the file's path.
    virtual Result<std::string> writeTempFile(std::string_view pattern, std::string_view content) = 0;

    // Whether the local file has at least one audio stream (false when ffprobe fails).
    virtual bool hasAudioStream(const std::string& path) = 0;
    // The local file's duration in seconds; "无法读取输入媒体时长" when it has none above 0.
    virtual Result<double> mediaDuration(const std::string& path) = 0;
    // The size of the local file's first video stream as it is shown: a quarter-turn rotation
    // swaps width and height. "无法读取输入视频尺寸" when there is no such stream.
    virtual Result<PictureSize> displaySize(const std::string& path) = 0;
    // The H.264 encoder this machine's ffmpeg offers, by the order of preference of the build.
    virtual std::string h264Encoder() = 0;

    // The characters of the local text file that no installed font can draw, each once in order
    // of first appearance; none when fontconfig cannot tell.
    virtual std::u32string charactersWithoutFont(const std::string& path) = 0;
    // Writes "Warning: <text>" as one line on standard error: the call goes on.
    virtual void warn(std::string_view text) = 0;

    // Runs ffmpeg / ffprobe (checked first) and returns their captured output.
    virtual Result<std::string> runFFmpeg(const std::vector<std::string>& args) = 0;
    virtual Result<std::string> runFFprobe(const std::vector<std::string>& args) = 0;
};

// A plan builder: the parameters in, the ffmpeg run out. The frame checks and runs it and adds
// the output's duration and resolution to the result.
using BuildPlanFunc = Result<FFmpegPlan> (*)(const Value& params, CallSupport& call);

// A handler that does its own work (metadata probes, green-screen matting): the result map out.
using HandlerFunc = Result<Value> (*)(const Value& params, CallSupport& call);

// "-c:v", the encoder, "-b:v", `bitrate`, and "-pix_fmt yuv420p" for the encoders whose default
// pixel format players may not show (h264_videotoolbox, libx264).
std::vector<std::string> h264OutputArgs(std::string_view encoder, std::string_view bitrate);

// {"video_url": path} and {"audio_url": path}: the result of a plan before enrichment.
Value videoResponse(const std::string& path);
Value audioResponse(const std::string& path);

}  // namespace kestrova::local
