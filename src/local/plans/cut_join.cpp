#include "local/plans/cut_join.hpp"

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

// What sets the plans of one shape apart: the input parameter, the command and extension of the
// output, the items between the inputs and the output, and the result.
struct PlanKind {
    std::string_view inputKey;
    std::string_view command;
    std::string_view extension;
    const Args& output;
    Value (*response)(const std::string& path);
};

FFmpegPlan finishPlan(Args args, const PlanKind& kind, const std::string& out) {
    append(args, kind.output);
    args.push_back(out);
    return FFmpegPlan{std::move(args), kind.response(out)};
}

// The inputs joined in list order by the concat demuxer.
Result<FFmpegPlan> buildJoinPlan(const Value& params, CallSupport& call, const PlanKind& kind) {
    auto values = requiredStringListParam(params, kind.inputKey);
    KESTROVA_TRY(values);
    auto inputs = materializeAll(*values, call);
    KESTROVA_TRY(inputs);
    std::vector<std::string> paths;
    for (const LocalInputRef& input : *inputs) paths.push_back(input.LocalPath);
    auto list = concatListFile(call, paths);
    KESTROVA_TRY(list);
    auto out = call.outputPath(kind.command, kind.extension);
    KESTROVA_TRY(out);
    return finishPlan({"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", *list}, kind, *out);
}

// One input cut from an optional start for an optional length (the seek before the input).
Result<FFmpegPlan> buildTrimPlan(const Value& params, CallSupport& call, const PlanKind& kind) {
    auto input = requiredInput(params, kind.inputKey, call);
    KESTROVA_TRY(input);
    auto start = optionalFloatParam(params, "start_time");
    KESTROVA_TRY(start);
    auto end = optionalFloatParam(params, "end_time");
    KESTROVA_TRY(end);
    KESTROVA_TRY(validateTrimWindow(*start, *end));
    auto out = call.outputPath(kind.command, kind.extension);
    KESTROVA_TRY(out);
    Args args{"-y", "-hide_banner"};
    if (*start) append(args, {"-ss", formatFloat(**start)});
    append(args, {"-i", input->LocalPath});
    if (auto duration = trimDuration(*start, *end)) append(args, {"-t", formatFloat(*duration)});
    return finishPlan(std::move(args), kind, *out);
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
    auto format = optionalStringParam(params, "format");
    KESTROVA_TRY(format);
    const std::string chosen = *format ? asciiLower(**format) : "m4a";
    if (chosen == "m4a") return AudioSpec{".m4a", "aac"};
    if (chosen == "mp3") return AudioSpec{".mp3", "libmp3lame"};
    return fail(output::onlySupports("format", "mp3 或 m4a"));
}

Result<FFmpegPlan> buildConcatVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY(unsupportedIfPresent(params, "transitions"));
    return buildJoinPlan(params, call, {"video_urls", "concat-video", ".mp4", kCopyVideoAndSound, videoResponse});
}

Result<FFmpegPlan> buildConcatAudioPlan(const Value& params, CallSupport& call) {
    return buildJoinPlan(params, call, {"audio_urls", "concat-audio", ".m4a", kAacOutput, audioResponse});
}

Result<FFmpegPlan> buildTrimVideoPlan(const Value& params, CallSupport& call) {
    return buildTrimPlan(params, call, {"video_url", "trim-video", ".mp4", kCopyVideoAndSound, videoResponse});
}

Result<FFmpegPlan> buildTrimAudioPlan(const Value& params, CallSupport& call) {
    return buildTrimPlan(params, call, {"audio_url", "trim-audio", ".m4a", kAacOutput, audioResponse});
}

Result<FFmpegPlan> buildMuxAudioVideoPlan(const Value& params, CallSupport& call) {
    auto inputs = requiredInputs(params, {"video_url", "audio_url"}, call);
    KESTROVA_TRY(inputs);
    const LocalInputRef& video = (*inputs)[0];
    const LocalInputRef& audio = (*inputs)[1];
    auto out = call.outputPath("mux-audio-video", ".mp4");
    KESTROVA_TRY(out);
    return FFmpegPlan{{"-y", "-hide_banner", "-i", video.LocalPath, "-i", audio.LocalPath, "-map", "0:v:0", "-map",
                       "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "128k", "-shortest", *out},
                      videoResponse(*out)};
}

Result<FFmpegPlan> buildExtractAudioPlan(const Value& params, CallSupport& call) {
    auto input = requiredInput(params, "video_url", call);
    KESTROVA_TRY(input);
    auto spec = extractAudioSpec(params);
    KESTROVA_TRY(spec);
    auto out = call.outputPath("extract-audio", spec->extension);
    KESTROVA_TRY(out);
    return FFmpegPlan{{"-y", "-hide_banner", "-i", input->LocalPath, "-map", "0:a:0", "-c:a", spec->encoder, *out},
                      audioResponse(*out)};
}

std::vector<HandlerRow> cutJoinHandlers() {
    return {
        {"concat-video", buildConcatVideoPlan},
        {"concat-audio", buildConcatAudioPlan},
        {"trim-video", buildTrimVideoPlan},
        {"trim-audio", buildTrimAudioPlan},
        {"mux-audio-video", buildMuxAudioVideoPlan},
        {"extract-audio", buildExtractAudioPlan},
    };
}

}  // namespace kestrova::local
