#include "local/process.hpp"

#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kestrova::local {

Result<std::string> RunBinary(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                              OutputSink onOutput) {
    KESTROVA_TRY(ValidateSafeText(program, "可执行文件"));
    for (const std::string& arg : args) KESTROVA_TRY(ValidateSafeText(arg, "命令参数"));
    ProcessOutcome outcome = ctx.runner.run(ProcessSpec{program, args, ctx.env.entries(), {}, std::move(onOutput)});
    if (outcome.ok()) return std::move(outcome.output);
    const std::string_view output = trimSpace(outcome.output);
    if (output.empty()) return fail(*outcome.failure);
    return fail(errorf("%w: %s", *outcome.failure, output));
}

Result<std::string> RunFFmpeg(Context& ctx, const std::vector<std::string>& args, OutputSink onOutput) {
    KESTROVA_TRY(DefaultFFmpegPolicy().ValidateArgs(args));
    return RunBinary(ctx, "ffmpeg", args, std::move(onOutput));
}

Result<std::string> RunFFprobe(Context& ctx, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        KESTROVA_TRY(ValidateSafeText(arg, "ffprobe 参数"));
        if (IsRemoteURL(arg)) return fail(output::forbidden("将远程 URL 直接传给 ffprobe"));
    }
    return RunBinary(ctx, "ffprobe", args);
}

}  // namespace kestrova::local
