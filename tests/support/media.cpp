#include "support/media.hpp"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>

#include "support/url.hpp"

namespace kestrova::testkit {

namespace fs = std::filesystem;

namespace {

// The sandbox path of `name`, its folder made.
std::string outputFor(const Sandbox& sandbox, const std::string& name) {
    const std::string path = sandbox.path(name);
    // The name may contain folders, and ffmpeg does not create missing ones for its output. A
    // folder that already exists is no error here.
    fs::create_directories(fs::path(path).parent_path());
    return path;
}

// Gives fixed decimals, 2.0 as "2.000000", which ffmpeg reads as seconds.
std::string lengthOf(double seconds) { return std::to_string(seconds); }

// The options that shape encoded sound: channels, rate and, when asked, the sample format.
std::vector<std::string> soundShape(int channels, int sampleRate, const std::string& sampleFormat) {
    std::vector<std::string> args{"-ac", std::to_string(channels), "-ar", std::to_string(sampleRate)};
    if (!sampleFormat.empty()) args.insert(args.end(), {"-sample_fmt", sampleFormat});
    return args;
}

// An absent member reads as 0, which lets sound streams, having no width or height, share one
// record type with pictures.
int intMember(const Value& record, std::string_view key) {
    return static_cast<int>(numberMember(record, key).value_or(0));
}

std::string textMember(const Value& record, std::string_view key) {
    return std::string(stringMember(record, key).value_or(""));
}

// ffprobe prints some numbers as text ("44100", "2.000000").
double numberText(const Value& record, std::string_view key) {
    const auto text = stringMember(record, key);
    if (!text) return 0;
    try {
        // std::stod throws for text that does not start with a number, such as "N/A", and that
        // then reads as 0 like an absent member.
        return std::stod(std::string(*text));
    } catch (const std::exception&) {
        return 0;
    }
}

// Streams can carry several kinds of side data, so the first entry with a rotation decides; the
// sign is kept as ffprobe reports it.
int rotationOf(const Value& stream) {
    if (const Value* sideData = arrayMember(stream, "side_data_list")) {
        for (const Value& entry : *sideData) {
            if (auto rotation = numberMember(entry, "rotation")) return static_cast<int>(*rotation);
        }
    }
    return 0;
}

// Decodes one frame at `seconds` through `filters` into raw RGB of the expected size.
Frame decodeFrame(const Sandbox& sandbox, const std::string& path, const std::string& seconds,
                  const std::string& filters, int width, int height) {
    // Placed before -i, -ss seeks in the input instead of decoding and dropping everything up to
    // that point. The output "-" is standard output, so the returned string is the raw pixels.
    const std::string rgb = runTool(sandbox, "ffmpeg",
                                    {"-hide_banner", "-loglevel", "error", "-ss", seconds, "-i", path, "-frames:v", "1",
                                     "-vf", filters, "-f", "rawvideo", "-"});
    // Three bytes per pixel: 320x240 needs 230400. A time past the end yields no frame and is
    // noticed here. The cast comes first so that the product is computed as size_t.
    EXPECT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3) << path << " at " << seconds;
    return {width, height, rgb};
}

CliRun withDocument(RunResult result) {
    // Parsing comes before the result is moved away. Output that is not JSON leaves a default
    // Value, so such a run can still be judged by its status and text.
    Value document = parseJson(result.out).value_or(Value());
    return CliRun{std::move(result), std::move(document)};
}

}  // namespace

