#pragma once

// The media kit of the tests: clips and sounds made by the real ffmpeg, ffprobe's facts about a
// file, sound levels, single frames measured pixel by pixel, inputs given by path or served on a
// loopback file server, and local calls of the program run as a user would in a sandbox whose
// output folder is out/.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/loopback_server.hpp"
#include "support/testkit.hpp"

namespace kestrova::testkit {

// ffmpeg or ffprobe from the sandbox's PATH; a failure fails the test. Standard output.
std::string runTool(const Sandbox& sandbox, const std::string& program, const std::vector<std::string>& args);

// ---- Making media

constexpr int kClipWidth = 320;
constexpr int kClipHeight = 240;

// A clip made from lavfi sources. The defaults: 2 s of the 320x240 test pattern at 25 frames per
// second in MPEG-4 with every frame a key frame (so that a cut with stream copy lands on the frame
// asked for), and a 440 Hz mono tone in AAC.
struct ClipSpec {
    double seconds = 2;
    bool sound = true;
    // The picture: a lavfi source (its size, rate and length are added) and filters drawn over it.
    std::string picture = "testsrc";
    std::string drawn = "";
    int width = kClipWidth;
    int height = kClipHeight;
    std::string rate = "25";
    std::string videoCodec = "mpeg4";
    std::string pixelFormat = "";      // the encoder's default when empty
    std::optional<int> rotation = {};  // display rotation in degrees, kept as container metadata
    std::string sampleAspect = "";     // the pixels' shape ("4/3"); square when empty
    bool variableRate = false;         // every fifth frame dropped, the gaps kept: a rate that varies
    std::string audioCodec = "aac";
    int channels = 1;
    int sampleRate = 44100;
    std::string sampleFormat = "";  // the encoder's default when empty
};

// Makes `name` (relative to the sandbox, folders made as needed); its path.
std::string makeClip(const Sandbox& sandbox, const std::string& name, const ClipSpec& spec = {});

// A black H.264 (yuv420p) clip: on it, whatever a filter draws stands out from the source's frame.
inline const ClipSpec kBlackClip{.picture = "color=c=black", .videoCodec = "libx264", .pixelFormat = "yuv420p"};

// A tone alone; the extension of the name picks the format (.mp3, .wav, .m4a...).
struct SoundSpec {
    double seconds = 1;
    int frequency = 330;
    int channels = 1;
    int sampleRate = 44100;
    std::string codec = "";         // the format's default when empty ("pcm_u8", "libopus"...)
    std::string sampleFormat = "";  // the encoder's default when empty
};

std::string makeSound(const Sandbox& sandbox, const std::string& name, const SoundSpec& spec = {});

// A single-frame image of one colour ("red", "0x00ff00"); the extension picks the format.
std::string makeImage(const Sandbox& sandbox, const std::string& name, const std::string& colour = "red",
                      const std::string& size = "32x32");

// ---- Probing

// One stream as ffprobe reads it; members that do not apply to its type stay empty.
struct StreamFacts {
    std::string type = "";   // "video", "audio", ...
    std::string codec = "";  // "h264", "aac", ...
    int width = 0;
    int height = 0;
    std::string pixelFormat = "";
    std::string profile = "";
    int rotation = 0;  // degrees, from the display matrix
    int channels = 0;
    int sampleRate = 0;
    std::string sampleFormat = "";
    std::string sampleAspect = "";  // "4:3"; "" when ffprobe states none
    double duration = 0;            // the stream's own seconds; 0 when unknown

    // "video mpeg4 320x240", "audio aac".
    std::string summary() const;
};

struct MediaFacts {
    double duration = 0;
    std::vector<StreamFacts> streams;  // in file order

