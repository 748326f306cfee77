#include "local/plans/cut_join.hpp"

#include <algorithm>

#include "local/media.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

using Args = std::vector<std::string>;

const Args kAacOutput{"-vn", "-c:a", "aac", "-b:a", "128k"};
const Args kCopyVideoAndSound{"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy"};

void append(Args& args, const Args& more) { args.insert(args.end(), more.begin(), more.end()); }

// The sample rate of a re-encoding join in which no input has sound of a known rate.
constexpr int kSilentRate = 48000;

// What sets the plans of one shape apart: the input parameter, the extension of the output, the
// items between the inputs and the output, the result, and whether the picture is joined too.
struct PlanKind {
    std::string_view inputKey;
    std::string_view extension;
    const Args& output;
    Value (*response)(const std::string& path);
    bool withPicture;
};

FFmpegPlan finishPlan(Args args, const PlanKind& kind, const std::string& out) {
    append(args, kind.output);
    args.push_back(out);
    return FFmpegPlan{std::move(args), kind.response(out)};
}

// The frame rate of a re-encoding join when the first input's is unknown.
constexpr std::string_view kDefaultFrameRate = "25";

bool samePicture(const std::optional<MediaStreams::Picture>& a, const std::optional<MediaStreams::Picture>& b) {
    if (!a || !b) return !a && !b;
    return a->codec == b->codec && a->width == b->width && a->height == b->height && a->pixelFormat == b->pixelFormat &&
           a->rotation == b->rotation;
}

bool sameSound(const std::optional<MediaStreams::Sound>& a, const std::optional<MediaStreams::Sound>& b) {
    if (!a || !b) return !a && !b;
    return a->codec == b->codec && a->sampleRate == b->sampleRate && a->channels == b->channels &&
           a->channelLayout == b->channelLayout;
}

// Whether the concat demuxer can join the inputs by stream copy: every stream joined has the
// codec, size, pixel format, rotation, sample rate and channel layout of the first input's.
bool joinableByCopy(const std::vector<MediaStreams>& streams, bool withPicture) {
    const MediaStreams& first = streams.front();
    return std::ranges::all_of(streams, [&](const MediaStreams& other) {
        return (!withPicture || samePicture(other.picture, first.picture)) && sameSound(other.sound, first.sound);
    });
}

// The layout with the most channels among the inputs' sound, and the rate of the first with sound.
struct SoundFormat {
    int sampleRate = kSilentRate;
    std::string layout = "stereo";
};

SoundFormat commonSoundFormat(const std::vector<MediaStreams>& streams) {
    SoundFormat format;
    int widest = 0;
    for (const MediaStreams& input : streams) {
        if (!input.sound) continue;
        if (widest == 0 && input.sound->sampleRate > 0) format.sampleRate = input.sound->sampleRate;
        if (input.sound->channels > widest) {
            widest = input.sound->channels;
            format.layout = channelLayoutName(*input.sound);
        }
    }
    return format;
}