// A failed tool marks the test as failed but does not end it, so the caller may get empty or
// partial output. Standard error appears only in the failure message.
std::string runTool(const Sandbox& sandbox, const std::string& program, const std::vector<std::string>& args) {
    const RunResult result = run(program, args, sandbox.env());
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

std::string makeClip(const Sandbox& sandbox, const std::string& name, const ClipSpec& spec) {
    const std::string length = lengthOf(spec.seconds);
    // The source's own options, if any, come first: "testsrc=size=...", "color=c=black:size=...".
    const char* joiner = spec.picture.find('=') == std::string::npos ? "=" : ":";
    std::string picture = spec.picture + joiner + "size=" + std::to_string(spec.width) + "x" +
                          std::to_string(spec.height) + ":rate=" + spec.rate + ":duration=" + length;
    if (!spec.drawn.empty()) picture += "," + spec.drawn;
    if (!spec.sampleAspect.empty()) picture += ",setsar=" + spec.sampleAspect;
    if (spec.variableRate) picture += ",select='not(eq(mod(n\\,5)\\,2))'";
    std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi", "-i", picture};
    if (spec.sound) {
        const std::string tone =
            "sine=frequency=440:sample_rate=" + std::to_string(spec.sampleRate) + ":duration=" + length;
        args.insert(args.end(), {"-f", "lavfi", "-i", tone});
    }
    args.insert(args.end(), {"-t", length, "-c:v", spec.videoCodec});
    if (spec.variableRate) args.insert(args.end(), {"-fps_mode", "vfr"});
    if (spec.videoCodec == "mpeg4") args.insert(args.end(), {"-g", "1", "-q:v", "8"});
    if (!spec.pixelFormat.empty()) args.insert(args.end(), {"-pix_fmt", spec.pixelFormat});
    if (spec.sound) {
        args.insert(args.end(), {"-c:a", spec.audioCodec});
        const auto shape = soundShape(spec.channels, spec.sampleRate, spec.sampleFormat);
        args.insert(args.end(), shape.begin(), shape.end());
        args.push_back("-shortest");
    }
    const std::string path = outputFor(sandbox, name);
    if (!spec.rotation) {
        args.push_back(path);
        runTool(sandbox, "ffmpeg", args);
        return path;
    }
    // ffmpeg keeps a rotation tag only when it copies the stream, not when it encodes it.
    const std::string unturned = path + ".unturned" + fs::path(path).extension().string();
    args.push_back(unturned);
    runTool(sandbox, "ffmpeg", args);
    runTool(sandbox, "ffmpeg",
            {"-v", "error", "-y", "-i", unturned, "-map", "0", "-c", "copy", "-metadata:s:v:0",
             "rotate=" + std::to_string(*spec.rotation), path});
    fs::remove(unturned);
    return path;
}

std::string makeSound(const Sandbox& sandbox, const std::string& name, const SoundSpec& spec) {
    std::vector<std::string> args{"-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=" + std::to_string(spec.frequency) + ":sample_rate=" +
                                      std::to_string(spec.sampleRate) + ":duration=" + lengthOf(spec.seconds)};
    // Without a codec ffmpeg picks the default for the file's extension.
    if (!spec.codec.empty()) args.insert(args.end(), {"-c:a", spec.codec});
    const auto shape = soundShape(spec.channels, spec.sampleRate, spec.sampleFormat);
    args.insert(args.end(), shape.begin(), shape.end());
    const std::string path = outputFor(sandbox, name);
    args.push_back(path);
    runTool(sandbox, "ffmpeg", args);
    return path;
}

std::string makeImage(const Sandbox& sandbox, const std::string& name, const std::string& colour,
                      const std::string& size) {
    const std::string path = outputFor(sandbox, name);
    // The colour source has no end of its own, so -frames:v 1 stops it after one picture. With
    // -update 1 the image writer takes the name as a single file rather than expecting a numbered
    // pattern.
    runTool(sandbox, "ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":size=" + size, "-frames:v", "1",
             "-update", "1", path});
    return path;
}

// Gives "video h264 640x360" for a picture stream and "audio aac" for sound, short enough to
// compare whole lists of streams.
std::string StreamFacts::summary() const {
    std::string line = type + " " + codec;
    if (type == "video") line += " " + std::to_string(width) + "x" + std::to_string(height);
    return line;
}

std::vector<std::string> MediaFacts::summaries() const {
    std::vector<std::string> lines;
    for (const StreamFacts& stream : streams) lines.push_back(stream.summary());
    return lines;
}

// Streams are searched in file order, and the match is returned as a copy that does not depend on
// this object.
std::optional<StreamFacts> MediaFacts::first(std::string_view type) const {
    for (const StreamFacts& stream : streams) {
        if (stream.type == type) return stream;
    }
    return std::nullopt;
}

