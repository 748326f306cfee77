/*
 * Stands in for starting programs, with answers keyed by the full argument vector. The fake folder
 * is stripped from the program first, so a bare name and its fake path share one answer. A run is
 * recorded, checked for whether the program can start, passed to the hook and then answered; a
 * detached start is only recorded and checked. Shared state is behind a mutex, and what a run
 * needs is copied out so that callbacks run without the lock.
 */
#include "support/fake_runner.hpp"

#include <gtest/gtest.h>

#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::testkit {

// A nonzero code also fills in the failure: 3 gives "exit status 3".
ProcessOutcome FakeRunner::exited(int code, std::string output) {
    ProcessOutcome outcome;
    outcome.output = std::move(output);
    outcome.exitCode = code;
    if (code != 0) outcome.failure = Error("exit status " + std::to_string(code));
    return outcome;
}

FakeRunner& FakeRunner::install(std::initializer_list<std::string_view> names) {
    std::lock_guard lock(mutex_);
    for (std::string_view name : names) installed_.emplace(name);
    return *this;
}

FakeRunner& FakeRunner::on(std::vector<std::string> argv, ProcessOutcome outcome) {
    std::vector<std::string> chunks;
    // Empty output gives no chunk, so onOutput is not called with an empty text.
    if (!outcome.output.empty()) chunks.push_back(outcome.output);
    return on(std::move(argv), std::move(outcome), std::move(chunks));
}

FakeRunner& FakeRunner::on(std::vector<std::string> argv, ProcessOutcome outcome, std::vector<std::string> chunks) {
    // The joined chunks replace the output passed in, so streamed and collected text agree: "ab"
    // and "c" give "abc".
    outcome.output = join(chunks, "");
    std::lock_guard lock(mutex_);
    // A second answer for the same argument vector replaces the first.
    answers_.insert_or_assign(std::move(argv), Answer{std::move(outcome), std::move(chunks)});
    return *this;
}

FakeRunner& FakeRunner::whileRunning(std::function<void(const ProcessSpec&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    return *this;
}

ProcessOutcome FakeRunner::run(const ProcessSpec& spec) {
    const std::vector<std::string> argv = argumentVector(spec);
    std::optional<Answer> answer;
    std::function<void(const ProcessSpec&)> hook;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the start check, so programs that could not start are in calls() too.
        calls_.push_back(spec);
        if (auto failure = startFailure(spec.program)) {
            ProcessOutcome outcome;
            outcome.failure = std::move(failure);
            return outcome;
        }
        if (auto found = answers_.find(argv); found != answers_.end()) answer = found->second;
        hook = hook_;
    }
    // Called without the lock, so the hook may use the runner itself. The answer is already
    // copied, so one the hook adds counts from the next run on. The hook also runs when no answer
    // was found.
    if (hook) hook(spec);
    if (!answer) {
        ADD_FAILURE() << "unexpected run: " << join(argv, " ");
        ProcessOutcome outcome;
        outcome.failure = Error("unexpected run: " + join(argv, " "));
        return outcome;
    }
    if (spec.onOutput) {
        for (const std::string& chunk : answer->chunks) spec.onOutput(chunk);
    }
    return answer->outcome;
}

// The second argument is ignored: a name is found only if it was given to install.
std::optional<std::string> FakeRunner::lookPath(const std::string& name, std::string_view) {
    std::lock_guard lock(mutex_);
    if (!installed_.contains(name)) return std::nullopt;
    return fakePath(name);
}

Status FakeRunner::startDetached(const ProcessSpec& spec) {
    std::lock_guard lock(mutex_);
    // Recorded even if the start then fails. Unlike run, this needs no scripted answer.
    detached_.push_back(spec);
    if (auto failure = startFailure(spec.program)) return fail(std::move(*failure));
    return {};
}

std::vector<ProcessSpec> FakeRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ProcessSpec> FakeRunner::callsOf(std::string_view program) const {
    std::lock_guard lock(mutex_);
    std::vector<ProcessSpec> found;
    for (const ProcessSpec& spec : calls_) {
        // Compared without the fake folder, so asking for "ffmpeg" finds runs by bare name and by
        // fake path.
        if (scriptName(spec.program) == program) found.push_back(spec);
    }
    return found;
}

std::vector<std::vector<std::string>> FakeRunner::commandLines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> lines;
    for (const ProcessSpec& spec : calls_) lines.push_back(argumentVector(spec));
    return lines;
}

std::vector<ProcessSpec> FakeRunner::detachedStarts() const {
    std::lock_guard lock(mutex_);
    return detached_;
}

std::string FakeRunner::scriptName(const std::string& program) {
    if (program.starts_with(kFakeBin)) return program.substr(kFakeBin.size());
    return program;
}

std::vector<std::string> FakeRunner::argumentVector(const ProcessSpec& spec) {
    std::vector<std::string> argv{scriptName(spec.program)};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    return argv;
}

// Takes no lock itself; run and startDetached call it with mutex_ held. A bare name must be
// installed, and so must the name behind a path in the fake folder. Any other path with a slash
// passes, and is then left to the scripted answers.
std::optional<Error> FakeRunner::startFailure(const std::string& program) const {
    const bool isPath = program.find('/') != std::string::npos;
    if (!isPath && !installed_.contains(program)) {
        return Error("exec: " + quote(program) + ": executable file not found in $PATH");
    }
    if (program.starts_with(kFakeBin) && !installed_.contains(scriptName(program))) {
        return Error("fork/exec " + program + ": no such file or directory");
    }
    return std::nullopt;
}

// Scripts answers only and installs nothing, so a test that runs these programs by name must also
// call install for ffmpeg, ffprobe and pkg-config.
void scriptFullFFmpegBuild(FakeRunner& runner, const std::string& version) {
    runner.on({"ffmpeg", "-version"},
              FakeRunner::exited(0, "ffmpeg version " + version +
                                        "\nconfiguration: --enable-libfreetype --enable-libfontconfig "
                                        "--enable-libfribidi --enable-libharfbuzz --enable-zlib\n"));
    runner.on({"ffprobe", "-version"}, FakeRunner::exited(0, "ffprobe version " + version + "\n"));
    const std::pair<const char*, const char*> listings[] = {
        {"-encoders", " V..... libopenh264\n V..... h264_videotoolbox\n A..... libmp3lame\n V..... prores_ks\n"},
        {"-demuxers", " D  concat          Virtual concatenation script\n"},
        {"-filters", " ... ass               V->V       Render ASS subtitles\n"},
        {"-decoders", " V....D png\n V....D mjpeg\n"},
    };
    // The listings are keyed with -hide_banner and the version queries without it; a caller must
    // use exactly these arguments, or the run counts as unexpected.
    for (const auto& [option, text] : listings)
        runner.on({"ffmpeg", "-hide_banner", option}, FakeRunner::exited(0, text));
    for (const char* module : {"libass", "freetype2", "fontconfig", "fribidi", "harfbuzz", "zlib"}) {
        runner.on({"pkg-config", "--modversion", module}, FakeRunner::exited(0, "1.0\n"));
    }
}

}  // namespace kestrova::testkit
