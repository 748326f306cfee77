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

// Whether an output that lasts `seconds` (as the result probe read it) has the length of a right
// result; the failure says how far it is off.
using LengthCheck = std::function<Status(double seconds, CallSupport& call)>;

// One planned ffmpeg run: its argument list (without the program name, the output path last) and
// the result to return when it succeeds.
struct FFmpegPlan {
    std::vector<std::string> Args;
    Value Result;
    // Why the run may have written no media, for the message of a plan that can tell (a cut that
    // starts past the end); asked only when the output holds none.
    std::function<Error(CallSupport&)> whenEmpty = {};
    // The length a right output has, for a plan that knows it: no success without it.
    LengthCheck checkLength = {};
    // The plan to run instead when the output fails CheckLength (a join by stream copy of inputs
    // that only looked alike is redone through the concat filter); without one the failure stands.
    std::function<kestrova::Result<FFmpegPlan>(CallSupport&)> fallback = {};
};

// The shape of a picture's pixels, width to height ("4:3"): 1:1 when square or unknown.
struct SampleAspect {
    int num = 1;
    int den = 1;
    bool operator==(const SampleAspect&) const = default;
};

// What the concat demuxer takes from the first input for every part of a join by stream copy, so
// that a part which differs in any of these plays wrong or not at all.
struct StreamCoding {
    std::string profile;   // "High", "LC"
    std::string tag;       // avc1 and avc3 differ in where the parameter sets are
    std::string config;    // a hash of the codec's extradata (parameter sets, AudioSpecificConfig)
    std::string timeBase;  // "1/12800"
    bool operator==(const StreamCoding&) const = default;
};

// What ffprobe tells of a file's first video and first audio stream.
struct MediaStreams {
    struct Picture {
        std::string codec = "";
        int width = 0;  // as coded; rotation turns the picture shown
        int height = 0;
        std::string pixelFormat = "";
        int rotation = 0;            // degrees clockwise that the display turns the picture, 0 to 359
        std::string frameRate = "";  // "30000/1001"; "" when unknown
        SampleAspect sampleAspect = {};
        std::string baseRate = "";  // ffprobe's r_frame_rate, the rate that timestamps are counted in
        StreamCoding coding = {};
        double duration = 0;  // the stream's own seconds; 0 when the container states none
        // The picture as ffmpeg decodes it and turns it upright, in its own pixels.
        int uprightWidth() const { return rotation % 180 == 0 ? width : height; }
        int uprightHeight() const { return rotation % 180 == 0 ? height : width; }
        // The picture as a player shows it: upright, its pixels made square.
        int displayWidth() const;
        int displayHeight() const;
    };
    struct Sound {
        std::string codec = "";
        int sampleRate = 0;
        int channels = 0;
        std::string channelLayout = "";  // "" when ffprobe names none
        std::string sampleFormat = "";
        StreamCoding coding = {};
        double duration = 0;  // the stream's own seconds; 0 when the container states none
    };
    std::optional<Picture> picture;
    std::optional<Sound> sound;
    double duration = 0;                        // seconds; 0 when unknown
    std::string container = "";                 // ffprobe's format_name: "mov,mp4,m4a,3gp,3g2,mj2"
    std::vector<std::string> streamTypes = {};  // every stream's codec_type, in file order

    // The seconds of the picture or the sound: the stream's own, else the file's when the file
    // holds nothing else (a container such as Matroska states no stream's length); 0 when unknown.
    double lengthOf(const std::optional<Picture>& stream) const;
    double lengthOf(const std::optional<Sound>& stream) const;

private:
    double ownOrSole(double own, std::string_view type) const;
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
    // The file a run writes the call's output to, with `extension` (or the explicit --output-path
    // file's), its folder created. It takes its final name, after the call's input or as
    // --output-path gives it, only when the call has succeeded.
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

// "-c:a aac -b:a 128k": the sound of every video plan that re-encodes it.
const std::vector<std::string>& aacSound();

// The output file of a plan that writes video with sound: MP4, or the MOV or MKV file that
// --output-path names; another extension there is refused before anything runs.
Result<std::string> videoOutputPath(CallSupport& call);

// The output of a plan that writes sound alone: the file and its encoder arguments ("-c:a ...").
struct SoundOutput {
    std::string path;
    std::vector<std::string> encoding;
};
// The plan's own format (`ownExtension`), or the one that the --output-path file's extension names:
// .m4a and .aac (AAC), .mp3 (MP3), .wav (16-bit PCM), .flac; another is refused before anything runs.
Result<SoundOutput> soundOutput(CallSupport& call, std::string_view ownExtension);

// "--output-path 仅支持 <extensions> 文件，不支持 <file name>" for the --output-path file: the
// extensions (".mp4", ".mov") a plan can write, listed.
Error unsupportedOutput(const CallSupport& call, const std::vector<std::string>& extensions);

// The extension of a path's last element, lower-cased, the dot included; "" without one.
std::string extensionOf(std::string_view path);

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
// pixel of the picture, and works for a picture one pixel wide). "" when the picture is even.
std::string evenSizeStep(int width, int height);

// A video input as the plans that re-encode its picture see it.
struct VideoInput {
    MediaStreams::Picture picture;
    bool withSound = false;
    double duration = 0;  // seconds; 0 when unknown
    double frame = 0;     // seconds of one frame; 0 when the rate is unknown
};
// One probe of a video input: "<command> 的输入 <input> 不含视频流" when it has no picture,
// ffprobe's failure when it cannot be read.
Result<VideoInput> probeVideoInput(const LocalInputRef& input, CallSupport& call);
// "<command> 的输入 <input> 不含<视频流|音频流>": the input lacks the stream the plan works on.
Error inputLacks(const CallSupport& call, const LocalInputRef& input, bool picture);

// "<command> 需要输入视频包含音频流": the plan works on a video's sound, and it has none.
Error videoWithoutSound(const CallSupport& call);
// videoWithoutSound unless ffprobe finds sound in the input; ffprobe's own failure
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
