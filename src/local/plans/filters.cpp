#include "local/plans/filters.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "local/media.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

using Args = std::vector<std::string>;

constexpr std::string_view kAudioBitrate = "128k";
constexpr std::string_view kVideoBitrate = "1200k";
constexpr std::size_t kMaxMixInputs = 100;

void append(Args& args, std::initializer_list<std::string_view> items) {
    for (auto item : items) args.emplace_back(item);
}

// The number `key` (`fallback` when absent) within [low, high]. Written so that NaN fails too:
// it would pass both comparisons of a plain "below or above" test and reach the filter.
Result<double> boundedNumber(const Value& params, std::string_view key, double fallback, double low, double high) {
    KESTROVA_TRY_ASSIGN(given, optionalFloatParam(params, key));
    const double value = given.value_or(fallback);
    if (!(value >= low && value <= high)) return fail(output::outOfRange(key, formatFloat(low), formatFloat(high)));
    return value;
}

// The factor of both speed plans.
Result<double> speedParam(const Value& params) { return boundedNumber(params, "speed", 1, 0.1, 4); }

struct Fades {
    double in = 1;
    double out = 1;
};

// A fade of `key` in seconds, 1 when absent; NaN fails as a negative length does.
Result<double> fadeLength(const Value& params, std::string_view key) {
    KESTROVA_TRY_ASSIGN(given, optionalFloatParam(params, key));
    const double value = given.value_or(1);
    if (!(value >= 0)) return fail(output::mustBeAtLeast(key, "0"));
    return value;
}

Result<Fades> readFades(const Value& params) {
    KESTROVA_TRY_ASSIGN(in, fadeLength(params, "fade_in_duration"));
    KESTROVA_TRY_ASSIGN(out, fadeLength(params, "fade_out_duration"));
    return Fades{in, out};
}

// The fade filter, none when both fades are 0; the input's length places the fade-out.
Result<std::optional<std::string>> fadeFilter(const Fades& fades, const LocalInputRef& input, CallSupport& call) {
    if (fades.in == 0 && fades.out == 0) return std::nullopt;
    KESTROVA_TRY_ASSIGN(duration, call.mediaDuration(input.LocalPath));
    return audioFadeFilter(fades.in, fades.out, duration);
}

std::string soundGraph(std::string_view filter) { return "[0:a]" + std::string(filter) + "[outa]"; }

// A video with its picture copied and its sound copied (no filter) or filtered and re-encoded.
Args videoSoundArgs(const LocalInputRef& input, const std::optional<std::string>& soundFilter, const std::string& out) {
    Args args{"-y", "-hide_banner", "-i", input.LocalPath};
    if (!soundFilter) {
        append(args, {"-map", "0:v:0", "-map", "0:a:0", "-c", "copy"});
    } else {
        append(args, {"-filter_complex", soundGraph(*soundFilter), "-map", "0:v:0", "-map", "[outa]", "-c:v", "copy",
                      "-c:a", "aac", "-b:a", kAudioBitrate});
    }
    args.push_back(out);
    return args;
}

// Sound alone from `inputs`, through `graph` (ending in [outa]) when one is given, encoded with
// `encoder`.
Args soundArgs(const std::vector<LocalInputRef>& inputs, const std::optional<std::string>& graph,
               std::string_view encoder, const std::string& out) {
    Args args{"-y", "-hide_banner"};
    for (const auto& input : inputs) append(args, {"-i", input.LocalPath});
    if (graph) append(args, {"-filter_complex", *graph, "-map", "[outa]"});
    append(args, {"-vn", "-c:a", encoder, "-b:a", kAudioBitrate});
    args.push_back(out);
    return args;
}

// A re-encoded picture from `graph` ([outv], and [outa] when the sound comes from it); the sound
// is `soundSource` re-encoded, or left out when there is none.
Args videoArgs(const LocalInputRef& input, const std::string& graph, const std::optional<std::string_view>& soundSource,
               CallSupport& call, const std::string& out) {
    Args args{"-y", "-hide_banner", "-i", input.LocalPath, "-filter_complex", graph, "-map", "[outv]"};
    if (soundSource) append(args, {"-map", *soundSource, "-c:a", "aac", "-b:a", kAudioBitrate});
    std::ranges::copy(h264OutputArgs(call.h264Encoder(), kVideoBitrate), std::back_inserter(args));
    if (!soundSource) args.emplace_back("-an");
    args.push_back(out);
    return args;
}

