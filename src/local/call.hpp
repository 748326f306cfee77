#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "config/env_cache.hpp"
#include "local/plans/plan.hpp"
#include "support/context.hpp"

namespace kestrova::local {

// The machine as one local call of `command` sees it: its folders, its parameters (for output
// names), the context's runner, HTTP client and clock, and what the dependency check learned
// about the H.264 encoder. It remembers every output path it handed out, so that a failed call
// can take back what its runs left behind.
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
    // With --output-path: that file's name in the output folder, replaced by the run. Otherwise
    // "<input base>_<command><ext>" (or "<command>-<nanoseconds><ext>" without an input base),
    // and while that name is taken a six-digit random suffix is drawn again; the free name is
    // created empty at once, so no other call can take it and no existing file is overwritten.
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
    // ffmpeg's own statistics.
    Result<std::string> runFFmpeg(const std::vector<std::string>& args) override;
    Result<std::string> runFFprobe(const std::vector<std::string>& args) override;

    // After a failure: removes the output files this call created, and the --output-path file
    // when the failed run wrote to it (it was lost to the run then). A file that was there before
    // and that the run never touched stays.
    void discardOutputs();

private:
    // What tells whether a file was written since it was last looked at.
    struct FileState {
        dev_t device;
        ino_t inode;
        off_t size;
        std::int64_t modifiedNanos;
        bool operator==(const FileState&) const = default;
    };
    struct HandedOut {
        std::string path;
        bool created;                     // made by this call, so it is this call's to remove
        std::optional<FileState> before;  // the named file as it was before the run
    };
    static std::optional<FileState> stateOf(const std::string& path);

    // A link in the temporary folder to `path`, named without the "%" that ffmpeg would expand.
    Result<std::string> literalAlias(const std::string& path);
    Result<std::string> explicitOutputPath();
    Result<std::string> claimOutputName(std::string_view extension);
    std::string encoderFromListing();

    Context& ctx_;
    std::string command_;
    CallFolders folders_;
    const Value& params_;
    std::optional<config::ToolStatus> h264_;
    SuffixSource suffixes_;
    std::optional<std::string> listedEncoder_;
    std::vector<HandedOut> outputs_;
    std::vector<std::string> inputs_;  // the local files materialised so far
};

}  // namespace kestrova::local
