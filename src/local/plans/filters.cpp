#include "local/plans/filters.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "local/media.hpp"
#include "local/plans/length.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

using Args = std::vector<std::string>;

constexpr std::string_view kVideoBitrate = "1200k";
constexpr std::size_t kMaxMixInputs = 100;

// Each view is copied into a string of its own, so a temporary in the list, such as the result of
// soundGraph, needs to live only until the call ends.
void append(Args& args, std::initializer_list<std::string_view> items) {
    for (auto item : items) args.emplace_back(item);
}

void append(Args& args, const Args& items) { args.insert(args.end(), items.begin(), items.end()); }

// The number `key` (`fallback` when absent) within [low, high]. Written so that NaN fails too:
// it would pass both comparisons of a plain "below or above" test and reach the filter.
Result<double> boundedNumber(const Value& params, std::string_view key, double fallback, double low, double high) {
    KESTROVA_TRY_ASSIGN(given, optionalFloatParam(params, key));
    const double value = given.value_or(fallback);
    // Both limits are themselves allowed: a volume of 0 or of 4 passes.
    if (!(value >= low && value <= high)) return fail(output::outOfRange(key, formatFloat(low), formatFloat(high)));
    return value;
}

// The factor of both speed plans.
Result<double> speedParam(const Value& params) { return boundedNumber(params, "speed", 1, 0.1, 4); }

// Lengths in seconds, neither of them negative once readFades has filled them.
struct Fades {
    double in = 1;
    double out = 1;
};

// A fade of `key` in seconds, 1 when absent; NaN fails as a negative length does.
Result<double> fadeLength(const Value& params, std::string_view key) {
    KESTROVA_TRY_ASSIGN(given, optionalFloatParam(params, key));
    const double value = given.value_or(1);
    // There is no upper limit, because audioFadeFilter cuts a fade-out to the length of the media.
    if (!(value >= 0)) return fail(output::mustBeAtLeast(key, "0"));
    return value;
}

Result<Fades> readFades(const Value& params) {
    KESTROVA_TRY_ASSIGN(in, fadeLength(params, "fade_in_duration"));
    KESTROVA_TRY_ASSIGN(out, fadeLength(params, "fade_out_duration"));
    return Fades{in, out};
}

// The fade filter (none when both fades are 0) and the length of its output: the input's, which
// also places the fade-out.
struct Fading {
    std::optional<std::string> filter;
    LengthCheck length;
};

Result<Fading> fading(const Fades& fades, const LocalInputRef& input, CallSupport& call) {
    if (fades.in == 0 && fades.out == 0) return Fading{std::nullopt, sameLengthAs(input.LocalPath)};
    KESTROVA_TRY_ASSIGN(duration, call.mediaDuration(input.LocalPath));
    return Fading{audioFadeFilter(fades.in, fades.out, duration), sameLength(duration, 0)};
}

// [0:a] takes the sound of the first input, so the filter volume=2 becomes [0:a]volume=2[outa].
std::string soundGraph(std::string_view filter) { return "[0:a]" + std::string(filter) + "[outa]"; }

// A video with its picture copied and its sound copied (no filter) or filtered and re-encoded.
Args videoSoundArgs(const LocalInputRef& input, const std::optional<std::string>& soundFilter, const std::string& out) {
    Args args{"-y", "-hide_banner", "-i", input.LocalPath};
    if (!soundFilter) {
        append(args, {"-map", "0:v:0", "-map", "0:a:0", "-c", "copy"});
    } else {
        append(args, {"-filter_complex", soundGraph(*soundFilter), "-map", "0:v:0", "-map", "[outa]", "-c:v", "copy"});
        append(args, aacSound());
    }
    args.push_back(out);
    return args;
}

// Sound alone from `inputs`, through `graph` (ending in [outa]) when one is given, encoded as the
// output asks.
Args soundArgs(const std::vector<LocalInputRef>& inputs, const std::optional<std::string>& graph,
               const SoundOutput& output) {
    Args args{"-y", "-hide_banner"};
    for (const auto& input : inputs) append(args, {"-i", input.LocalPath});
    if (graph) append(args, {"-filter_complex", *graph, "-map", "[outa]"});
    args.emplace_back("-vn");
    append(args, output.encoding);
    args.push_back(output.path);
    return args;
}

// A re-encoded picture from `graph` ([outv], and [outa] when the sound comes from it); the sound
// is `soundSource` re-encoded, or left out when there is none.
Args videoArgs(const LocalInputRef& input, const std::string& graph, const std::optional<std::string_view>& soundSource,
               CallSupport& call, const std::string& out) {
    Args args{"-y", "-hide_banner", "-i", input.LocalPath, "-filter_complex", graph, "-map", "[outv]"};
    if (soundSource) {
        append(args, {"-map", *soundSource});
        append(args, aacSound());
    }
    append(args, h264OutputArgs(call.h264Encoder(), kVideoBitrate));
    if (!soundSource) args.emplace_back("-an");
    args.push_back(out);
    return args;
}

