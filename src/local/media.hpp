#pragma once

#include <string>
#include <vector>

#include "local/plans/plan.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

// What ffprobe says about a local file: the container's duration text and each stream's size.
struct MediaInfo {
    struct StreamSize {
        int width = 0;
        int height = 0;
    };
    std::string duration;  // "" when unknown
    std::vector<StreamSize> streams;
};

// ffprobe -v error -show_entries format=duration:stream=width,height -of json PATH, decoded;
// members that are missing or of another kind stay empty or 0.
Result<MediaInfo> probeMediaInfo(CallSupport& call, const std::string& path);

// The duration in seconds; "无法读取输入媒体时长" when it is unknown or not above 0.
Result<double> probeMediaDuration(CallSupport& call, const std::string& path);

// ffprobe lists at least one audio stream; its failure when it cannot read the file.
Result<bool> probeHasAudioStream(CallSupport& call, const std::string& path);

// The first video and the first audio stream of a local file, with its duration, its container
// and the kinds of all its streams.
Result<MediaStreams> probeMediaStreams(CallSupport& call, const std::string& path);

// The degrees clockwise that a player turns the picture of an ffprobe stream (its display
// matrix's rotation, which ffprobe gives counterclockwise), 0 to 359; 0 without one.
int displayRotation(const Value& stream);

// ffprobe's sample_aspect_ratio ("4:3") in lowest terms; 1:1 for "0:1", "N/A" or nothing.
SampleAspect parseSampleAspect(std::string_view text);

// The label of a picture by its short side: 240p 360p 480p 540p 720p 1080p, then 2k up to 1440
// and 4k above; each bound belongs to the label it names.
std::string resolutionFromHeight(int shortSide);

// "输出文件不含可解码的媒体": a run that succeeded but wrote nothing a player could show.
Error noDecodableMedia();

// Adds `duration` (seconds) and, for a video result, `resolution` to a plan's result from a
// probe of its video_url or audio_url. An output that ffprobe cannot read, or that lasts no time,
// is no success: noDecodableMedia(). A result without either member is left as it is.
Status enrichMediaResult(Value& result, CallSupport& call);

}  // namespace kestrova::local
