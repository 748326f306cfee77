// The seven local capabilities of cutting, joining and fetching, run through the binary on media
// the test makes with the real ffmpeg, by local path (and once by address on a loopback file
// server: every input passes the same fetch); what they produce is read back with ffprobe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testkit::CliRun;
using testkit::entriesOf;
using testkit::expectDuration;
using testkit::Inputs;
using testkit::kestrova;
using testkit::leftoverCallFolders;
using testkit::makeClip;
using testkit::makeSound;
using testkit::probe;
using testkit::produce;
using testkit::Produced;
namespace fs = std::filesystem;

// Exercises the program's cutting, joining and fetching end to end, each test building its own
// media, running one capability and checking both the result document and the file it names. Most
// tests make their inputs under media/ and name them through input(), which yields a local path
// unless asked for a remote address. Expected durations follow from the lengths given to the
// generated media, and expected streams from what ffprobe should report. A separate table of
// failing calls shares one sandbox and checks message, code and leftovers after each run.
class LocalCapabilities : public testkit::MediaCallTest {};

TEST_F(LocalCapabilities, TrimVideoCopiesTheCut) {
    makeClip(sandbox_, "media/clip.mp4", {.seconds = 4});
    // The cut runs from 1 to 3 in a 4 second clip, so 2 seconds must remain, with material dropped
    // at both ends.
    const Produced cut =
        produce(sandbox_,
                {"editing", "trim-video", "--video-url", input("clip.mp4"), "--start-time", "1", "--end-time", "3"},
                "video_url");
    EXPECT_EQ(fs::path(cut.path).filename(), "clip_trim-video.mp4");
    expectDuration(sandbox_, cut, 2);
    // The picture is still mpeg4 at the source's size, as a stream copy keeps it; an encode to
    // another codec would show here.
    EXPECT_THAT(probe(sandbox_, cut.path).summaries(), ElementsAre("video mpeg4 320x240", "audio aac"));
    // The label comes from the picture's height: 320x240 gives 240p.
    EXPECT_EQ(cut.document["resolution"], "240p");
}

TEST_F(LocalCapabilities, TrimAudioReencodesTheCut) {
    makeSound(sandbox_, "media/tone.mp3", {.seconds = 5});
    // A fractional start has to survive argument parsing: 2 - 0.5 leaves 1.5 seconds, whereas a
    // start truncated to 0 would give 2.
    const Produced cut =
        produce(sandbox_,
                {"editing", "trim-audio", "--audio-url", input("tone.mp3"), "--start-time", "0.5", "--end-time", "2"},
                "audio_url");
    // The source is an mp3 but the result is m4a holding aac, so the extension follows the new
    // encoding and only the stem comes from the input.
    EXPECT_EQ(fs::path(cut.path).filename(), "tone_trim-audio.m4a");
    expectDuration(sandbox_, cut, 1.5);
    EXPECT_THAT(probe(sandbox_, cut.path).summaries(), ElementsAre("audio aac"));
    // Sound has no picture height to derive a label from, so the member must be absent, not empty.
    EXPECT_FALSE(cut.document.contains("resolution"));
}

// The inputs are addresses here: fetched into the call's folder, named after their last segment.
TEST_F(LocalCapabilities, ConcatVideoJoinsRemoteInputsInOrder) {
    makeClip(sandbox_, "media/intro.mp4", {.seconds = 1});
    makeClip(sandbox_, "media/main.mp4", {.seconds = 2});
    // Both addresses travel in one comma-separated value; the audio test below repeats its flag
    // instead, so the two list forms are each covered.
    const Produced joined = produce(sandbox_,
                                    {"editing", "concat-video", "--video-urls",
                                     input("intro.mp4", Inputs::Remote) + "," + input("main.mp4", Inputs::Remote)},
                                    "video_url");
    // With several inputs the result takes the stem of the first, here intro and not main.
    EXPECT_EQ(fs::path(joined.path).filename(), "intro_concat-video.mp4");
    expectDuration(sandbox_, joined, 3);
    EXPECT_THAT(probe(sandbox_, joined.path).summaries(), ElementsAre("video mpeg4 320x240", "audio aac"));
}

TEST_F(LocalCapabilities, ConcatAudioJoinsAndReencodes) {
    makeSound(sandbox_, "media/a.mp3", {.seconds = 1});
    makeSound(sandbox_, "media/b.mp3", {.seconds = 1.5});
    // The lengths differ on purpose: 1 + 1.5 gives 2.5 seconds, which neither input alone nor one
    // of them doubled or joined twice would match within the tolerance.
    const Produced joined =
        produce(sandbox_, {"editing", "concat-audio", "--audio-urls", input("a.mp3"), "--audio-urls", input("b.mp3")},
                "audio_url");
    expectDuration(sandbox_, joined, 2.5);
    EXPECT_THAT(probe(sandbox_, joined.path).summaries(), ElementsAre("audio aac"));
}

TEST_F(LocalCapabilities, MuxReplacesTheSoundAndEndsWithTheShorterStream) {
    // The clip has no sound of its own, so the aac stream found in the result can only come from
    // voice.wav. At 4 seconds against 2, the sound is the shorter stream and sets the length.
    makeClip(sandbox_, "media/silent.mp4", {.seconds = 4, .sound = false});
    makeSound(sandbox_, "media/voice.wav", {.seconds = 2});
    const Produced muxed =
        produce(sandbox_,
                {"editing", "mux-audio-video", "--video-url", input("silent.mp4"), "--audio-url", input("voice.wav")},
                "video_url");
    EXPECT_EQ(fs::path(muxed.path).filename(), "silent_mux-audio-video.mp4");
    expectDuration(sandbox_, muxed, 2);
    EXPECT_THAT(probe(sandbox_, muxed.path).summaries(), ElementsAre("video mpeg4 320x240", "audio aac"));
}