// MP3 holds at most two channels.
constexpr int kMaxMP3Channels = 2;

// amix takes the layout of its first input; a mix of inputs whose channel counts differ is
// given the widest of them (as far as MP3 holds), so that a stereo input is not folded to mono.
std::string mixLayoutStep(const std::vector<MediaStreams>& streams) {
    const MediaStreams::Sound* widest = nullptr;
    bool alike = true;
    for (const MediaStreams& input : streams) {
        if (!input.sound) continue;
        if (widest && input.sound->channels != widest->channels) alike = false;
        if (!widest || input.sound->channels > widest->channels) widest = &*input.sound;
    }
    if (alike || widest == nullptr) return "";
    const std::string layout = widest->channels > kMaxMP3Channels ? "stereo" : channelLayoutName(*widest);
    return ",aformat=channel_layouts=" + layout;
}

// Two inputs and no layout step give
// [0:a][1:a]amix=inputs=2:duration=longest:dropout_transition=0[outa]. The mix lasts as long as
// its longest input, and the levels of the others are adjusted at once when an input ends.
std::string mixGraph(std::size_t inputs, std::string_view layoutStep) {
    std::string graph;
    for (std::size_t k = 0; k < inputs; ++k) graph += textf("[%d:a]", k);
    return graph + textf("amix=inputs=%d:duration=longest:dropout_transition=0%s[outa]", inputs, layoutStep);
}

}  // namespace

std::string audioFadeFilter(double fadeIn, double fadeOut, double duration) {
    std::vector<std::string> parts;
    if (fadeIn > 0) parts.push_back("afade=t=in:st=0:d=" + formatFloat(fadeIn));
    if (fadeOut > 0) {
        // A fade-out of 5 on media of 3 seconds becomes a length of 3 starting at 0; uncapped, it
        // would start at -2.
        const double length = std::min(fadeOut, duration);
        parts.push_back("afade=t=out:st=" + formatFloat(duration - length) + ":d=" + formatFloat(length));
    }
    // Two lengths of 0 give an empty string, which is no usable filter; fadeFilter returns before
    // calling in that case.
    return join(parts, ",");
}

// The speed must be positive and finite, since doubling 0 or halving infinity would never end the
// loops; speedParam keeps it within 0.1 to 4. A speed of 3 gives factors 2 and 1.5, and 0.2 gives
// 0.5, 0.5 and 0.8.
std::string atempoChain(double speed) {
    std::vector<std::string> parts;
    for (; speed > 2; speed /= 2) parts.emplace_back("atempo=2.0");
    for (; speed < 0.5; speed *= 2) parts.emplace_back("atempo=0.5");
    parts.push_back("atempo=" + formatFloat(speed));
    return join(parts, ",");
}

Result<FFmpegPlan> buildFadeVideoAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY(requireAudioStream(input, call));
    KESTROVA_TRY_ASSIGN(fades, readFades(params));
    KESTROVA_TRY_ASSIGN(out, videoOutputPath(call));
    KESTROVA_TRY_ASSIGN(faded, fading(fades, input, call));
    FFmpegPlan plan{videoSoundArgs(input, faded.filter, out), videoResponse(out)};
    plan.checkLength = std::move(faded.length);
    return plan;
}

Result<FFmpegPlan> buildAdjustVideoVolumePlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY(requireAudioStream(input, call));
    KESTROVA_TRY_ASSIGN(volume, boundedNumber(params, "volume", 1, 0, 4));
    KESTROVA_TRY_ASSIGN(out, videoOutputPath(call));
    std::optional<std::string> filter;
    if (volume != 1) filter = "volume=" + formatFloat(volume);
    FFmpegPlan plan{videoSoundArgs(input, filter, out), videoResponse(out)};
    plan.checkLength = sameLengthAs(input.LocalPath);
    return plan;
}

Result<FFmpegPlan> buildFadeAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "audio_url", call));
    KESTROVA_TRY_ASSIGN(fades, readFades(params));
    KESTROVA_TRY_ASSIGN(output, soundOutput(call, ".mp3"));
    KESTROVA_TRY_ASSIGN(faded, fading(fades, input, call));
    FFmpegPlan plan{soundArgs({input}, faded.filter.transform(soundGraph), output), audioResponse(output.path)};
    plan.checkLength = std::move(faded.length);
    return plan;
}

Result<FFmpegPlan> buildAdjustAudioSpeedPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "audio_url", call));
    KESTROVA_TRY_ASSIGN(speed, speedParam(params));
    KESTROVA_TRY_ASSIGN(output, soundOutput(call, ".m4a"));
    std::optional<std::string> graph;
    if (speed != 1) graph = soundGraph(atempoChain(speed));
    FFmpegPlan plan{soundArgs({input}, graph, output), audioResponse(output.path)};
    plan.checkLength = sameLengthAs(input.LocalPath, speed);
    return plan;
}