MediaFacts probe(const Sandbox& sandbox, const std::string& path) {
    const std::string json =
        runTool(sandbox, "ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    const Value document = parseJson(json).value_or(Value::object());
    MediaFacts facts;
    if (const Value* format = objectMember(document, "format")) facts.duration = numberText(*format, "duration");
    if (const Value* streams = arrayMember(document, "streams")) {
        for (const Value& stream : *streams) {
            facts.streams.push_back(StreamFacts{.type = textMember(stream, "codec_type"),
                                                .codec = textMember(stream, "codec_name"),
                                                .width = intMember(stream, "width"),
                                                .height = intMember(stream, "height"),
                                                .pixelFormat = textMember(stream, "pix_fmt"),
                                                .profile = textMember(stream, "profile"),
                                                .rotation = rotationOf(stream),
                                                .channels = intMember(stream, "channels"),
                                                .sampleRate = static_cast<int>(numberText(stream, "sample_rate")),
                                                .sampleFormat = textMember(stream, "sample_fmt"),
                                                .sampleAspect = textMember(stream, "sample_aspect_ratio"),
                                                .duration = numberText(stream, "duration")});
        }
    }
    return facts;
}

std::string decodeErrors(const Sandbox& sandbox, const std::string& path) {
    const RunResult result =
        run("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-map", "0", "-f", "null", "-"}, sandbox.env());
    EXPECT_EQ(result.status, 0) << result.err;
    return result.err;
}

void expectClipLikeOutput(const Sandbox& sandbox, const std::string& path) {
    const MediaFacts facts = probe(sandbox, path);
    // A fatal assertion ends only this function; the calling test carries on.
    ASSERT_EQ(facts.streams.size(), 2u) << path;
    for (const StreamFacts& stream : facts.streams) {
        if (stream.type == "video") {
            EXPECT_EQ(stream.codec, "h264");
            EXPECT_EQ(stream.pixelFormat, "yuv420p");
            EXPECT_EQ(stream.width, kClipWidth);
            EXPECT_EQ(stream.height, kClipHeight);
        } else {
            EXPECT_EQ(stream.codec, "aac");
        }
    }
    // Containers and encoders round and pad, so anything from 1.9 to 2.1 seconds passes.
    EXPECT_NEAR(facts.duration, 2.0, 0.1);
}

std::optional<SoundLevel> soundLevel(const Sandbox& sandbox, const std::string& path, double start,
                                     std::optional<double> length) {
    // Both -ss and -t come before -i and so limit what is read: start 1 and length 0.5 measure the
    // half second from 1.0. Without a length the measurement runs to the end. The log level is
    // left alone because volumedetect reports through the log.
    std::vector<std::string> args{"-hide_banner", "-nostats", "-ss", std::to_string(start)};
    if (length) args.insert(args.end(), {"-t", std::to_string(*length)});
    args.insert(args.end(), {"-i", path, "-vn", "-af", "volumedetect", "-f", "null", "-"});
    const RunResult result = run("ffmpeg", args, sandbox.env());
    EXPECT_EQ(result.status, 0) << result.err;
    // Finds the number in a line such as "mean_volume: -21.1 dB". The 2 skips the colon and the
    // space, and std::stod stops before the unit.
    const auto decibels = [&](const std::string& key) -> std::optional<double> {
        const std::size_t at = result.err.find(key + ": ");
        if (at == std::string::npos) return std::nullopt;
        return std::stod(result.err.substr(at + key.size() + 2));
    };
    const auto mean = decibels("mean_volume"), peak = decibels("max_volume");
    // volumedetect prints no volume lines when it received no samples, so silence, which does have
    // a level, can be told from missing sound.
    if (!mean || !peak) return std::nullopt;
    return SoundLevel{*mean, *peak};
}

double meanLevel(const Sandbox& sandbox, const std::string& path, double start, std::optional<double> length) {
    const auto level = soundLevel(sandbox, path, start, length);
    EXPECT_TRUE(level.has_value()) << path << " has no sound at " << start;
    // The 0 is only a filler, as the expectation above has already failed the test.
    return level ? level->mean : 0;
}

Frame frameAt(const Sandbox& sandbox, const std::string& path, const std::string& seconds, int width, int height) {
    return decodeFrame(sandbox, path, seconds, "format=rgb24", width, height);
}

