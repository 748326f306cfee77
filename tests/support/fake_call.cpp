#include "support/fake_call.hpp"

#include <gtest/gtest.h>

#include "local/safety.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace kestrova::testkit {

namespace {

// The whole argument vector is the key, so one argument moved or spelled differently misses.
// ADD_FAILURE does not leave the function, hence the error for the plan to handle.
Result<std::string> scripted(const std::map<std::vector<std::string>, Result<std::string>>& outputs,
                             const std::vector<std::string>& args, std::string_view program) {
    const auto found = outputs.find(args);
    if (found != outputs.end()) return found->second;
    ADD_FAILURE() << "unexpected " << program << " run: " << join(args, " ");
    return fail("unexpected " + std::string(program) + " run");
}

}  // namespace

std::string commandOf(const local::Handler& handler) {
    for (const local::Registration& registration : local::Registrations()) {
        if (registration.run == handler) return registration.Command;
    }
    return "";
}

FakeCallSupport::FakeCallSupport(std::string command)
    : command_(std::move(command)), folders_{"/work", "/tmp/call", "/out", ""} {}

local::MediaStreams FakeCallSupport::defaultStreams() {
    return {local::MediaStreams::Picture{"h264", 320, 240, "yuv420p", 0, "25/1"},
            local::MediaStreams::Sound{"aac", 44100, 2, "stereo"}, 10};
}

void FakeCallSupport::setOutputFile(std::string file) {
    // The folder is taken before the string is moved from.
    folders_.OutputDir = parentDir(file);
    folders_.OutputFile = std::move(file);
}

Result<local::LocalInputRef> FakeCallSupport::materialize(const Value& value) {
    const std::string original = value.is_string() ? value.get<std::string>() : value.dump();
    // Recorded before the failure lookup, so failing inputs are listed too. That lookup uses the
    // untrimmed text.
    materialized.push_back(original);
    if (auto failing = failingInputs.find(original); failing != failingInputs.end()) return fail(failing->second);
    // Trimming affects only the local path: " clip.mp4 " becomes "/work/clip.mp4", while the
    // returned reference keeps the spaces.
    const std::string trimmed(trimSpace(original));
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
        KESTROVA_TRY_ASSIGN(saved, download(trimmed, folders_.TempDir));
        return local::LocalInputRef{original, saved};
    }
    return local::LocalInputRef{original, trimmed.starts_with('/') ? cleanPath(trimmed) : joinPath("/work", trimmed)};
}

Result<std::string> FakeCallSupport::outputPath(std::string_view extension) {
    if (!folders_.OutputFile.empty()) return folders_.OutputFile;
    return "/out/" + command_ + std::string(extension);
}

Result<std::string> FakeCallSupport::writeTempFile(std::string_view pattern, std::string_view content) {
    std::string path = "/tmp/call/" + replaceAll(std::string(pattern), "%d", std::to_string(++tempCounter_));
    tempFiles[path] = std::string(content);
    return path;
}

Result<std::string> FakeCallSupport::download(const std::string& address, const std::string& folder) {
    downloads.push_back(address);
    // Without a slash, npos + 1 wraps to 0 and the whole address is the name. A trailing slash
    // leaves it empty, which selects the fixed name.
    const std::string name = address.substr(address.find_last_of('/') + 1);
    return joinPath(folder, name.empty() ? "remote-input.bin" : name);
}

Result<bool> FakeCallSupport::hasAudioStream(const std::string& path) {
    const auto found = audioStreams.find(path);
    if (found == audioStreams.end()) return true;
    return found->second;
}

Result<std::vector<local::MediaStreams>> FakeCallSupport::probeStreams(const std::vector<std::string>& paths) {
    std::vector<local::MediaStreams> all;
    for (const std::string& path : paths) {
        probed.push_back(path);
        const auto found = streams.find(path);
        if (found == streams.end()) {
            all.push_back(defaultStreams());
            continue;
        }
        // An error entry ends the whole probe, so later paths are not recorded in `probed`.
        KESTROVA_TRY(found->second);
        all.push_back(*found->second);
    }
    return all;
}

Result<double> FakeCallSupport::mediaDuration(const std::string& path) {
    const auto found = durations.find(path);
    if (found == durations.end()) return 10.0;
    return found->second;
}

std::u32string FakeCallSupport::charactersWithoutFont(const std::string& path) {
    const auto found = fontlessCharacters.find(path);
    return found == fontlessCharacters.end() ? std::u32string() : found->second;
}

Result<std::string> FakeCallSupport::runFFmpeg(const std::vector<std::string>& args) {
    // A refused argument list returns here, so ffmpegRuns holds only runs that passed the policy.
    KESTROVA_TRY(local::DefaultFFmpegPolicy().ValidateArgs(args));
    ffmpegRuns.push_back(args);
    return scripted(ffmpegOutputs, args, "ffmpeg");
}

Result<std::string> FakeCallSupport::runFFprobe(const std::vector<std::string>& args) {
    ffprobeRuns.push_back(args);
    return scripted(ffprobeOutputs, args, "ffprobe");
}

}  // namespace kestrova::testkit