// Each input scaled into the first input's picture as shown (its rotation applied, made even),
// aspect kept and padded, at the first input's frame rate (the concat filter feeding an encoder
// never ends on segments of different rates), with its sound in one common format, cut at the
// input's end, or silence as long as the input;
// then joined by the concat filter into [outv] (when the picture is joined) and [outa].
std::string joinGraph(const std::vector<MediaStreams>& streams, bool withPicture, bool withSound) {
    const SoundFormat sound = commonSoundFormat(streams);
    const std::string soundFormat = textf("aformat=sample_rates=%d:channel_layouts=%s", sound.sampleRate, sound.layout);
    std::string graph;
    std::string segments;
    int width = 0, height = 0;
    std::string frameRate;
    if (withPicture) {
        const MediaStreams::Picture& first = *streams.front().picture;
        width = first.shownWidth() + first.shownWidth() % 2;
        height = first.shownHeight() + first.shownHeight() % 2;
        frameRate = first.frameRate.empty() ? std::string(kDefaultFrameRate) : first.frameRate;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (withPicture) {
            graph += textf(
                "[%d:v]scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:(ow-iw)/2:(oh-ih)/2,"
                "setsar=1,fps=%s[v%d];",
                i, width, height, width, height, frameRate, i);
            segments += textf("[v%d]", i);
        }
        if (!withSound) continue;
        if (streams[i].sound) {
            // The concat filter starts the next part where the longest stream of this one ends, and
            // AAC decodes its padding past the container's end: the next picture would come late and
            // a frame be repeated. (A sound-only join keeps all it decodes: an MP3's length is a guess.)
            const bool cut = withPicture && streams[i].duration > 0;
            const std::string ending = cut ? textf(",atrim=end=%s", formatFloat(streams[i].duration)) : "";
            graph += textf("[%d:a]%s%s[a%d];", i, soundFormat, ending, i);
        } else {
            graph += textf("anullsrc=r=%d:cl=%s:d=%s[a%d];", sound.sampleRate, sound.layout,
                           formatFloat(streams[i].duration), i);
        }
        segments += textf("[a%d]", i);
    }
    graph += segments + textf("concat=n=%d:v=%d:a=%d", streams.size(), withPicture ? 1 : 0, withSound ? 1 : 0);
    return graph + (withPicture ? "[outv]" : "") + (withSound ? "[outa]" : "");
}

// The inputs joined in list order: by the concat demuxer with stream copy when their streams
// agree, else re-encoded through the concat filter.
Result<FFmpegPlan> buildJoinPlan(const Value& params, CallSupport& call, const PlanKind& kind) {
    KESTROVA_TRY_ASSIGN(values, requiredStringListParam(params, kind.inputKey));
    KESTROVA_TRY_ASSIGN(inputs, materializeAll(values, call));
    std::vector<std::string> paths;
    for (const LocalInputRef& input : inputs) paths.push_back(input.LocalPath);
    KESTROVA_TRY_ASSIGN(streams, call.probeStreams(paths));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const bool lacking = kind.withPicture ? !streams[i].picture : !streams[i].sound;
        if (lacking) {
            return fail(textf("%s 的输入 %s 不含%s", call.command(), inputs[i].Original,
                              kind.withPicture ? "视频流" : "音频流"));
        }
    }
    if (joinableByCopy(streams, kind.withPicture)) {
        KESTROVA_TRY_ASSIGN(list, concatListFile(call, paths));
        KESTROVA_TRY_ASSIGN(out, call.outputPath(kind.extension));
        return finishPlan({"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", list}, kind, out);
    }
    KESTROVA_TRY_ASSIGN(out, call.outputPath(kind.extension));
    const bool withSound = std::ranges::any_of(streams, [](const MediaStreams& s) { return s.sound.has_value(); });
    Args args{"-y", "-hide_banner"};
    for (const std::string& path : paths) append(args, {"-i", path});
    append(args, {"-filter_complex", joinGraph(streams, kind.withPicture, withSound)});
    if (kind.withPicture) append(args, {"-map", "[outv]"});
    if (withSound) append(args, {"-map", "[outa]", "-c:a", "aac", "-b:a", "128k"});
    if (kind.withPicture) {
        append(args, h264OutputArgs(call.h264Encoder(), "1200k"));
        if (!withSound) args.emplace_back("-an");
    } else {
        args.emplace_back("-vn");
    }
    args.push_back(out);
    return FFmpegPlan{std::move(args), kind.response(out)};
}

// Why a cut from `start` held nothing: the start lies at or past the end of the input.
Error cutPastTheEnd(CallSupport& call, const std::string& input, double start) {
    auto duration = call.mediaDuration(input);
    if (!duration) return noDecodableMedia();
    return Error(textf("start_time %s 超出输入媒体时长 %s 秒，%s", formatFloat(start), formatFloat(*duration),
                       noDecodableMedia().message()));
}

