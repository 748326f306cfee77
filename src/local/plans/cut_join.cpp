#include "local/plans/cut_join.hpp"

#include <algorithm>
#include <array>

#include "local/media.hpp"
#include "local/plans/length.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

using Args = std::vector<std::string>;

const Args kCopyVideoAndSound{"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy"};

void append(Args& args, const Args& more) { args.insert(args.end(), more.begin(), more.end()); }

// The sample rate of a re-encoding join in which no input has sound of a known rate.
constexpr int kSilentRate = 48000;

// The frame rate of a re-encoding join when the first input's is unknown.
constexpr std::string_view kDefaultFrameRate = "25";

// What sets the cut and join plans of video apart from those of sound: the input parameter,
// whether the picture is cut or joined too, and the output's own extension for sound alone.
struct PlanKind {
    std::string_view inputKey;
    bool withPicture;
    std::string_view soundExtension = "";  // the output's own extension without a picture
};

// The output file of a plan, and the items before it in a cut and in a join through the demuxer:
// the picture and the sound copied, or the sound alone encoded as the output's extension asks.
struct PlannedOutput {
    std::string path;
    Args closing;
};

Result<PlannedOutput> plannedOutput(CallSupport& call, const PlanKind& kind) {
    if (kind.withPicture) {
        KESTROVA_TRY_ASSIGN(path, videoOutputPath(call));
        return PlannedOutput{std::move(path), kCopyVideoAndSound};
    }
    KESTROVA_TRY_ASSIGN(sound, soundOutput(call, kind.soundExtension));
    Args encoding{"-vn"};
    append(encoding, sound.encoding);
    return PlannedOutput{std::move(sound.path), std::move(encoding)};
}

Value responseFor(const PlanKind& kind, const std::string& path) {
    return kind.withPicture ? videoResponse(path) : audioResponse(path);
}

