#include "local/plans/metadata.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "local/media.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "support/format.hpp"
#include "support/md5.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// What ffprobe reports of the container; members it does not print stay empty.
struct ProbeFormat {
    std::string formatName, bitRate, duration, Size;
};

// What ffprobe reports of one stream; members not asked for or not printed stay empty or 0.
struct ProbeStream {
    std::string codecType, codecName, duration, bitRate, avgFrameRate, rFrameRate;
    std::string colorTransfer, colorPrimaries, colorSpace, sampleRate, sampleAspectRatio;
    std::int64_t width = 0, height = 0, channels = 0;
    int rotation = 0;  // degrees clockwise, from the display matrix
};

struct MediaProbe {
    ProbeFormat format;
    std::vector<ProbeStream> streams;
};

// The members an audio probe asks for, or every member of a whole-file probe.
enum class StreamMembers { Audio, All };

using TextMembers = std::initializer_list<std::pair<std::string_view, std::string*>>;

Status readTexts(const RecordDecoder& fields, TextMembers members) {
    for (const auto& [key, field] : members) KESTROVA_TRY(fields.read(key, *field));
    return {};
}

// An integer member: a JSON number without a fraction that fits 64 bits.
Status readInteger(const RecordDecoder& fields, std::string_view key, std::int64_t& field) {
    const Value* found = fields.member(key);
    if (found == nullptr) return {};
    const auto number = asNumber(*found);
    if (!number || std::trunc(*number) != *number || *number < -0x1p63 || *number >= 0x1p63) {
        return fail(fields.typeError(*found, key, "int"));
    }
    field = static_cast<std::int64_t>(*number);
    return {};
}

Status decodeStream(const Value& entry, StreamMembers members, ProbeStream& stream) {
    const RecordDecoder fields(entry, "ffprobeStream", "streams");
    KESTROVA_TRY(readTexts(fields, {{"codec_name", &stream.codecName},
                                    {"duration", &stream.duration},
                                    {"sample_rate", &stream.sampleRate},
                                    {"bit_rate", &stream.bitRate}}));
    KESTROVA_TRY(readInteger(fields, "channels", stream.channels));
    if (members == StreamMembers::Audio) return {};
    KESTROVA_TRY(readTexts(fields, {{"codec_type", &stream.codecType},
                                    {"avg_frame_rate", &stream.avgFrameRate},
                                    {"r_frame_rate", &stream.rFrameRate},
                                    {"color_transfer", &stream.colorTransfer},
                                    {"color_primaries", &stream.colorPrimaries},
                                    {"color_space", &stream.colorSpace},
                                    {"sample_aspect_ratio", &stream.sampleAspectRatio}}));
    stream.rotation = displayRotation(entry);
    KESTROVA_TRY(readInteger(fields, "width", stream.width));
    return readInteger(fields, "height", stream.height);
}

// Decodes ffprobe's JSON: a member of another kind than ffprobe prints is the decoder's error.
Result<MediaProbe> decodeProbeOutput(std::string_view output, StreamMembers members) {
    KESTROVA_TRY_ASSIGN(document, parseJson(output));
    KESTROVA_TRY(checkRecordValue(document, "local.ffprobeOutput"));
    const RecordDecoder fields(document, "ffprobeOutput");
    MediaProbe probe;
    if (const Value* format = fields.member("format")) {
        if (!format->is_object()) return fail(fields.typeError(*format, "format", "local.ffprobeFormat"));
        const RecordDecoder formatFields(*format, "ffprobeFormat", "format");
        KESTROVA_TRY(readTexts(formatFields, {{"format_name", &probe.format.formatName},
                                              {"bit_rate", &probe.format.bitRate},
                                              {"duration", &probe.format.duration},
                                              {"size", &probe.format.Size}}));
    }
    if (const Value* streams = fields.member("streams")) {
        if (!streams->is_array()) return fail(fields.typeError(*streams, "streams", "[]local.ffprobeStream"));
        for (const Value& entry : *streams) {
            ProbeStream& stream = probe.streams.emplace_back();
            if (entry.is_null()) continue;  // a null entry is a stream that reports nothing
            if (!entry.is_object()) return fail(fields.typeError(entry, "streams", "local.ffprobeStream"));
            KESTROVA_TRY(decodeStream(entry, members, stream));
        }
    }
    return probe;
}

