#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace kestrova::testkit {

// A process runner that starts nothing: answers are scripted by argument vector, every call is
// recorded, and a call nobody scripted fails the test. Safe to call from several threads.
//
// Programs are named by their bare name in scripts and queries ("ffmpeg"). lookPath answers from
// the installed names only, with the fake path "/fake/bin/<name>" whatever the PATH, and run
// accepts a program as that fake path or as the bare name: both stand for the same program. Other
// absolute paths (the running executable, say) are matched as they are and need no install. A
// program that is not installed fails to start with the system runner's texts, as it would there.
class FakeRunner final : public ProcessRunner {
public:
    static constexpr std::string_view kFakeBin = "/fake/bin/";
    // Where lookPath finds the installed program `name`.
    static std::string fakePath(std::string_view name) { return std::string(kFakeBin) + std::string(name); }
    // A finished run: exit status `code` ("exit status N" as its failure when not 0) and `output`.
    static ProcessOutcome exited(int code, std::string output = "");

    // Makes the programs known to lookPath and runnable by bare name.
    FakeRunner& install(std::initializer_list<std::string_view> names);
    // Scripts the answer to `argv` (program, then arguments); onOutput gets `outcome.output` as one
    // chunk. A later script of the same vector replaces an earlier one; every call gets it.
    FakeRunner& on(std::vector<std::string> argv, ProcessOutcome outcome);
    // The same with the output written in `chunks`, fed to onOutput one by one; `outcome.output`
    // becomes their concatenation.
    FakeRunner& on(std::vector<std::string> argv, ProcessOutcome outcome, std::vector<std::string> chunks);

    // Called with every run before it is answered (on the caller's thread), e.g. to hold runs
    // until others have started.
    FakeRunner& whileRunning(std::function<void(const ProcessSpec&)> hook);

    ProcessOutcome run(const ProcessSpec& spec) override;
    std::optional<std::string> lookPath(const std::string& name, std::string_view searchPath) override;
    // Records the start; it succeeds for an installed program or an absolute path.
    Status startDetached(const ProcessSpec& spec) override;

    // Copies of every run's spec, in call order.
    std::vector<ProcessSpec> calls() const;
    // The runs of `program` (bare name, or the absolute path of a program that is not installed).
    std::vector<ProcessSpec> callsOf(std::string_view program) const;
    // Every run as its argument vector with the program by its script name, in call order.
    std::vector<std::vector<std::string>> commandLines() const;
    std::vector<ProcessSpec> detachedStarts() const;

private:
    struct Answer {
        ProcessOutcome outcome;
        std::vector<std::string> chunks;
    };

    // The program as scripts name it: the fake path becomes the bare name.
    static std::string scriptName(const std::string& program);
    static std::vector<std::string> argumentVector(const ProcessSpec& spec);
    // The system runner's start failure when `program` names nothing that is installed.
    std::optional<Error> startFailure(const std::string& program) const;

    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> installed_;
    std::map<std::vector<std::string>, Answer> answers_;
    std::vector<ProcessSpec> calls_;
    std::vector<ProcessSpec> detached_;
    std::function<void(const ProcessSpec&)> hook_;
};

// Scripts `runner` to answer the tool probes like a complete FFmpeg build of `version`: every
// listing and library present, pkg-config knowing every module with version "1.0". Which of
// ffmpeg, ffprobe and pkg-config are on the PATH is the caller's `install`.
void scriptFullFFmpegBuild(FakeRunner& runner, const std::string& version = "6.1.1");

}  // namespace kestrova::testkit