Frame alphaFrameAt(const Sandbox& sandbox, const std::string& path, const std::string& seconds, int width, int height) {
    // alphaextract turns the alpha channel into grey, so all three bytes of a pixel hold its
    // opacity: 255 is opaque and 0 is transparent.
    return decodeFrame(sandbox, path, seconds, "alphaextract,format=rgb24", width, height);
}

// The margins leave room for the colour shifts of lossy video: (200, 30, 30) is red, while (200,
// 150, 30) is not, since 200 does not exceed 210. The sums are ints, so they do not wrap at 255.
bool isRed(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r > 128 && r > g + 60 && r > b + 60; }
bool isBlue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 128 && b > r + 60 && b > g + 60; }

// Returns -1 for frames of different size, which keeps "not comparable" apart from 0, "nothing
// changed".
int changedPixels(const Frame& before, const Frame& after, const Region& region) {
    if (before.width != after.width || before.height != after.height || before.rgb.size() != after.rgb.size()) {
        return -1;
    }
    // A channel has to differ by more than 40, so small coding noise is ignored; a difference of
    // exactly 40 counts as equal.
    const auto differs = [](std::uint8_t a, std::uint8_t b) { return (a > b ? a - b : b - a) > 40; };
    int count = 0;
    // The region is clipped to the frame and may reach beyond it: x = -10 with width 30 covers
    // columns 0 to 19.
    for (int y = std::max(region.y, 0); y < region.y + region.height && y < after.height; ++y) {
        for (int x = std::max(region.x, 0); x < region.x + region.width && x < after.width; ++x) {
            // Rows follow each other without padding. In a frame 320 wide, x = 5 and y = 2 start
            // at byte (640 + 5) * 3 = 1935.
            const std::size_t at = (static_cast<std::size_t>(y) * after.width + x) * 3;
            for (std::size_t i = at; i < at + 3; ++i) {
                if (differs(static_cast<std::uint8_t>(before.rgb[i]), static_cast<std::uint8_t>(after.rgb[i]))) {
                    ++count;
                    // One differing channel is enough; leaving here counts the pixel once.
                    break;
                }
            }
        }
    }
    return count;
}

void serveFolder(LoopbackServer& server, const std::string& folder) {
    // The folder name is captured by copy because the handler outlives this call. Files are looked
    // up for each request, so ones added later are served too.
    server.on("GET", "*", [folder](const RecordedRequest& request) {
        constexpr std::string_view kPrefix = "/files/";
        const std::string name = request.path.starts_with(kPrefix) ? request.path.substr(kPrefix.size()) : "";
        const std::string decoded = unescapePathSegment(name).value_or("");
        const fs::path file = fs::path(folder) / decoded;
        // The check uses the decoded name, because an escaped slash appears only after decoding.
        // Any name with a slash gets a 404, as does a path outside "/files/", which leaves the
        // name empty.
        if (decoded.empty() || decoded.find('/') != std::string::npos || !fs::is_regular_file(file)) {
            return Reply::text(404, "not found");
        }
        return Reply::text(200, readFile(file.string()), "application/octet-stream");
    });
}

// The served folder is the one that input() builds its local paths from, so a file put there can
// be reached both ways.
MediaCallTest::MediaCallTest() {
    fs::create_directories(sandbox_.path("media"));
    serveFolder(server_, sandbox_.path("media"));
}

std::string MediaCallTest::input(const std::string& name, Inputs inputs) const {
    // The name is escaped for the URL and unescaped again by serveFolder, so callers pass the
    // plain file name in both cases.
    return inputs == Inputs::Local ? sandbox_.path("media/" + name) : server_.url("/files/" + escapeComponent(name));
}

std::map<std::string, std::string> cliEnv(const Sandbox& sandbox, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env{{"KESTROVA_OUTPUT_PATH", sandbox.path("out")}};
    // Assigned after the default, so a test can replace the output path through `extra`.
    for (const auto& [name, value] : extra) env[name] = value;
    return sandbox.env(env);
}

CliRun kestrova(const Sandbox& sandbox, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra) {
    return withDocument(runCli(args, cliEnv(sandbox, extra)));
}