// One input cut from an optional start for an optional length (the seek before the input).
Result<FFmpegPlan> buildTrimPlan(const Value& params, CallSupport& call, const PlanKind& kind) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, kind.inputKey, call));
    KESTROVA_TRY_ASSIGN(start, optionalFloatParam(params, "start_time"));
    KESTROVA_TRY_ASSIGN(end, optionalFloatParam(params, "end_time"));
    KESTROVA_TRY(validateTrimWindow(start, end));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(kind.extension));
    Args args{"-y", "-hide_banner"};
    if (start) append(args, {"-ss", formatFloat(*start)});
    append(args, {"-i", input.LocalPath});
    if (auto duration = trimDuration(start, end)) append(args, {"-t", formatFloat(*duration)});
    FFmpegPlan plan = finishPlan(std::move(args), kind, out);
    if (start)
        plan.WhenEmpty = [path = input.LocalPath, start = *start](CallSupport& later) {
            return cutPastTheEnd(later, path, start);
        };
    return plan;
}

}  // namespace

std::string escapeConcatPath(std::string_view path) { return replaceAll(std::string(path), "'", "'\\''"); }

Result<std::string> concatListFile(CallSupport& call, const std::vector<std::string>& paths) {
    if (paths.empty()) return fail(output::tooFew("", "1 个输入文件"));
    std::string content;
    for (const std::string& path : paths) content += textf("file '%s'\n", escapeConcatPath(path));
    return call.writeTempFile("concat-%d.txt", content);
}

Result<AudioSpec> extractAudioSpec(const Value& params) {
    KESTROVA_TRY_ASSIGN(format, optionalStringParam(params, "format"));
    const std::string chosen = format ? asciiLower(*format) : "m4a";
    if (chosen == "m4a") return AudioSpec{".m4a", "aac"};
    if (chosen == "mp3") return AudioSpec{".mp3", "libmp3lame"};
    return fail(output::onlySupports("format", "mp3 或 m4a"));
}

Result<FFmpegPlan> buildConcatVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY(unsupportedIfPresent(params, "transitions"));
    return buildJoinPlan(params, call, {"video_urls", ".mp4", kCopyVideoAndSound, videoResponse, true});
}

Result<FFmpegPlan> buildConcatAudioPlan(const Value& params, CallSupport& call) {
    return buildJoinPlan(params, call, {"audio_urls", ".m4a", kAacOutput, audioResponse, false});
}

Result<FFmpegPlan> buildTrimVideoPlan(const Value& params, CallSupport& call) {
    return buildTrimPlan(params, call, {"video_url", ".mp4", kCopyVideoAndSound, videoResponse, true});
}

Result<FFmpegPlan> buildTrimAudioPlan(const Value& params, CallSupport& call) {
    return buildTrimPlan(params, call, {"audio_url", ".m4a", kAacOutput, audioResponse, false});
}

Result<FFmpegPlan> buildMuxAudioVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(inputs, requiredInputs(params, {"video_url", "audio_url"}, call));
    const LocalInputRef& video = inputs[0];
    const LocalInputRef& audio = inputs[1];
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp4"));
    return FFmpegPlan{{"-y", "-hide_banner", "-i", video.LocalPath, "-i", audio.LocalPath, "-map", "0:v:0", "-map",
                       "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "128k", "-shortest", out},
                      videoResponse(out)};
}

Result<FFmpegPlan> buildExtractAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY_ASSIGN(spec, extractAudioSpec(params));
    KESTROVA_TRY(requireOutputExtension(call, spec.extension, spec.extension.substr(1)));
    KESTROVA_TRY(requireAudioStream(input, call));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(spec.extension));
    return FFmpegPlan{{"-y", "-hide_banner", "-i", input.LocalPath, "-map", "0:a:0", "-c:a", spec.encoder, out},
                      audioResponse(out)};
}

std::vector<HandlerRow> cutJoinHandlers() {
    return {
        {"concat-video", buildConcatVideoPlan},      {"concat-audio", buildConcatAudioPlan},
        {"trim-video", buildTrimVideoPlan},          {"trim-audio", buildTrimAudioPlan},
        {"mux-audio-video", buildMuxAudioVideoPlan}, {"extract-audio", buildExtractAudioPlan},
    };
}

}  // namespace kestrova::local