Result<MediaProbe> runProbe(CallSupport& call, std::vector<std::string> args, const std::string& path,
                            StreamMembers members) {
    args.push_back(path);
    KESTROVA_TRY_ASSIGN(output, call.runFFprobe(args));
    return decodeProbeOutput(output, members);
}

// The container and the first audio stream.
Result<MediaProbe> probeAudioMetadata(CallSupport& call, const std::string& path) {
    return runProbe(
        call,
        {"-v", "error", "-select_streams", "a:0", "-show_entries",
         "format=format_name,bit_rate,duration,size:stream=codec_name,duration,sample_rate,bit_rate,channels", "-of",
         "json"},
        path, StreamMembers::Audio);
}

// The container and every stream.
Result<MediaProbe> probeMediaMetadata(CallSupport& call, const std::string& path) {
    return runProbe(call,
                    {"-v", "error", "-show_entries",
                     "format=format_name,bit_rate,duration,size:stream=codec_type,codec_name,width,height,duration,"
                     "bit_rate,avg_frame_rate,r_frame_rate,color_transfer,color_primaries,color_space,sample_rate,"
                     "channels,sample_aspect_ratio:stream_side_data=rotation",
                     "-of", "json"},
                    path, StreamMembers::All);
}

// The converters: each gives a value, or null when ffprobe did not know it.

Value nullableString(std::string_view text) {
    const std::string_view trimmed = trimSpace(text);
    return trimmed.empty() ? Value(nullptr) : Value(std::string(trimmed));
}

Value nullableInt(std::int64_t value) { return value > 0 ? Value(value) : Value(nullptr); }

// An infinite or NaN reading ("inf", "1e999") has no JSON form and counts as unknown.
Value finiteNumber(double value) { return std::isfinite(value) ? Value(value) : Value(nullptr); }

Value nullableFloatString(std::string_view text) {
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty() || equalFoldASCII(trimmed, "N/A")) return nullptr;
    const auto number = parseFloatText(trimmed);
    return number ? finiteNumber(*number) : Value(nullptr);
}

// "30000/1001" as 29.97002997002997, "25/1" as 25; a plain number as itself.
Value parseFrameRate(std::string_view text) {
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty() || trimmed == "0/0" || equalFoldASCII(trimmed, "N/A")) return nullptr;
    const std::size_t slash = trimmed.find('/');
    if (slash == std::string_view::npos || trimmed.find('/', slash + 1) != std::string_view::npos) {
        return nullableFloatString(trimmed);
    }
    const auto numerator = parseFloatText(trimmed.substr(0, slash));
    const auto denominator = parseFloatText(trimmed.substr(slash + 1));
    if (!numerator || !denominator || *denominator == 0) return nullptr;
    return finiteNumber(*numerator / *denominator);
}

Value nullableFrameRate(std::string_view primary, std::string_view fallback) {
    Value rate = parseFrameRate(primary);
    return rate.is_number() ? rate : parseFrameRate(fallback);
}

// PQ (smpte2084), HLG (arib-std-b67) or BT.2020 anywhere in the colour description is HDR.
Value dynamicRange(std::string_view transfer, std::string_view primaries, std::string_view space) {
    const std::string description =
        asciiLower(join({std::string(transfer), std::string(primaries), std::string(space)}, " "));
    const std::string_view trimmed = trimSpace(description);
    if (trimmed.empty()) return nullptr;
    for (std::string_view marker : {"smpte2084", "arib-std-b67", "bt2020"}) {
        if (trimmed.find(marker) != std::string_view::npos) return "HDR";
    }
    return "SDR";
}

Value formatMeta(const ProbeFormat& format, const std::string& digest) {
    return Value{{"md5", nullableString(digest)},
                 {"container", nullableString(format.formatName)},
                 {"bitrate", nullableFloatString(format.bitRate)},
                 {"duration", nullableFloatString(format.duration)},
                 {"size", nullableFloatString(format.Size)}};
}

Value audioStreamMeta(const ProbeStream& stream) {
    return Value{{"codec", nullableString(stream.codecName)},
                 {"duration", nullableFloatString(stream.duration)},
                 {"sample_rate", nullableFloatString(stream.sampleRate)},
                 {"bitrate", nullableFloatString(stream.bitRate)},
                 {"channels", nullableInt(stream.channels)}};
}