CliRun kestrovaWithFileSizeLimit(const Sandbox& sandbox, int blocks, const std::vector<std::string>& args) {
    // The limit is set in a shell of its own and does not touch the test process. The first
    // argument after the script becomes $0, which is why the program's path comes there and the
    // rest arrive as "$@". With exec the program replaces the shell, so the status is its own.
    std::vector<std::string> shellArgs{"-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                       cliPath()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return withDocument(run("sh", shellArgs, cliEnv(sandbox)));
}

// Returns without waiting for the program, whose output goes to stdout.txt and stderr.txt in the
// sandbox. The caller collects the process with waitForExit, or it stays behind as a zombie.
pid_t startKestrova(const Sandbox& sandbox, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra) {
    // These vectors own the text that argv and envp point into, so they have to stay unchanged
    // until posix_spawn returns.
    std::vector<std::string> argvStore{cliPath()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (const auto& [name, value] : cliEnv(sandbox, extra)) envStore.push_back(name + "=" + value);
    // Builds the null-terminated list that posix_spawn expects. The strings are taken by
    // reference, because pointers into a copy would dangle.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& text : strings) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argvStore), envp = pointers(envStore);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input the program reads end of file instead of waiting on the
    // test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = sandbox.path("stdout.txt"), err = sandbox.path("stderr.txt");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number, 0 for success, and does not search PATH, so argv[0] has
    // to be a usable path.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    return pid;
}

// Searches the command lines of running processes. On systems without /proc, such as macOS, the
// answer is false whatever is running.
bool processMentions(const std::string& text) {
    if (!fs::is_directory("/proc")) return false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders are named by their number; other entries of /proc are passed over.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // A process may end between the listing and this read, which then gives an empty line.
        // Arguments are separated by zero bytes, so the text should lie within a single argument.
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// A missing folder counts as an empty one. Directory order is unspecified, so the names are sorted
// to make lists comparable.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks only at names with this prefix, so other temporary entries do not disturb the check.
std::vector<std::string> leftoverCallFolders(const Sandbox& sandbox) {
    std::vector<std::string> left;
    for (const std::string& name : entriesOf(sandbox.tmp())) {
        if (name.starts_with("kestrova-cli-local-")) left.push_back(name);
    }
    return left;
}

// Runs a call that has to succeed: status 0, nothing on standard error, and no call folder left
// behind. `member` names the field of the JSON answer that holds the path of the produced file.
Produced produce(const Sandbox& sandbox, const std::vector<std::string>& args, const std::string& member) {
    std::vector<std::string> all{"--local"};
    all.insert(all.end(), args.begin(), args.end());
    const CliRun run = kestrova(sandbox, all);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");
    Produced produced{std::string(stringMember(run.document, member).value_or("")), run.document};
    // canonical resolves symbolic links, so the reported path must be in resolved form, and it
    // throws if the folder does not exist. The added slash keeps a sibling such as "out2" from
    // matching.
    EXPECT_THAT(produced.path, ::testing::StartsWith(fs::canonical(sandbox.path("out")).string() + "/"));
    EXPECT_THAT(leftoverCallFolders(sandbox), ::testing::IsEmpty());
    return produced;
}

// Checks the length twice: as measured in the file and as stated in the program's answer.
void expectDuration(const Sandbox& sandbox, const Produced& produced, double seconds, double tolerance) {
    EXPECT_NEAR(probe(sandbox, produced.path).duration, seconds, tolerance) << produced.path;
    EXPECT_NEAR(numberMember(produced.document, "duration").value_or(0), seconds, tolerance);
}

// The arguments are taken by value so that the flag can be put in front without changing the
// caller's list.
Value failLocally(const Sandbox& sandbox, std::vector<std::string> args) {
    args.insert(args.begin(), "--local");
    const CliRun run = kestrova(sandbox, args);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_TRUE(memberOf(run.document, "error")) << run.result.out << run.result.err;
    // An "out" folder that was not created passes as well, since entriesOf treats it as empty.
    EXPECT_EQ(entriesOf(sandbox.path("out")), std::vector<std::string>{});
    EXPECT_EQ(leftoverCallFolders(sandbox), std::vector<std::string>{});
    const Value* error = memberOf(run.document, "error");
    // The empty object lets callers look up members without a null check after a failed
    // expectation.
    return error ? *error : Value::object();
}

}  // namespace kestrova::testkit
