#include "local/process.hpp"

#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// The error lines kept of a failed ffmpeg run.
constexpr std::size_t kFFmpegErrorLines = 10;

// What a failed run says: its captured text made short by `summary`.
using OutputSummary = std::string (*)(std::string_view output);

std::string wholeOutput(std::string_view output) { return std::string(trimSpace(output)); }

// ffmpeg's last lines that are not its stream listing (indented, or an "Input #", "Output #",
// "Stream mapping:" heading), its prompt or its statistics: what it said went wrong.
std::string ffmpegErrorLines(std::string_view output) {
    // Matched at the start of a line only, so an error that mentions "size=" further along is
    // kept.
    static constexpr std::string_view kListing[] = {"Input #", "Output #", "Stream mapping:", "Press [q]",
                                                    "frame=",  "size=",    "video:"};
    std::vector<std::string_view> kept;
    while (!output.empty()) {
        // A carriage return also ends a line, since ffmpeg redraws its statistics with it:
        // "frame=1\rframe=2\nBad input" gives three lines, of which only "Bad input" is kept. The
        // empty piece inside "\r\n" is skipped as blank.
        const std::size_t end = output.find_first_of("\r\n");
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (trimSpace(line).empty() || line.starts_with(' ')) continue;
        bool listing = false;
        for (std::string_view heading : kListing) listing = listing || line.starts_with(heading);
        if (!listing) kept.push_back(trimSpace(line));
    }
    // The newest lines stay: of 13 kept lines the first 3 are erased.
    if (kept.size() > kFFmpegErrorLines) kept.erase(kept.begin(), kept.end() - kFFmpegErrorLines);
    std::string text;
    for (std::string_view line : kept) text += (text.empty() ? "" : "\n") + std::string(line);
    return text;
}

Result<std::string> runChecked(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                               OutputSink onOutput, OutputSummary summary, const std::string& recordFolder = "") {
    KESTROVA_TRY(ValidateSafeText(program, "可执行文件"));
    for (const std::string& arg : args) KESTROVA_TRY(ValidateSafeText(arg, "命令参数"));
    ProcessSpec spec{program, args, ctx.env.entries(), {}, std::move(onOutput)};
    if (!recordFolder.empty()) spec.onStarted = [&recordFolder](pid_t pid) { recordChild(recordFolder, pid); };
    ProcessOutcome outcome = ctx.runner.run(spec);
    if (outcome.ok()) return std::move(outcome.output);
    const std::string said = summary(outcome.output);
    if (said.empty()) return fail(*outcome.failure);
    return fail(errorf("%w: %s", *outcome.failure, said));
}

}  // namespace

Result<std::string> RunBinary(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                              OutputSink onOutput) {
    return runChecked(ctx, program, args, std::move(onOutput), wholeOutput);
}

Result<std::string> RunFFmpeg(Context& ctx, const std::vector<std::string>& args, OutputSink onOutput,
                              const std::string& recordFolder) {
    KESTROVA_TRY(DefaultFFmpegPolicy().ValidateArgs(args));
    return runChecked(ctx, "ffmpeg", args, std::move(onOutput), ffmpegErrorLines, recordFolder);
}

Result<std::string> RunFFprobe(Context& ctx, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        KESTROVA_TRY(ValidateSafeText(arg, "ffprobe 参数"));
        if (IsRemoteURL(arg)) return fail(output::forbidden("将远程 URL 直接传给 ffprobe"));
    }
    return RunBinary(ctx, "ffprobe", args);
}

}  // namespace kestrova::local
