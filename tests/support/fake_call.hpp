#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "local/plans/plan.hpp"
#include "local/plans/registrations.hpp"

namespace kestrova::testkit {

// The capability a plan or handler is registered for ("" when it is none of them).
std::string commandOf(const local::Handler& handler);

// A CallSupport for plan tests: no file is touched and nothing runs. Inputs materialise to
// predictable paths, outputs are named "/out/<command><extension>", temporary files are kept in
// memory, and the media facts and program outputs come from tables a test fills in.
class FakeCallSupport final : public local::CallSupport {
public:
    explicit FakeCallSupport(std::string command = "output");

    // A local value V materialises to "/work/V" (or V itself when absolute); an http(s) address
    // to "/tmp/call/<last path element>", recorded in `downloads`.
    Result<local::LocalInputRef> materialize(const Value& value) override;
    Result<std::string> outputPath(std::string_view extension) override;
    // Kept in `tempFiles` under "/tmp/call/<pattern with %d as 1, 2, ...>".
    Result<std::string> writeTempFile(std::string_view pattern, std::string_view content) override;
    const local::CallFolders& folders() const override { return folders_; }
    const std::string& command() const override { return command_; }
    Result<std::string> download(const std::string& address, const std::string& folder) override;

    Result<bool> hasAudioStream(const std::string& path) override;
    // From `streams`, in order; recorded in `probed`.
    Result<std::vector<local::MediaStreams>> probeStreams(const std::vector<std::string>& paths) override;
    Result<double> mediaDuration(const std::string& path) override;
    std::string h264Encoder() override { return encoder; }
    std::u32string charactersWithoutFont(const std::string& path) override;
    // Recorded in `warnings`.
    void warn(std::string_view text) override { warnings.emplace_back(text); }

    // The output scripted for the exact argument list, recorded in `ffmpegRuns` / `ffprobeRuns`;
    // an unscripted run fails the test. ffmpeg's arguments pass the whitelist first, as where
    // the real call starts it.
    Result<std::string> runFFmpeg(const std::vector<std::string>& args) override;
    Result<std::string> runFFprobe(const std::vector<std::string>& args) override;

    // Tables a test fills in.
    std::map<std::string, Result<bool>> audioStreams;  // by local path; absent: true
    // By local path; absent: 320x240 H.264 yuv420p with 44.1 kHz stereo AAC, 10 s.
    std::map<std::string, Result<local::MediaStreams>> streams;
    std::map<std::string, Result<double>> durations;  // by local path; absent: 10 s
    std::string encoder = "libx264";
    std::map<std::string, std::u32string> fontlessCharacters;  // by local path; absent: none
    std::map<std::vector<std::string>, Result<std::string>> ffmpegOutputs;
    std::map<std::vector<std::string>, Result<std::string>> ffprobeOutputs;
    // Values that fail to materialise, with the error they give.
    std::map<std::string, Error> failingInputs;

    // What happened.
    std::vector<std::string> materialized;         // values in the order asked for
    std::vector<std::string> downloads;            // addresses
    std::map<std::string, std::string> tempFiles;  // path -> content
    std::vector<std::vector<std::string>> ffmpegRuns;
    std::vector<std::vector<std::string>> ffprobeRuns;
    std::vector<std::string> probed;
    std::vector<std::string> warnings;

    // What `streams` gives for a path without an entry.
    static local::MediaStreams defaultStreams();

    // With --output-path `file`, as the executor sets it (OutputDir its folder).
    void setOutputFile(std::string file);

private:
    std::string command_;
    local::CallFolders folders_;
    int tempCounter_ = 0;
};

}  // namespace kestrova::testkit