// MP3 holds at most two channels.
constexpr int kMaxMP3Channels = 2;

// amix takes the layout of its first input; a mix of inputs whose channel counts differ is
// given the widest of them (as far as MP3 holds), so that a stereo input is not folded to mono.
Result<std::string> mixLayoutStep(const std::vector<LocalInputRef>& inputs, CallSupport& call) {
    if (inputs.size() < 2) return "";
    std::vector<std::string> paths;
    for (const LocalInputRef& input : inputs) paths.push_back(input.LocalPath);
    KESTROVA_TRY_ASSIGN(streams, call.probeStreams(paths));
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
        const double length = std::min(fadeOut, duration);
        parts.push_back("afade=t=out:st=" + formatFloat(duration - length) + ":d=" + formatFloat(length));
    }
    return join(parts, ",");
}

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
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp4"));
    KESTROVA_TRY_ASSIGN(filter, fadeFilter(fades, input, call));
    return FFmpegPlan{videoSoundArgs(input, filter, out), videoResponse(out)};
}

Result<FFmpegPlan> buildAdjustVideoVolumePlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY(requireAudioStream(input, call));
    KESTROVA_TRY_ASSIGN(volume, boundedNumber(params, "volume", 1, 0, 4));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp4"));
    std::optional<std::string> filter;
    if (volume != 1) filter = "volume=" + formatFloat(volume);
    return FFmpegPlan{videoSoundArgs(input, filter, out), videoResponse(out)};
}

Result<FFmpegPlan> buildFadeAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "audio_url", call));
    KESTROVA_TRY_ASSIGN(fades, readFades(params));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp3"));
    KESTROVA_TRY_ASSIGN(filter, fadeFilter(fades, input, call));
    return FFmpegPlan{soundArgs({input}, filter.transform(soundGraph), "libmp3lame", out), audioResponse(out)};
}

Result<FFmpegPlan> buildAdjustAudioSpeedPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "audio_url", call));
    KESTROVA_TRY_ASSIGN(speed, speedParam(params));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".m4a"));
    std::optional<std::string> graph;
    if (speed != 1) graph = soundGraph(atempoChain(speed));
    return FFmpegPlan{soundArgs({input}, graph, "aac", out), audioResponse(out)};
}

Result<FFmpegPlan> buildMixAudioPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(values, requiredStringListParam(params, "audio_urls"));
    if (values.size() > kMaxMixInputs) return fail(textf("audio_urls 最多支持 %d 个元素", kMaxMixInputs));
    KESTROVA_TRY_ASSIGN(inputs, materializeAll(values, call));
    KESTROVA_TRY_ASSIGN(layoutStep, mixLayoutStep(inputs, call));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp3"));
    return FFmpegPlan{soundArgs(inputs, mixGraph(inputs.size(), layoutStep), "libmp3lame", out), audioResponse(out)};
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
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp4"));
    const std::string graph = "[0:v]" + join(parts, ",") + evenSizeStep(call, input.LocalPath) + "[outv]";
    return FFmpegPlan{videoArgs(input, graph, "0:a:0?", call, out), videoResponse(out)};
}

Result<FFmpegPlan> buildAdjustVideoSpeedPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, "video_url", call));
    KESTROVA_TRY_ASSIGN(speed, speedParam(params));
    KESTROVA_TRY_ASSIGN(out, call.outputPath(".mp4"));
    std::string graph =
        "[0:v]setpts=" + formatFloat(1 / speed) + "*PTS" + evenSizeStep(call, input.LocalPath) + "[outv]";
    std::optional<std::string_view> sound;
    KESTROVA_TRY_ASSIGN(hasSound, call.hasAudioStream(input.LocalPath));
    if (hasSound) {
        graph += ";" + soundGraph(atempoChain(speed));
        sound = "[outa]";
    }
    return FFmpegPlan{videoArgs(input, graph, sound, call, out), videoResponse(out)};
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
    Value result = videoResponse(out);
    result["duration"] = *duration;
    return result;
}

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
