#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::local {

// Receives a program's output as it is written, besides the output that the run returns.
using OutputSink = std::function<void(std::string_view chunk)>;

// Runs `program` (looked up in the context's PATH when it has no "/") with `args` on the
// context's runner and environment, and returns its output (standard output and error
// together). Every text passes the unsafe-character rule first ("可执行文件", "命令参数"). A
// failed run is its run error, followed by ": " and the trimmed output when there is any.
Result<std::string> RunBinary(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                              OutputSink onOutput = {});

// ffmpeg with arguments that pass the whitelist of DefaultFFmpegPolicy. A failed run keeps ffmpeg's
// last error lines (at most ten), without its stream listing and statistics. `recordFolder`, when
// given, is the call's folder in which the run is recorded for the sweep of a killed call (see
// recordChild).
Result<std::string> RunFFmpeg(Context& ctx, const std::vector<std::string>& args, OutputSink onOutput = {},
                              const std::string& recordFolder = "");

// ffprobe with arguments that are safe text ("ffprobe 参数") and no remote address.
Result<std::string> RunFFprobe(Context& ctx, const std::vector<std::string>& args);

}  // namespace kestrova::local
