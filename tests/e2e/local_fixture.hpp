// What the end-to-end tests of local execution share: media made by the real ffmpeg, the facts
// ffprobe reads from a produced file (streams, levels, alpha), frames compared pixel by pixel, a
// loopback file server, tests run with local and with remote inputs, and the program run as a
// user would in a sandbox whose output folder is out/.
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/media_frames.hpp"
#include "support/json.hpp"
#include "support/loopback_server.hpp"
#include "support/testkit.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace kestrova::e2e {

namespace fs = std::filesystem;

// Runs ffmpeg or ffprobe from the test's PATH; a failure fails the test.
inline std::string runTool(const testkit::Sandbox& sandbox, const std::string& program, const std::vector<std::string>& args) {
    const testkit::RunResult result = testkit::run(program, args, sandbox.env());
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

// A clip of `seconds` whose picture is the lavfi source `picture` (25 frames per second, every frame
// a key frame, so that a cut with stream copy lands on the frame asked for), with a 440 Hz tone
// unless `withSound` is false.
inline std::string makeClipOf(const testkit::Sandbox& sandbox, const std::string& name, const std::string& picture,
                              double seconds, bool withSound = true) {
    const std::string length = std::to_string(seconds);
    std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi", "-i", picture};
    if (withSound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + length});
    args.insert(args.end(), {"-t", length, "-c:v", "mpeg4", "-g", "1", "-q:v", "8"});
    if (withSound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    const std::string path = sandbox.path(name);
    fs::create_directories(fs::path(path).parent_path());
    args.push_back(path);
    runTool(sandbox, "ffmpeg", args);
    return path;
}

// A clip of `seconds` of the 320x240 test pattern.
inline std::string makeClip(const testkit::Sandbox& sandbox, const std::string& name, double seconds, bool withSound = true) {
    return makeClipOf(sandbox, name, "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds), seconds, withSound);
}

// A tone of `seconds`; the extension picks the format (.mp3 or .wav).
inline std::string makeSound(const testkit::Sandbox& sandbox, const std::string& name, double seconds) {
    const std::string path = sandbox.path(name);
    fs::create_directories(fs::path(path).parent_path());
    runTool(sandbox, "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=330:sample_rate=44100:duration=" + std::to_string(seconds), path});
    return path;
}

struct MediaFacts {
    double duration = 0;
    std::vector<std::string> streams;  // "video mpeg4 320x240", "audio aac"
};

inline MediaFacts probeFile(const testkit::Sandbox& sandbox, const std::string& path) {
    const std::string json = runTool(sandbox, "ffprobe", {"-v", "error", "-show_entries",
                                                          "format=duration:stream=codec_type,codec_name,width,height",
                                                          "-of", "json", path});
    const Value document = parseJson(json).value_or(Value::object());
    MediaFacts facts;
    facts.duration = std::stod(std::string(stringMember(document["format"], "duration").value_or("0")));
    for (const Value& stream : document["streams"]) {
        std::string line = std::string(stringMember(stream, "codec_type").value_or("")) + " " +
                           std::string(stringMember(stream, "codec_name").value_or(""));
        if (auto width = numberMember(stream, "width")) {
            line += " " + std::to_string(static_cast<int>(*width)) + "x" +
                    std::to_string(static_cast<int>(numberMember(stream, "height").value_or(0)));
        }
        facts.streams.push_back(line);
    }
    return facts;
}

// The text ffprobe gives for one entry of the first video stream ("pix_fmt", "profile"), trimmed.
inline std::string videoStreamEntry(const testkit::Sandbox& sandbox, const std::string& path, const std::string& entry) {
    const std::string out = runTool(sandbox, "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                         "stream=" + entry, "-of", "default=noprint_wrappers=1:nokey=1", path});
    return std::string(trimSpace(out));
}

// Loudness in dBFS as volumedetect measures it; digital silence reads -91.
struct SoundLevel {
    double mean = 0;
    double peak = 0;
};

// The level of the sound of `path`, of all of it or of `length` seconds from `start`; nothing
// when no sound was decoded there.
inline std::optional<SoundLevel> soundLevel(const testkit::Sandbox& sandbox, const std::string& path, double start = 0,
                                            std::optional<double> length = std::nullopt) {
    std::vector<std::string> args{"-hide_banner", "-nostats", "-ss", std::to_string(start)};
    if (length) args.insert(args.end(), {"-t", std::to_string(*length)});
    args.insert(args.end(), {"-i", path, "-vn", "-af", "volumedetect", "-f", "null", "-"});
    const testkit::RunResult result = testkit::run("ffmpeg", args, sandbox.env());
    EXPECT_EQ(result.status, 0) << result.err;
    const auto decibels = [&](const std::string& key) -> std::optional<double> {
        const std::size_t at = result.err.find(key + ": ");
        if (at == std::string::npos) return std::nullopt;
        return std::stod(result.err.substr(at + key.size() + 2));
    };
    const auto mean = decibels("mean_volume"), peak = decibels("max_volume");
    if (!mean || !peak) return std::nullopt;
    return SoundLevel{*mean, *peak};
}

// The alpha channel of the frame at `seconds` as a grey picture: each pixel's three bytes are its
// alpha (0 transparent, 255 opaque).
inline mediatest::Frame alphaFrameAt(const testkit::Sandbox& sandbox, const std::string& path, const std::string& seconds,
                                     int width = mediatest::kClipWidth, int height = mediatest::kClipHeight) {
    const std::string rgb = runTool(sandbox, "ffmpeg", {"-hide_banner", "-loglevel", "error", "-ss", seconds, "-i", path,
                                                        "-frames:v", "1", "-vf", "alphaextract,format=rgb24", "-f",
                                                        "rawvideo", "-"});
    EXPECT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3);
    return {width, height, rgb};
}

// Serves the files of `folder` under /files/<name> (escaped names are decoded).
inline void serveFolder(testkit::LoopbackServer& server, const std::string& folder) {
    server.on("GET", "*", [folder](const testkit::RecordedRequest& request) {
        constexpr std::string_view kPrefix = "/files/";
        const std::string name = request.path.starts_with(kPrefix) ? request.path.substr(kPrefix.size()) : "";
        const std::string decoded = unescapePathSegment(name).value_or("");
        const fs::path file = fs::path(folder) / decoded;
        if (decoded.empty() || decoded.find('/') != std::string::npos || !fs::is_regular_file(file)) {
            return testkit::Reply::text(404, "not found");
        }
        return testkit::Reply::text(200, testkit::readFile(file.string()), "application/octet-stream");
    });
}

// How a test hands media to a call: by local path, or by address on a loopback file server.
enum class Inputs { Local, Remote };

inline std::string inputsName(const ::testing::TestParamInfo<Inputs>& info) {
    return info.param == Inputs::Local ? "LocalPaths" : "RemoteAddresses";
}

inline void PrintTo(Inputs inputs, std::ostream* os) { *os << (inputs == Inputs::Local ? "local paths" : "remote addresses"); }

// A test run once with each kind of input, on the files it makes in its sandbox's media/.
class InputsTest : public ::testing::TestWithParam<Inputs> {
protected:
    InputsTest() { serveFolder(server_, sandbox_.path("media")); }

    // How the call names a file of media/: its path, or its address on the file server.
    std::string input(const std::string& name) const {
        return GetParam() == Inputs::Local ? sandbox_.path("media/" + name) : server_.url("/files/" + name);
    }

    testkit::Sandbox sandbox_;
    testkit::LoopbackServer server_;
};

// One run of the program and its document.
struct CliRun {
    testkit::RunResult result;
    Value document;  // null when standard output holds no JSON
};

inline CliRun withDocument(testkit::RunResult result) {
    Value document = parseJson(result.out).value_or(Value());
    return CliRun{std::move(result), std::move(document)};
}

// The environment of the program in `sandbox`: its output folder out/ (KESTROVA_OUTPUT_PATH), no
// API key, and `extra`.
inline std::map<std::string, std::string> cliEnv(const testkit::Sandbox& sandbox,
                                                 const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env{{"KESTROVA_OUTPUT_PATH", sandbox.path("out")}};
    for (const auto& [name, value] : extra) env[name] = value;
    return sandbox.env(env);
}

// The program in `sandbox` with its output folder out/ (KESTROVA_OUTPUT_PATH) and no API key.
inline CliRun kestrova(const testkit::Sandbox& sandbox, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& extra = {}) {
    return withDocument(testkit::runCli(args, cliEnv(sandbox, extra)));
}

// The program in `sandbox` as kestrova() runs it, but through sh with the size of the files it and
// its children may write limited to `blocks` blocks of the shell's ulimit: a writer that goes
// beyond is killed by SIGXFSZ halfway through its output.
inline CliRun kestrovaWithFileSizeLimit(const testkit::Sandbox& sandbox, int blocks, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs{"-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                       testkit::cliPath()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return withDocument(testkit::run("sh", shellArgs, cliEnv(sandbox)));
}

// The program started in `sandbox` without waiting for it, its standard output and error going
// to stdout.txt and stderr.txt there; returns its process id.
inline pid_t startKestrova(const testkit::Sandbox& sandbox, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> argvStore{testkit::cliPath()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (const auto& [name, value] : cliEnv(sandbox, extra)) envStore.push_back(name + "=" + value);
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& text : strings) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argvStore), envp = pointers(envStore);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = sandbox.path("stdout.txt"), err = sandbox.path("stderr.txt");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    return pid;
}

// Waits for a started program; its exit status, or -1 when a signal ended it.
inline int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a process whose command line mentions `text` is still there.
inline bool processMentions(const std::string& text) {
    if (!fs::is_directory("/proc")) return false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Entries of a folder by name; none when it does not exist.
inline std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The private folders of local calls left in the sandbox's temporary folder.
inline std::vector<std::string> leftoverCallFolders(const testkit::Sandbox& sandbox) {
    std::vector<std::string> left;
    for (const std::string& name : entriesOf(sandbox.tmp())) {
        if (name.starts_with("kestrova-cli-local-")) left.push_back(name);
    }
    return left;
}

// Two frames of video at 25 per second, or about two AAC frames of sound.
constexpr double kDurationTolerance = 0.08;

// A file a call produced, and its document.
struct Produced {
    std::string path;
    Value document;
};

// Runs a capability with --local and expects a result document naming a new file in out/ under
// `member`, nothing on standard error, and no call folder left.
inline Produced produce(const testkit::Sandbox& sandbox, const std::vector<std::string>& args, const std::string& member) {
    std::vector<std::string> all{"--local"};
    all.insert(all.end(), args.begin(), args.end());
    const CliRun run = kestrova(sandbox, all);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");
    Produced produced{std::string(stringMember(run.document, member).value_or("")), run.document};
    EXPECT_THAT(produced.path, ::testing::StartsWith(fs::canonical(sandbox.path("out")).string() + "/"));
    EXPECT_THAT(leftoverCallFolders(sandbox), ::testing::IsEmpty());
    return produced;
}

// The file lasts `seconds` as ffprobe reads it, and the document says so.
inline void expectDuration(const testkit::Sandbox& sandbox, const Produced& produced, double seconds,
                           double tolerance = kDurationTolerance) {
    EXPECT_NEAR(probeFile(sandbox, produced.path).duration, seconds, tolerance) << produced.path;
    EXPECT_NEAR(numberMember(produced.document, "duration").value_or(0), seconds, tolerance);
}

// Runs a capability with --local and expects its error document with exit status 1, nothing in
// out/ and no call folder left behind; returns the document's error member.
inline Value failLocally(const testkit::Sandbox& sandbox, std::vector<std::string> args) {
    args.insert(args.begin(), "--local");
    const CliRun run = kestrova(sandbox, args);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_TRUE(memberOf(run.document, "error")) << run.result.out << run.result.err;
    EXPECT_EQ(entriesOf(sandbox.path("out")), std::vector<std::string>{});
    EXPECT_EQ(leftoverCallFolders(sandbox), std::vector<std::string>{});
    const Value* error = memberOf(run.document, "error");
    return error ? *error : Value::object();
}

// The pixels of `region` that differ between two frames of the same size by more than the noise
// of encoding (some channel by more than 40); -1 when the frames cannot be compared.
inline int changedPixels(const mediatest::Frame& before, const mediatest::Frame& after, const mediatest::Region& region) {
    if (before.width != after.width || before.height != after.height || before.rgb.size() != after.rgb.size()) return -1;
    const auto differs = [](std::uint8_t a, std::uint8_t b) { return (a > b ? a - b : b - a) > 40; };
    int count = 0;
    for (int y = std::max(region.y, 0); y < region.y + region.height && y < after.height; ++y) {
        for (int x = std::max(region.x, 0); x < region.x + region.width && x < after.width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * after.width + x) * 3;
            for (std::size_t i = at; i < at + 3; ++i) {
                if (differs(static_cast<std::uint8_t>(before.rgb[i]), static_cast<std::uint8_t>(after.rgb[i]))) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

}  // namespace kestrova::e2e