// The size a player shows: turned by the rotation, the pixels made square; null when the coded
// size is unknown.
std::pair<Value, Value> displaySize(const ProbeStream& stream) {
    if (stream.width <= 0 || stream.height <= 0 || stream.width > 1'000'000 || stream.height > 1'000'000) {
        return {nullptr, nullptr};
    }
    MediaStreams::Picture picture{.width = static_cast<int>(stream.width),
                                  .height = static_cast<int>(stream.height),
                                  .rotation = stream.rotation,
                                  .sampleAspect = parseSampleAspect(stream.sampleAspectRatio)};
    return {picture.displayWidth(), picture.displayHeight()};
}

Value videoStreamMeta(const ProbeStream& stream) {
    const auto [displayWidth, displayHeight] = displaySize(stream);
    return Value{{"codec", nullableString(stream.codecName)},
                 {"rotation", stream.rotation},
                 {"display_width", displayWidth},
                 {"display_height", displayHeight},
                 {"width", nullableInt(stream.width)},
                 {"height", nullableInt(stream.height)},
                 {"duration", nullableFloatString(stream.duration)},
                 {"bitrate", nullableFloatString(stream.bitRate)},
                 {"fps", nullableFrameRate(stream.avgFrameRate, stream.rFrameRate)},
                 {"dynamic_range", dynamicRange(stream.colorTransfer, stream.colorPrimaries, stream.colorSpace)}};
}

// The meta of the first stream whose codec type is exactly `codecType`, or null without one.
Value firstStreamMeta(const std::vector<ProbeStream>& streams, std::string_view codecType,
                      Value (*meta)(const ProbeStream&)) {
    for (const ProbeStream& stream : streams) {
        if (stream.codecType == codecType) return meta(stream);
    }
    return nullptr;
}

// A file's digest, computed on a thread of its own while the caller probes the same file, so the
// call takes the longer of the two rather than their sum. Leaving the scope early stops the
// reading at the next block and waits for it.
class BackgroundDigest {
public:
    explicit BackgroundDigest(std::string path) : path_(std::move(path)) {
        try {
            worker_ = std::jthread([this](const std::stop_token& stop) { digest_ = fileMD5(path_, stop); });
        } catch (const std::system_error&) {
            // No thread to be had: take() reads the file itself.
        }
    }
    // The thread holds `this`: the digest stays where it was made.
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // The digest, or why it could not be computed.
    Result<std::string> take() {
        if (worker_.joinable()) {
            worker_.join();
        } else {
            digest_ = fileMD5(path_);
        }
        return std::move(digest_);
    }

private:
    std::string path_;
    Result<std::string> digest_ = fail("digest not computed");
    std::jthread worker_;  // last, so that it is stopped and joined before the members it uses go
};

// The input under `key` as a local file, its ffprobe facts and its digest.
struct ProbedInput {
    MediaProbe probe;
    std::string digest;
};

Result<ProbedInput> probeInput(const Value& params, std::string_view key, CallSupport& call,
                               Result<MediaProbe> (*probe)(CallSupport&, const std::string&)) {
    KESTROVA_TRY_ASSIGN(input, requiredInput(params, key, call));
    BackgroundDigest digest(input.LocalPath);
    KESTROVA_TRY_ASSIGN(facts, probe(call, input.LocalPath));
    // The rest of the facts stand without the digest, but a null md5 is never left unexplained.
    Result<std::string> md5 = digest.take();
    if (!md5) call.warn(textf("无法计算 MD5，md5 为 null: %s", md5.error().message()));
    return ProbedInput{std::move(facts), md5.value_or("")};
}

}  // namespace

Result<Value> buildProbeAudioMetadataResult(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, probeInput(params, "audio_url", call, probeAudioMetadata));
    const std::vector<ProbeStream>& streams = input.probe.streams;
    return Value{{"format_meta", formatMeta(input.probe.format, input.digest)},
                 {"audio_stream_meta", streams.empty() ? Value(nullptr) : audioStreamMeta(streams.front())}};
}

Result<Value> buildProbeVideoMetadataResult(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(input, probeInput(params, "video_url", call, probeMediaMetadata));
    const std::vector<ProbeStream>& streams = input.probe.streams;
    return Value{{"format_meta", formatMeta(input.probe.format, input.digest)},
                 {"video_stream_meta", firstStreamMeta(streams, "video", videoStreamMeta)},
                 {"audio_stream_meta", firstStreamMeta(streams, "audio", audioStreamMeta)}};
}

std::vector<HandlerRow> metadataHandlers() {
    return {
        {"probe-audio-metadata", buildProbeAudioMetadataResult},
        {"probe-video-metadata", buildProbeVideoMetadataResult},
    };
}

}  // namespace kestrova::local
