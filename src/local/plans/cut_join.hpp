#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// Cut and join. Cuts and the mux copy the picture and copy or re-encode the sound; joins copy
// (through the concat demuxer) only inputs that agree in all it needs and re-encode the others
// through the concat filter. Every plan knows the length of its output and checks it.
Result<FFmpegPlan> buildConcatVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildConcatAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildTrimVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildTrimAudioPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildMuxAudioVideoPlan(const Value& params, CallSupport& call);
Result<FFmpegPlan> buildExtractAudioPlan(const Value& params, CallSupport& call);

// A path inside the single quotes of a concat list line: each "'" as '\'' (close the quote, an
// escaped quote, open again). Everything else stands for itself between the quotes.
std::string escapeConcatPath(std::string_view path);

// The concat demuxer's list of `paths`, one "file '<path>'" line each, written to the call's
// temporary folder as concat-<nanoseconds>.txt; "至少需要 1 个输入文件" without paths.
Result<std::string> concatListFile(CallSupport& call, const std::vector<std::string>& paths);

// What extract-audio writes for `format`: ".m4a" with aac when absent or m4a (any case), ".mp3"
// with libmp3lame for mp3; "format 仅支持 mp3 或 m4a" otherwise.
struct AudioSpec {
    std::string extension;
    std::string encoder;
};
Result<AudioSpec> extractAudioSpec(const Value& params);

}  // namespace kestrova::local
