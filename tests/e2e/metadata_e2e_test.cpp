// The metadata probes through the binary on media made by the real ffmpeg, by local path (and once
// by address on a loopback file server: every input passes the same fetch): each document is held against what ffprobe
// itself prints of the file (its default sections, not the probes' own entries), and the digest against md5sum's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testkit::CliRun;
using testkit::entriesOf;
using testkit::failLocally;
using testkit::Inputs;
using testkit::kestrova;
using testkit::leftoverCallFolders;
using testkit::makeClip;
using testkit::makeSound;
using testkit::runTool;
namespace fs = std::filesystem;

// ffprobe's own view of a file: the container and every stream in its default sections.
struct FFprobeView {
    Value format;
    std::vector<Value> streams;  // in file order
};

FFprobeView viewOf(const testkit::Sandbox& sandbox, const std::string& path) {
    const Value document =
        parseJson(runTool(sandbox, "ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path}))
            .value_or(Value::object());
    FFprobeView view{memberOf(document, "format") ? document["format"] : Value::object(), {}};
    if (const Value* streams = memberOf(document, "streams")) view.streams.assign(streams->begin(), streams->end());
    return view;
}

// A member ffprobe prints as text, as the number it names; null when ffprobe leaves it out.
Value numberOf(const Value& record, std::string_view key) {
    const auto text = stringMember(record, key);
    if (!text || *text == "N/A") return nullptr;
    return std::stod(std::string(*text));
}

std::string md5sumOf(const testkit::Sandbox& sandbox, const std::string& path) {
    return runTool(sandbox, "md5sum", {path}).substr(0, 32);
}

// What format_meta must say: the measured numbers as ffprobe prints them, the container and the
// digest as named.
Value formatMeta(const FFprobeView& view, const std::string& container, const Value& md5) {
    return Value{{"md5", md5},
                 {"container", container},
                 {"bitrate", numberOf(view.format, "bit_rate")},
                 {"duration", numberOf(view.format, "duration")},
                 {"size", numberOf(view.format, "size")}};
}

struct AudioFacts {
    std::string codec;
    double sampleRate;
    int channels;
};

Value audioMeta(const Value& stream, const AudioFacts& facts) {
    return Value{{"codec", facts.codec},
                 {"duration", numberOf(stream, "duration")},
                 {"sample_rate", facts.sampleRate},
                 {"bitrate", numberOf(stream, "bit_rate")},
                 {"channels", facts.channels}};
}

struct VideoFacts {
    std::string codec;
    int width, height;
    double fps;
    Value dynamicRange;
};

// The meta of an upright stream of square pixels: shown as it is coded.
Value videoMeta(const Value& stream, const VideoFacts& facts) {
    return Value{{"codec", facts.codec},
                 {"width", facts.width},
                 {"height", facts.height},
                 {"rotation", 0},
                 {"display_width", facts.width},
                 {"display_height", facts.height},
                 {"duration", numberOf(stream, "duration")},
                 {"bitrate", numberOf(stream, "bit_rate")},
                 {"fps", facts.fps},
                 {"dynamic_range", facts.dynamicRange}};
}

const AudioFacts kClipSound{"aac", 44100, 1};
const AudioFacts kToneSound{"mp3", 44100, 1};
const VideoFacts kClipPicture{"mpeg4", 320, 240, 25, nullptr};
const std::string kMP4 = "mov,mp4,m4a,3gp,3g2,mj2";

class MetadataProbes : public testkit::MediaCallTest {
protected:
    // Probes media/<name> and expects a document, no output file and no call folder left.
    Value probe(const std::string& capability, const std::string& name, Inputs inputs = Inputs::Local) {
        const bool audio = capability == "probe-audio-metadata";
        const CliRun run = kestrova(sandbox_, {"--local", audio ? "audio" : "video", capability,
                                               audio ? "--audio-url" : "--video-url", input(name, inputs)});
        EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
        EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
        return run.document;
    }

    // ffprobe's view of media/<name> and its md5sum.
    std::pair<FFprobeView, std::string> facts(const std::string& name) const {
        const std::string path = sandbox_.path("media/" + name);
        return {viewOf(sandbox_, path), md5sumOf(sandbox_, path)};
    }
};

// The clip is an address here: probed, and its digest taken, once fetched into the call's folder.
TEST_F(MetadataProbes, RemoteVideoWithSound) {
    makeClip(sandbox_, "media/clip.mp4", {.seconds = 2});
    const auto [view, md5] = facts("clip.mp4");
    ASSERT_EQ(view.streams.size(), 2u);
    const Value format = formatMeta(view, kMP4, md5);
    const Value sound = audioMeta(view.streams[1], kClipSound);
    EXPECT_EQ(probe("probe-video-metadata", "clip.mp4", Inputs::Remote),
              (Value{{"format_meta", format},
                     {"video_stream_meta", videoMeta(view.streams[0], kClipPicture)},
                     {"audio_stream_meta", sound}}));
    EXPECT_EQ(probe("probe-audio-metadata", "clip.mp4", Inputs::Remote),
              (Value{{"format_meta", format}, {"audio_stream_meta", sound}}));
    EXPECT_NEAR(numberMember(format, "duration").value_or(0), 2, 0.08);
}

TEST_F(MetadataProbes, VideoWithoutSound) {
    makeClip(sandbox_, "media/silent.mp4", {.seconds = 1, .sound = false});
    const auto [view, md5] = facts("silent.mp4");
    ASSERT_EQ(view.streams.size(), 1u);
    const Value format = formatMeta(view, kMP4, md5);
    EXPECT_EQ(probe("probe-video-metadata", "silent.mp4"),
              (Value{{"format_meta", format},
                     {"video_stream_meta", videoMeta(view.streams[0], kClipPicture)},
                     {"audio_stream_meta", nullptr}}));
    EXPECT_EQ(probe("probe-audio-metadata", "silent.mp4"),
              (Value{{"format_meta", format}, {"audio_stream_meta", nullptr}}));
}

// A phone's clip turned a quarter by its display matrix, and one of pixels wider than high: the
// coded size stays as it was, beside the turn (clockwise, the matrix's counterclockwise angle that
// ffprobe prints turned around) and the size a player shows.
TEST_F(MetadataProbes, HowThePictureIsShown) {
    makeClip(
        sandbox_, "media/phone.mp4",
        {.seconds = 1, .width = 320, .height = 180, .videoCodec = "libx264", .pixelFormat = "yuv420p", .rotation = 90});
    makeClip(sandbox_, "media/wide.mp4", {.seconds = 1, .width = 480, .height = 360, .sampleAspect = "4/3"});
    const auto [phone, phoneDigest] = facts("phone.mp4");
    const Value* sideData = memberOf(phone.streams[0], "side_data_list");
    ASSERT_TRUE(sideData && sideData->is_array());
    const int counterclockwise = static_cast<int>(numberMember(sideData->front(), "rotation").value_or(0));
    ASSERT_EQ(std::abs(counterclockwise), 90);
    const Value shown = probe("probe-video-metadata", "phone.mp4")["video_stream_meta"];
    EXPECT_EQ(shown["rotation"], (360 - counterclockwise) % 360);
    EXPECT_EQ(shown["width"], 320);
    EXPECT_EQ(shown["height"], 180);
    EXPECT_EQ(shown["display_width"], 180);
    EXPECT_EQ(shown["display_height"], 320);

    const Value wide = probe("probe-video-metadata", "wide.mp4")["video_stream_meta"];
    EXPECT_EQ(wide["rotation"], 0);
    EXPECT_EQ(wide["width"], 480);
    EXPECT_EQ(wide["display_width"], 640);
    EXPECT_EQ(wide["display_height"], 360);
}

TEST_F(MetadataProbes, Mp3) {
    makeSound(sandbox_, "media/tone.mp3", {.seconds = 2});
    const auto [view, md5] = facts("tone.mp3");
    ASSERT_EQ(view.streams.size(), 1u);
    const Value format = formatMeta(view, "mp3", md5);
    const Value sound = audioMeta(view.streams[0], kToneSound);
    const Value document = probe("probe-audio-metadata", "tone.mp3");
    EXPECT_EQ(document, (Value{{"format_meta", format}, {"audio_stream_meta", sound}}));
    for (const char* key : {"bitrate", "duration", "size"})
        EXPECT_TRUE(document["format_meta"][key].is_number()) << key;
    EXPECT_TRUE(document["audio_stream_meta"]["sample_rate"].is_number());
    EXPECT_EQ(probe("probe-video-metadata", "tone.mp3"),
              (Value{{"format_meta", format}, {"video_stream_meta", nullptr}, {"audio_stream_meta", sound}}));
}

// Matroska keeps no duration or bit rate per stream (null), the sound comes first and a second
// picture follows: only the first picture is described, with its HLG colours as HDR.
TEST_F(MetadataProbes, FirstOfSeveralStreamsInMatroska) {
    runTool(sandbox_, "ffmpeg",
            {"-v",
             "error",
             "-f",
             "lavfi",
             "-i",
             "testsrc=size=320x240:rate=30000/1001:duration=1",
             "-f",
             "lavfi",
             "-i",
             "testsrc=size=160x120:rate=10:duration=1",
             "-f",
             "lavfi",
             "-i",
             "sine=duration=1",
             "-map",
             "2",
             "-map",
             "0",
             "-map",
             "1",
             "-c:v",
             "mpeg4",
             "-color_primaries:v:0",
             "bt2020",
             "-color_trc:v:0",
             "arib-std-b67",
             "-colorspace:v:0",
             "bt2020nc",
             "-color_primaries:v:1",
             "bt709",
             "-color_trc:v:1",
             "bt709",
             "-colorspace:v:1",
             "bt709",
             "-c:a",
             "libopus",
             sandbox_.path("media/layers.mkv")});
    const auto [view, md5] = facts("layers.mkv");
    ASSERT_EQ(view.streams.size(), 3u);
    const Value document = probe("probe-video-metadata", "layers.mkv");
    EXPECT_EQ(document,
              (Value{{"format_meta", formatMeta(view, "matroska,webm", md5)},
                     {"video_stream_meta", videoMeta(view.streams[1], {"mpeg4", 320, 240, 30000.0 / 1001, "HDR"})},
                     {"audio_stream_meta", audioMeta(view.streams[0], {"opus", 48000, 1})}}));
    EXPECT_EQ(document["video_stream_meta"]["duration"], nullptr);
    EXPECT_EQ(document["video_stream_meta"]["bitrate"], nullptr);
}

// What ffprobe cannot read, and inputs that never reach it, end in their documents with nothing
// left behind.
TEST(MetadataProbeErrors, FailuresAreDocumentedAndLeaveNothing) {
    testkit::Sandbox sandbox;
    testkit::LoopbackServer server;
    server.on("GET", "/gone.mp4", testkit::Reply::text(404, "gone"));
    sandbox.writeFile("media/notes.mp4", "not a video\n");
    fs::create_directories(sandbox.path("media/folder.mp4"));
    const std::string video = "local 执行失败(probe-video-metadata/generated): ";
    const std::string audio = "local 执行失败(probe-audio-metadata/generated): ";
    const struct {
        std::vector<std::string> args;
        std::string message;  // the start of the message
        std::string detail;   // a part of ffprobe's own words
        std::string code;
    } cases[] = {
        {{"video", "probe-video-metadata", "--video-url", sandbox.path("media/notes.mp4")},
         video + "exit status 1: ",
         sandbox.path("media/notes.mp4") + ": Invalid data found when processing input",
         "ExecutionFailed"},
        {{"audio", "probe-audio-metadata", "--audio-url", sandbox.path("media/notes.mp4")},
         audio + "exit status 1: ",
         sandbox.path("media/notes.mp4") + ": Invalid data found when processing input",
         "ExecutionFailed"},
        {{"video", "probe-video-metadata", "--video-url", sandbox.path("media/missing.mp4")},
         video + "exit status 1: ",
         sandbox.path("media/missing.mp4") + ": No such file or directory",
         "ExecutionFailed"},
        {{"audio", "probe-audio-metadata", "--audio-url", sandbox.path("media/folder.mp4")},
         audio + "exit status 1: ",
         sandbox.path("media/folder.mp4") + ": Is a directory",
         "ExecutionFailed"},
        {{"audio", "probe-audio-metadata", "--audio-url", server.url("/gone.mp4")},
         audio + "download failed: HTTP 404",
         "",
         "DownloadFailed"},
        {{"video", "probe-video-metadata", "--video-url", "  "},
         video + "video_url 是必填参数",
         "",
         "MissingRequiredParam"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[3]);
        const Value error = failLocally(sandbox, c.args);
        const std::string message(stringMember(error, "message").value_or(""));
        EXPECT_THAT(message, StartsWith(c.message));
        EXPECT_THAT(message, HasSubstr(c.detail));
        EXPECT_EQ(error["code"], c.code) << message;
    }
}

// ffprobe runs as the same user as the digest, so no permission keeps one from reading what the
// other reads (and root reads everything): the input is a folder, which the digest refuses, and
// the ffprobe on the user's PATH reads the clip inside it. Everything but the digest is ffprobe's.
TEST(MetadataProbeDigest, AnUnreadableDigestIsNull) {
    testkit::Sandbox sandbox;
    const auto ffprobe = findInPath("ffprobe", testkit::processEnvironment().get("PATH"));
    ASSERT_TRUE(ffprobe);
    sandbox.writeFile("bin/ffprobe",
                      "#!/bin/sh\n"
                      "for arg do\n"
                      "  shift\n"
                      "  if [ -d \"$arg\" ]; then set -- \"$@\" \"$arg/clip.mp4\"; else set -- \"$@\" \"$arg\"; fi\n"
                      "done\n"
                      "exec '" +
                          *ffprobe + "' \"$@\"\n",
                      0755);
    const std::string clip = makeClip(sandbox, "media/bundle/clip.mp4", {.seconds = 1});
    const FFprobeView view = viewOf(sandbox, clip);
    ASSERT_EQ(view.streams.size(), 2u);
    const CliRun run =
        kestrova(sandbox, {"--local", "video", "probe-video-metadata", "--video-url", sandbox.path("media/bundle")},
                 {{"PATH", sandbox.path("bin") + ":" + std::string(testkit::processEnvironment().get("PATH"))}});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.document, (Value{{"format_meta", formatMeta(view, kMP4, nullptr)},
                                   {"video_stream_meta", videoMeta(view.streams[0], kClipPicture)},
                                   {"audio_stream_meta", audioMeta(view.streams[1], kClipSound)}}));
    EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
}

}  // namespace
}  // namespace kestrova::e2e