// Whether the concat demuxer joins the inputs right by stream copy: they are of one container
// family with the same streams in the same order, and every stream joined agrees with the first
// input's in its coding, time base, size, pixel shape and rotation, base frame rate, sample rate
// and channel layout. Anything else the demuxer would take from the first input for all.
bool joinableByCopy(const std::vector<MediaStreams>& streams, bool withPicture) {
    const MediaStreams& first = streams.front();
    const auto samePicture = [](const MediaStreams::Picture& a, const MediaStreams::Picture& b) {
        return a.codec == b.codec && a.coding == b.coding && a.width == b.width && a.height == b.height &&
               a.pixelFormat == b.pixelFormat && a.sampleAspect == b.sampleAspect && a.rotation == b.rotation &&
               a.baseRate == b.baseRate;
    };
    const auto sameSound = [](const MediaStreams::Sound& a, const MediaStreams::Sound& b) {
        return a.codec == b.codec && a.coding == b.coding && a.sampleRate == b.sampleRate && a.channels == b.channels &&
               a.channelLayout == b.channelLayout && a.sampleFormat == b.sampleFormat;
    };
    const auto same = [](const auto& a, const auto& b, const auto& alike) {
        if (!a || !b) return !a && !b;
        return alike(*a, *b);
    };
    return std::ranges::all_of(streams, [&](const MediaStreams& other) {
        return other.container == first.container && other.streamTypes == first.streamTypes &&
               (!withPicture || same(other.picture, first.picture, samePicture)) &&
               same(other.sound, first.sound, sameSound);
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

// An even side of at least 2, nearest to `side`.
int evenSide(double side) { return std::max(2, static_cast<int>(std::lround(side / 2)) * 2); }

// The part's picture as shown, fitted into the canvas with its aspect kept, in square pixels.
std::pair<int, int> fittedSize(const MediaStreams::Picture& part, int width, int height) {
    const double shownWidth = std::max(part.displayWidth(), 1), shownHeight = std::max(part.displayHeight(), 1);
    const double scale = std::min(width / shownWidth, height / shownHeight);
    return {std::min(evenSide(shownWidth * scale), width), std::min(evenSide(shownHeight * scale), height)};
}

// The canvas of a re-encoding join: the first input's picture as shown (its rotation applied, its
// pixels made square), made even.
std::pair<int, int> canvasOf(const MediaStreams::Picture& first) {
    return {first.displayWidth() + first.displayWidth() % 2, first.displayHeight() + first.displayHeight() % 2};
}

// Each input scaled into the canvas as it is shown (so that a part of non-square pixels keeps its
// shape), centred with bars, at the first input's frame rate (the concat filter feeding an encoder
// never ends on segments of different rates), with its sound in one common format, cut at the
// input's end, or silence as long as the input; then joined by the concat filter into [outv]
// (when the picture is joined) and [outa].
std::string joinGraph(const std::vector<MediaStreams>& streams, bool withPicture, bool withSound) {
    const SoundFormat sound = commonSoundFormat(streams);
    const std::string soundFormat = textf("aformat=sample_rates=%d:channel_layouts=%s", sound.sampleRate, sound.layout);
    std::string graph;
    std::string segments;
    int width = 0, height = 0;
    std::string frameRate;
    if (withPicture) {
        const MediaStreams::Picture& first = *streams.front().picture;
        std::tie(width, height) = canvasOf(first);
        frameRate = first.frameRate.empty() ? std::string(kDefaultFrameRate) : first.frameRate;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (withPicture) {
            const auto [partWidth, partHeight] = fittedSize(*streams[i].picture, width, height);
            graph += textf("[%d:v]scale=%d:%d,setsar=1,pad=%d:%d:(ow-iw)/2:(oh-ih)/2,fps=%s[v%d];", i, partWidth,
                           partHeight, width, height, frameRate, i);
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

// The inputs of a join, probed, and what its output must last.
struct JoinInputs {
    std::vector<std::string> paths;
    std::vector<MediaStreams> streams;
    LengthRange length;
};

// The inputs re-encoded through the concat filter into the output: H.264 with AAC, or sound alone
// encoded as the output asks.
FFmpegPlan filterJoinPlan(const JoinInputs& inputs, const PlanKind& kind, const PlannedOutput& output,
                          CallSupport& call) {
    const std::vector<MediaStreams>& streams = inputs.streams;
    const bool withSound = std::ranges::any_of(streams, [](const MediaStreams& s) { return s.sound.has_value(); });
    Args args{"-y", "-hide_banner"};
    for (const std::string& path : inputs.paths) append(args, {"-i", path});
    append(args, {"-filter_complex", joinGraph(streams, kind.withPicture, withSound)});
    if (kind.withPicture) {
        append(args, {"-map", "[outv]"});
        if (withSound) append(args, {"-map", "[outa]"});
        if (withSound) append(args, aacSound());
        append(args, h264OutputArgs(call.h264Encoder(), "1200k"));
        if (!withSound) args.emplace_back("-an");
    } else {
        append(args, {"-map", "[outa]"});
        append(args, output.closing);
    }
    args.push_back(output.path);
    FFmpegPlan plan{std::move(args), responseFor(kind, output.path)};
    plan.checkLength = lengthWithin(inputs.length);
    return plan;
}

// The inputs joined in list order: by the concat demuxer with their streams copied (video, whose
// sound is copied too) or decoded as one (sound alone, encoded as the output asks) when they agree
// in all it needs, else re-encoded through the concat filter. Either way the output must last as
// long as the inputs together; a join through the demuxer that does not is redone through the
// filter.
Result<FFmpegPlan> buildJoinPlan(const Value& params, CallSupport& call, const PlanKind& kind) {
    KESTROVA_TRY_ASSIGN(values, requiredStringListParam(params, kind.inputKey));
    KESTROVA_TRY_ASSIGN(refs, materializeAll(values, call));
    JoinInputs inputs;
    for (const LocalInputRef& input : refs) inputs.paths.push_back(input.LocalPath);
    KESTROVA_TRY_ASSIGN(streams, call.probeStreams(inputs.paths));
    inputs.streams = std::move(streams);
    double total = 0;
    for (std::size_t i = 0; i < inputs.streams.size(); ++i) {
        const MediaStreams& input = inputs.streams[i];
        if (kind.withPicture ? !input.picture : !input.sound) return fail(inputLacks(call, refs[i], kind.withPicture));
        total += input.duration;
    }
    const MediaStreams& first = inputs.streams.front();
    const double frame = kind.withPicture ? frameSeconds(first.picture->frameRate) : 0;
    inputs.length = lengthAround(total, inputs.streams.size(), frame);

    KESTROVA_TRY_ASSIGN(output, plannedOutput(call, kind));
    if (!joinableByCopy(inputs.streams, kind.withPicture)) return filterJoinPlan(inputs, kind, output, call);
    KESTROVA_TRY_ASSIGN(list, concatListFile(call, inputs.paths));
    Args args{"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", list};
    append(args, output.closing);
    args.push_back(output.path);
    FFmpegPlan plan{std::move(args), responseFor(kind, output.path)};
    plan.checkLength = lengthWithin(inputs.length);
    plan.fallback = [inputs = std::move(inputs), kind, output](CallSupport& later) -> Result<FFmpegPlan> {
        return filterJoinPlan(inputs, kind, output, later);
    };
    return plan;
}

// What extract-audio writes: the name --format gives, the extension and the encoder.
struct ExtractFormat {
    std::string_view name;
    std::string_view extension;
    std::string_view encoder;
};
constexpr std::array<ExtractFormat, 2> kExtractFormats{{{"m4a", ".m4a", "aac"}, {"mp3", ".mp3", "libmp3lame"}}};

AudioSpec specOf(const ExtractFormat& format) {
    return AudioSpec{std::string(format.extension), std::string(format.encoder)};
}

// Why a cut from `start` held nothing: the start lies at or past the end of the input.
Error cutPastTheEnd(CallSupport& call, const std::string& input, double start) {
    auto duration = call.mediaDuration(input);
    if (!duration) return noDecodableMedia();
    return Error(textf("start_time %s 超出输入媒体时长 %s 秒，%s", formatFloat(start), formatFloat(*duration),
                       noDecodableMedia().message()));
}

// The length of a cut of `input` from `start` to `end`: the span asked for, clipped to the input.
// A cut by stream copy begins at the key frame before the start, so it may reach back as far as
// the input's beginning. With an end inside the input the span is known without probing it; only
// an output that is shorter, or a cut to the input's end, asks for the input's length (and passes
// when it is unknown).
LengthCheck cutLength(std::string input, std::optional<double> start, std::optional<double> end, bool fromKeyFrame) {
    return [input = std::move(input), start, end, fromKeyFrame](double seconds, CallSupport& call) -> Status {
        const double from = start.value_or(0);
        const auto upTo = [&](double until) {
            const double tolerance = lengthTolerance(until - from, 1, 0);
            const double late = fromKeyFrame ? copiedPictureSlack(0) : 0;
            return LengthRange{until - from - tolerance, (fromKeyFrame ? until : until - from) + tolerance + late};
        };
        if (end) {
            // Longer than the cut can be whatever the input holds, or as long as asked.
            const LengthRange asked = upTo(*end);
            if (seconds > asked.high) return checkLength(seconds, asked);
            if (seconds >= asked.low) return {};
        }
        auto length = call.mediaDuration(input);
        if (!length) return {};  // an input of unknown length cannot tell
        return checkLength(seconds, upTo(end ? std::min(*end, *length) : *length));
    };
}

// One input cut from an optional start for an optional length (the seek before the input).
Result<FFmpegPlan> buildTrimPlan(const Value& params, CallSupport& call, const PlanKind& kind) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, kind.inputKey, call));
    KESTROVA_TRY_ASSIGN(start, optionalFloatParam(params, "start_time"));
    KESTROVA_TRY_ASSIGN(end, optionalFloatParam(params, "end_time"));
    KESTROVA_TRY(validateTrimWindow(start, end));
    KESTROVA_TRY_ASSIGN(output, plannedOutput(call, kind));
    Args args{"-y", "-hide_banner"};
    if (start) append(args, {"-ss", formatFloat(*start)});
    append(args, {"-i", input.LocalPath});
    if (auto duration = trimDuration(start, end)) append(args, {"-t", formatFloat(*duration)});
    append(args, output.closing);
    args.push_back(output.path);
    FFmpegPlan plan{std::move(args), responseFor(kind, output.path)};
    if (start)
        plan.whenEmpty = [path = input.LocalPath, start = *start](CallSupport& later) {
            return cutPastTheEnd(later, path, start);
        };
    plan.checkLength = cutLength(input.LocalPath, start, end, kind.withPicture);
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
    const auto found = std::ranges::find(kExtractFormats, format ? asciiLower(*format) : "m4a", &ExtractFormat::name);
    if (found == kExtractFormats.end()) return fail(output::onlySupports("format", "mp3 或 m4a"));
    return specOf(*found);
}

Result<FFmpegPlan> buildConcatVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY(unsupportedIfPresent(params, "transitions"));
    return buildJoinPlan(params, call, {"video_urls", true});
}

Result<FFmpegPlan> buildConcatAudioPlan(const Value& params, CallSupport& call) {
    return buildJoinPlan(params, call, {"audio_urls", false, ".m4a"});
}

Result<FFmpegPlan> buildTrimVideoPlan(const Value& params, CallSupport& call) {
    return buildTrimPlan(params, call, {"video_url", true});
}

Result<FFmpegPlan> buildTrimAudioPlan(const Value& params, CallSupport& call) {
    return buildTrimPlan(params, call, {"audio_url", false, ".m4a"});
}

// The video's picture with the audio's sound, as long as the shorter of the two (the copied
// picture cut where its frames allow).
Result<FFmpegPlan> buildMuxAudioVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(inputs, requiredInputs(params, {"video_url", "audio_url"}, call));
    const LocalInputRef& video = inputs[0];
    const LocalInputRef& audio = inputs[1];
    KESTROVA_TRY_ASSIGN(streams, call.probeStreams({video.LocalPath, audio.LocalPath}));
    if (!streams[0].picture) return fail(inputLacks(call, video, true));
    if (!streams[1].sound) return fail(inputLacks(call, audio, false));
    KESTROVA_TRY_ASSIGN(out, videoOutputPath(call));
    Args args{"-y",   "-hide_banner", "-i",   video.LocalPath, "-i",   audio.LocalPath,
              "-map", "0:v:0",        "-map", "1:a:0",         "-c:v", "copy"};
    append(args, aacSound());
    append(args, {"-shortest", out});
    FFmpegPlan plan{std::move(args), videoResponse(out)};
    const double picture = streams[0].lengthOf(streams[0].picture);
    const double sound = streams[1].lengthOf(streams[1].sound);
    if (picture > 0 && sound > 0) {
        LengthRange range = lengthAround(std::min(picture, sound), 2, 0);
        range.high += copiedPictureSlack(frameSeconds(streams[0].picture->frameRate));
        plan.checkLength = lengthWithin(range);
    }
    return plan;
}

// The format asked for; without one, the M4A or MP3 file that --output-path names (or M4A).
Result<AudioSpec> extractedFormat(const Value& params, const CallSupport& call) {
    KESTROVA_TRY_ASSIGN(format, optionalStringParam(params, "format"));
    const std::string& file = call.folders().OutputFile;
    if (format || file.empty()) return extractAudioSpec(params);
    const auto found = std::ranges::find(kExtractFormats, extensionOf(file), &ExtractFormat::extension);
    if (found == kExtractFormats.end()) return fail(unsupportedOutput(call, {".m4a", ".mp3"}));
    return specOf(*found);
}

// The first sound of a video, as long as that sound.
Result<FFmpegPlan> buildExtractAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY_ASSIGN(spec, extractedFormat(params, call));
    KESTROVA_TRY(requireOutputExtension(call, spec.extension, spec.extension.substr(1)));
    KESTROVA_TRY_ASSIGN(probed, call.probeStreams({input.LocalPath}));
    const MediaStreams& streams = probed.front();
    if (!streams.sound) return fail(videoWithoutSound(call));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(spec.extension));
    FFmpegPlan plan{{"-y", "-hide_banner", "-i", input.LocalPath, "-map", "0:a:0", "-c:a", spec.encoder, out},
                    audioResponse(out)};
    plan.checkLength = sameLength(streams.lengthOf(streams.sound), 0);
    return plan;
}

std::vector<HandlerRow> cutJoinHandlers() {
    return {
        {"concat-video", buildConcatVideoPlan},      {"concat-audio", buildConcatAudioPlan},
        {"trim-video", buildTrimVideoPlan},          {"trim-audio", buildTrimAudioPlan},
        {"mux-audio-video", buildMuxAudioVideoPlan}, {"extract-audio", buildExtractAudioPlan},
    };
}

}  // namespace kestrova::local