TEST_F(LocalCapabilities, ExtractAudioInEitherFormat) {
    makeClip(sandbox_, "media/talk.mp4", {.seconds = 2});
    // The format is given in capitals, yet the file must end in lower-case .mp3: the value is
    // matched without regard to case.
    const Produced mp3 =
        produce(sandbox_, {"editing", "extract-audio", "--video-url", input("talk.mp4"), "--format", "MP3"},
                "audio_url");
    EXPECT_EQ(fs::path(mp3.path).filename(), "talk_extract-audio.mp3");
    EXPECT_THAT(probe(sandbox_, mp3.path).summaries(), ElementsAre("audio mp3"));
    expectDuration(sandbox_, mp3, 2);

    // Without --format the result is m4a. Its name differs from the mp3 above only by extension,
    // so both fit in one output folder.
    const Produced m4a = produce(sandbox_, {"editing", "extract-audio", "--video-url", input("talk.mp4")}, "audio_url");
    EXPECT_EQ(fs::path(m4a.path).filename(), "talk_extract-audio.m4a");
    EXPECT_THAT(probe(sandbox_, m4a.path).summaries(), ElementsAre("audio aac"));
}

// Fetching is the capability itself, so both kinds of input are its own cases.
TEST_F(LocalCapabilities, FetchFileConfirmsALocalFile) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 1});
    const CliRun run = kestrova(sandbox_, {"shared", "fetch-file", "--url", input("clip.mp4")});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.document["sourceType"], "local");
    EXPECT_EQ(run.document["localPath"], clip);
    // A local file is reported where it lies and not copied, hence localPath equals the input and
    // the output folder stays empty.
    EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
    EXPECT_EQ(run.document["source"], clip);
}

TEST_F(LocalCapabilities, FetchFileSavesARemoteFile) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 1});
    const std::string address = input("clip.mp4", Inputs::Remote);
    const CliRun run = kestrova(sandbox_, {"shared", "fetch-file", "--url", address});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.document["sourceType"], "remote");
    // The saved file keeps the plain name from the address, without the capability suffix that
    // edited results carry.
    EXPECT_EQ(run.document["localPath"], sandbox_.path("out/clip.mp4"));
    // Comparing whole contents shows that the download is stored byte for byte.
    EXPECT_EQ(testkit::readFile(sandbox_.path("out/clip.mp4")), testkit::readFile(clip));
    EXPECT_EQ(run.document["source"], address);
}

// The failures a user meets most, with their documents and nothing left behind.
TEST(LocalCapabilityErrors, FailuresAreDocumentedAndLeaveNothing) {
    testkit::Sandbox sandbox;
    testkit::LoopbackServer server;
    server.on("GET", "/gone.mp4", testkit::Reply::text(404, "gone"));
    // This clip must really exist: the missing audio stream can only be reported once the file has
    // been opened.
    makeClip(sandbox, "media/silent.mp4", {.seconds = 1, .sound = false});
    // The cases naming a.mp4 never create it, so their expected messages also require that an
    // unsupported option is refused before the input is fetched.
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string code;
    } cases[] = {
        {{"editing", "trim-video", "--video-url", sandbox.path("media/missing.mp4")},
         "local 执行失败(trim-video/generated): exit status 1: ",
         "ExecutionFailed"},
        {{"editing", "extract-audio", "--video-url", sandbox.path("media/silent.mp4")},
         "local 执行失败(extract-audio/generated): extract-audio 需要输入视频包含音频流",
         "ExecutionFailed"},
        {{"editing", "trim-audio", "--audio-url", server.url("/gone.mp4")},
         "local 执行失败(trim-audio/generated): download failed: HTTP 404",
         "DownloadFailed"},
        {{"editing", "extract-audio", "--video-url", "a.mp4", "--format", "wav"},
         "local 执行失败(extract-audio/generated): format 仅支持 mp3 或 m4a",
         "UnsupportedValue"},
        {{"editing", "concat-video", "--video-urls", "a.mp4", "--transitions", "1182359"},
         "local 执行失败(concat-video/generated): transitions 当前不支持本地执行，请使用 cloud 模式",
         "LocalUnsupported"},
        {{"shared", "fetch-file", "--url", sandbox.path("nothing-here")},
         "local 执行失败(fetch-file/generated): 本地文件不可用: stat " + sandbox.path("nothing-here") +
             ": no such file or directory",
         "ExecutionFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args{"--local"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = kestrova(sandbox, args);
        EXPECT_EQ(run.result.status, 1);
        // Only the beginning is compared, since the first case's message goes on after "exit
        // status 1: ". A missing message becomes an empty string, which fails the match.
        EXPECT_THAT(std::string(stringMember(run.document["error"], "message").value_or("")), StartsWith(c.message));
        EXPECT_EQ(run.document["error"]["code"], c.code) << run.result.out;
        // The sandbox is shared by all cases, so this must hold after each one; a file left by one
        // case would also fail those after it.
        EXPECT_THAT(entriesOf(sandbox.path("out")), IsEmpty());
        EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
    }
}

}  // namespace
}  // namespace kestrova::e2e