    std::vector<std::string> summaries() const;
    // The first stream of `type`; nothing when there is none.
    std::optional<StreamFacts> first(std::string_view type) const;
};

MediaFacts probe(const Sandbox& sandbox, const std::string& path);

// What ffmpeg reports while decoding every stream of the file to its end: "" for a file that
// decodes cleanly.
std::string decodeErrors(const Sandbox& sandbox, const std::string& path);

// The output is an H.264 yuv420p video of 320x240 lasting 2 s, with AAC sound: what a filter
// that re-encodes makes of makeClip's H.264 clip.
void expectClipLikeOutput(const Sandbox& sandbox, const std::string& path);

// ---- Sound

// Loudness in dBFS as volumedetect measures it; digital silence reads -91.
struct SoundLevel {
    double mean = 0;
    double peak = 0;
};

// The level of the sound of `path`, of all of it or of `length` seconds from `start`; nothing
// when no sound was decoded there.
std::optional<SoundLevel> soundLevel(const Sandbox& sandbox, const std::string& path, double start = 0,
                                     std::optional<double> length = std::nullopt);
// The mean of soundLevel(); no sound there fails the test.
double meanLevel(const Sandbox& sandbox, const std::string& path, double start = 0,
                 std::optional<double> length = std::nullopt);

// ---- Frames

// One decoded frame: RGB, three bytes a pixel, row by row.
struct Frame {
    int width = 0;
    int height = 0;
    std::string rgb;
};

struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The frame of `path` at `seconds`, which must be `width` x `height`.
Frame frameAt(const Sandbox& sandbox, const std::string& path, const std::string& seconds, int width = kClipWidth,
              int height = kClipHeight);
// The alpha channel of that frame as a grey picture: each pixel's three bytes are its alpha (0
// transparent, 255 opaque).
Frame alphaFrameAt(const Sandbox& sandbox, const std::string& path, const std::string& seconds, int width = kClipWidth,
                   int height = kClipHeight);

// Clearly red or clearly blue, even after the chroma of yuv420p has blurred the edges.
bool isRed(std::uint8_t r, std::uint8_t g, std::uint8_t b);
bool isBlue(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The pixels of `region` (clipped to the frame) whose channels pass `test`; -1 for a frame whose
// size does not match its pixels.
template <class Test>
int countPixels(const Frame& frame, const Region& region, Test test) {
    if (frame.rgb.size() != static_cast<std::size_t>(frame.width) * frame.height * 3) return -1;
    int count = 0;
    for (int y = std::max(region.y, 0); y < region.y + region.height && y < frame.height; ++y) {
        for (int x = std::max(region.x, 0); x < region.x + region.width && x < frame.width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 3;
            const auto channel = [&](std::size_t i) { return static_cast<std::uint8_t>(frame.rgb[at + i]); };
            if (test(channel(0), channel(1), channel(2))) ++count;
        }
    }
    return count;
}

// The pixels of `region` that differ between two frames of the same size by more than the noise
// of encoding (some channel by more than 40); -1 when the frames cannot be compared.
int changedPixels(const Frame& before, const Frame& after, const Region& region);

// ---- Inputs

// Serves the files of `folder` under /files/<name> (escaped names are decoded).
void serveFolder(LoopbackServer& server, const std::string& folder);

// How a test hands media to a call: by local path, or by address on a loopback file server.
enum class Inputs { Local, Remote };

// A test of calls on the media it makes in its sandbox's media/, which a loopback server serves.
class MediaCallTest : public ::testing::Test {
protected:
    MediaCallTest();

    // How a call names media/<name>: its path, or its address on the file server.
    std::string input(const std::string& name, Inputs inputs = Inputs::Local) const;

    Sandbox sandbox_;
    LoopbackServer server_;
};

// ---- Local calls of the program

// One run of the program and its document.
struct CliRun {
    RunResult result;
    Value document;  // null when standard output holds no JSON
};

// The environment of the program in `sandbox`: its output folder out/ (KESTROVA_OUTPUT_PATH), no
// API key, and `extra`.
std::map<std::string, std::string> cliEnv(const Sandbox& sandbox, const std::map<std::string, std::string>& extra = {});

// The program in `sandbox` with cliEnv().
CliRun kestrova(const Sandbox& sandbox, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra = {});

// The program as kestrova() runs it, but through sh with the size of the files it and its
// children may write limited to `blocks` blocks of the shell's ulimit: a writer that goes beyond
// is killed by SIGXFSZ halfway through its output.
CliRun kestrovaWithFileSizeLimit(const Sandbox& sandbox, int blocks, const std::vector<std::string>& args);

// The program started in `sandbox` with cliEnv() without waiting for it, its standard output and
// error going to stdout.txt and stderr.txt there; its process id.
pid_t startKestrova(const Sandbox& sandbox, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra = {});
// Whether a process whose command line mentions `text` is still there.
bool processMentions(const std::string& text);

// Entries of a folder by name, sorted; none when it does not exist.
std::vector<std::string> entriesOf(const std::string& folder);
// The private folders of local calls left in the sandbox's temporary folder.
std::vector<std::string> leftoverCallFolders(const Sandbox& sandbox);

// Two frames of video at 25 per second, or about two AAC frames of sound.
constexpr double kDurationTolerance = 0.08;

// A file a call produced, and its document.
struct Produced {
    std::string path;
    Value document;
};

// Runs a capability with --local and expects a result document naming a new file in out/ under
// `member`, nothing on standard error, and no call folder left.
Produced produce(const Sandbox& sandbox, const std::vector<std::string>& args, const std::string& member);

// The file lasts `seconds` as ffprobe reads it, and the document says so.
void expectDuration(const Sandbox& sandbox, const Produced& produced, double seconds,
                    double tolerance = kDurationTolerance);

// Runs a capability with --local and expects its error document with exit status 1, nothing in
// out/ and no call folder left behind; the document's error member.
Value failLocally(const Sandbox& sandbox, std::vector<std::string> args);

}  // namespace kestrova::testkit