// As long as the longest input.
Result<FFmpegPlan> buildMixAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(values, requiredStringListParam(params, "audio_urls"));
    if (values.size() > kMaxMixInputs) return fail(textf("audio_urls 最多支持 %d 个元素", kMaxMixInputs));
    KESTROVA_TRY_ASSIGN(inputs, materializeAll(values, call));
    std::vector<std::string> paths;
    for (const LocalInputRef& input : inputs) paths.push_back(input.LocalPath);
    KESTROVA_TRY_ASSIGN(streams, call.probeStreams(paths));
    double longest = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!streams[i].sound) return fail(inputLacks(call, inputs[i], false));
        longest = std::max(longest, streams[i].duration);
    }
    KESTROVA_TRY_ASSIGN(output, soundOutput(call, ".mp3"));
    FFmpegPlan plan{soundArgs(inputs, mixGraph(inputs.size(), mixLayoutStep(streams)), output),
                    audioResponse(output.path)};
    plan.checkLength = sameLength(longest, 0);
    return plan;
}

Result<FFmpegPlan> buildFlipVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY_ASSIGN(vertical, ParamBool(params, "is_flip_vertical", false));
    KESTROVA_TRY_ASSIGN(horizontal, ParamBool(params, "is_flip_horizontal", false));
    std::vector<std::string> parts;
    if (horizontal) parts.emplace_back("hflip");
    if (vertical) parts.emplace_back("vflip");
    // Neither flip still re-encodes, through the filter that passes the picture unchanged.
    if (parts.empty()) parts.emplace_back("null");
    KESTROVA_TRY_ASSIGN(video, probeVideoInput(input, call));
    const MediaStreams::Picture& picture = video.picture;
    KESTROVA_TRY_ASSIGN(out, videoOutputPath(call));
    const std::string graph = "[0:v]" + join(parts, ",") + evenSizeStep(picture.width, picture.height) + "[outv]";
    FFmpegPlan plan{videoArgs(input, graph, "0:a:0?", call, out), videoResponse(out)};
    plan.checkLength = sameLength(video.duration, video.frame);
    return plan;
}

// The picture's timestamps scaled, then sampled again at its own rate by the fps filter: left to
// the encoder's rate, a faster picture kept its last frames for a tenth of a second too long.
Result<FFmpegPlan> buildAdjustVideoSpeedPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY_ASSIGN(speed, speedParam(params));
    KESTROVA_TRY_ASSIGN(video, probeVideoInput(input, call));
    const MediaStreams::Picture& picture = video.picture;
    KESTROVA_TRY_ASSIGN(out, videoOutputPath(call));
    const std::string rate = picture.frameRate.empty() ? "" : ",fps=" + picture.frameRate;
    std::string graph = "[0:v]setpts=" + formatFloat(1 / speed) + "*PTS" + rate +
                        evenSizeStep(picture.width, picture.height) + "[outv]";
    std::optional<std::string_view> sound;
    if (video.withSound) {
        graph += ";" + soundGraph(atempoChain(speed));
        sound = "[outa]";
    }
    FFmpegPlan plan{videoArgs(input, graph, sound, call, out), videoResponse(out)};
    plan.checkLength = sameLength(video.duration, video.frame, speed);
    return plan;
}

Result<Value> buildMatteGreenscreenVideoResult(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    // The catalog's default, WEBM, is the cloud's: a local call without --format writes MOV.
    if (!equalFoldASCII(valueOrDefault(params, "format", "MOV"), "MOV")) {
        // Written whole: the words run together ("本地模式仅支持") where onlySupports puts a space.
        return fail("matte-greenscreen-video 本地模式仅支持 --format MOV；WEBM 透明输出请使用 cloud 模式");
    }
    KESTROVA_TRY(requireOutputExtension(call, ".mov", "MOV"));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mov"));
    // Pure green keyed out, then ProRes 4444 (profile 4) keeps the alpha in 10-bit 4:4:4:4.
    KESTROVA_TRY(call.runFFmpeg(withIndexFirst(
        {"-y", "-hide_banner", "-i", input.LocalPath, "-vf", "chromakey=0x00ff00:0.18:0.08,format=yuva444p10le", "-map",
         "0:v:0", "-an", "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", out})));
    auto duration = call.mediaDuration(out);
    if (!duration) return fail(noDecodableMedia());
    KESTROVA_TRY(sameLengthAs(input.LocalPath)(*duration, call));
    Value result = videoResponse(out);
    result["duration"] = *duration;
    return result;
}

// Rows take both kinds of function: the first seven return an FFmpegPlan, the last a finished
// Value.
std::vector<HandlerRow> filterHandlers() {
    return {
        {"fade-video-audio", buildFadeVideoAudioPlan},
        {"adjust-video-volume", buildAdjustVideoVolumePlan},
        {"fade-audio", buildFadeAudioPlan},
        {"adjust-audio-speed", buildAdjustAudioSpeedPlan},
        {"mix-audio", buildMixAudioPlan},
        {"flip-video", buildFlipVideoPlan},
        {"adjust-video-speed", buildAdjustVideoSpeedPlan},
        {"matte-greenscreen-video", buildMatteGreenscreenVideoResult},
    };
}

}  // namespace kestrova::local
