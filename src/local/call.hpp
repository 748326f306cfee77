#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/env_cache.hpp"
#include "local/plans/plan.hpp"
#include "local/staged_file.hpp"
#include "support/context.hpp"

namespace kestrova::local {

// The machine as one local call of `command` sees it: its folders, its parameters (for output
// names), the context's runner, HTTP client and clock, and what the dependency check learned
// about the H.264 encoder. Outputs are written under private names beside their final ones and
// take those names only when the call has succeeded, so that no output name ever holds a file
// that is not whole.
class LocalCall final : public CallSupport {
public:
    // Draws the six-digit suffix of an output name that is taken (0 to 999999).
    using SuffixSource = std::function<int()>;
    static int randomSuffix();

    // `h264` is the `openh264` entry of the dependency check's probe, when there was one.
    LocalCall(Context& ctx, std::string command, CallFolders folders, const Value& params,
              std::optional<config::ToolStatus> h264, SuffixSource suffixes = randomSuffix);

    const CallFolders& folders() const override { return folders_; }
    const std::string& command() const override { return command_; }
    Result<std::string> download(const std::string& address, const std::string& folder) override;
    Result<LocalInputRef> materialize(const Value& value) override;
    // The file that the run writes: a private name in the output's folder that keeps the output's
    // extension (ffmpeg picks the container from it), ".kestrova-output-<pid>-<number><ext>",
    // which commitOutputs renames into place; what a killed call left under such a name goes with
    // the next output made in that folder.
    Result<std::string> outputPath(std::string_view extension) override;
    Result<std::string> writeTempFile(std::string_view pattern, std::string_view content) override;

    Result<bool> hasAudioStream(const std::string& path) override;
    // One ffprobe per file, all at once.
    Result<std::vector<MediaStreams>> probeStreams(const std::vector<std::string>& paths) override;
    Result<double> mediaDuration(const std::string& path) override;
    // libopenh264, h264_videotoolbox or libx264, in that order of preference, as the dependency
    // check found them; without one, from ffmpeg's encoder list (asked once per call).
    std::string h264Encoder() override;

    // Reads at most a few megabytes of the file: a larger one is not looked at.
    std::u32string charactersWithoutFont(const std::string& path) override;
    void warn(std::string_view text) override;

    // On a terminal, the run shows its progress ("<command>  42%  elapsed 3s  1.9x") from
    // ffmpeg's own statistics; the context's progress hook gets it in seconds of the input.
    Result<std::string> runFFmpeg(const std::vector<std::string>& args) override;
    Result<std::string> runFFprobe(const std::vector<std::string>& args) override;

    // After the call succeeded: each output takes its name. With --output-path that file's name
    // in the output folder, replacing what is there. Otherwise "<input base>_<command><ext>" (or
    // "<command>-<nanoseconds><ext>" without an input base), and while that name is taken a
    // six-digit random suffix is drawn again: no existing file is ever replaced. The members of
    // `result` that named an output's private file name its final one.
    Status commitOutputs(Value& result);
    // After a failure: the outputs' private files go; the output names were never touched.
    void discardOutputs();

private:
    struct StagedOutput {
        StagedFile file;
        std::string finalPath;  // --output-path's file; "" for a name drawn at commit
        std::string extension;
    };

    // A link in the temporary folder to `path`, named without the "%" that ffmpeg would expand.
    Result<std::string> literalAlias(const std::string& path);
    Result<std::string> explicitOutputPath();
    // Renames the output to the first free name of the call's command and input.
    Result<std::string> claimOutputName(StagedOutput& output);
    std::string encoderFromListing();
    std::int64_t nanosNow();

    Context& ctx_;
    std::string command_;
    CallFolders folders_;
    const Value& params_;
    std::optional<config::ToolStatus> h264_;
    SuffixSource suffixes_;
    std::optional<std::string> listedEncoder_;
    std::vector<StagedOutput> outputs_;
    std::vector<std::string> inputs_;  // the local files materialised so far
};

}  // namespace kestrova::local
