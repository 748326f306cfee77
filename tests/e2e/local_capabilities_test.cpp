// The seven local capabilities of cutting, joining and fetching, run through the binary on media
// the test makes with the real ffmpeg, each with local paths and with addresses of a loopback file
// server; what they produce is read back with ffprobe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/local_fixture.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class LocalCapabilities : public InputsTest {};

TEST_P(LocalCapabilities, TrimVideoCopiesTheCut) {
    makeClip(sandbox_, "media/clip.mp4", 4);
    const Produced cut = produce(
        sandbox_, {"editing", "trim-video", "--video-url", input("clip.mp4"), "--start-time", "1", "--end-time", "3"},
        "video_url");
    EXPECT_EQ(fs::path(cut.path).filename(), "clip_trim-video.mp4");
    expectDuration(sandbox_, cut, 2);
    EXPECT_THAT(probeFile(sandbox_, cut.path).streams, ElementsAre("video mpeg4 320x240", "audio aac"));
    EXPECT_EQ(cut.document["resolution"], "240p");
}

TEST_P(LocalCapabilities, TrimAudioReencodesTheCut) {
    makeSound(sandbox_, "media/tone.mp3", 5);
    const Produced cut = produce(
        sandbox_, {"editing", "trim-audio", "--audio-url", input("tone.mp3"), "--start-time", "0.5", "--end-time", "2"},
        "audio_url");
    EXPECT_EQ(fs::path(cut.path).filename(), "tone_trim-audio.m4a");
    expectDuration(sandbox_, cut, 1.5);
    EXPECT_THAT(probeFile(sandbox_, cut.path).streams, ElementsAre("audio aac"));
    EXPECT_FALSE(cut.document.contains("resolution"));
}

TEST_P(LocalCapabilities, ConcatVideoJoinsInOrder) {
    makeClip(sandbox_, "media/intro.mp4", 1);
    makeClip(sandbox_, "media/main.mp4", 2);
    const Produced joined = produce(
        sandbox_, {"editing", "concat-video", "--video-urls", input("intro.mp4") + "," + input("main.mp4")}, "video_url");
    EXPECT_EQ(fs::path(joined.path).filename(), "intro_concat-video.mp4");
    expectDuration(sandbox_, joined, 3);
    EXPECT_THAT(probeFile(sandbox_, joined.path).streams, ElementsAre("video mpeg4 320x240", "audio aac"));
}

TEST_P(LocalCapabilities, ConcatAudioJoinsAndReencodes) {
    makeSound(sandbox_, "media/a.mp3", 1);
    makeSound(sandbox_, "media/b.mp3", 1.5);
    const Produced joined = produce(
        sandbox_, {"editing", "concat-audio", "--audio-urls", input("a.mp3"), "--audio-urls", input("b.mp3")},
        "audio_url");
    expectDuration(sandbox_, joined, 2.5);
    EXPECT_THAT(probeFile(sandbox_, joined.path).streams, ElementsAre("audio aac"));
}

TEST_P(LocalCapabilities, MuxReplacesTheSoundAndEndsWithTheShorterStream) {
    makeClip(sandbox_, "media/silent.mp4", 4, false);
    makeSound(sandbox_, "media/voice.wav", 2);
    const Produced muxed = produce(
        sandbox_, {"editing", "mux-audio-video", "--video-url", input("silent.mp4"), "--audio-url", input("voice.wav")},
        "video_url");
    EXPECT_EQ(fs::path(muxed.path).filename(), "silent_mux-audio-video.mp4");
    expectDuration(sandbox_, muxed, 2);
    EXPECT_THAT(probeFile(sandbox_, muxed.path).streams, ElementsAre("video mpeg4 320x240", "audio aac"));
}

TEST_P(LocalCapabilities, ExtractAudioInEitherFormat) {
    makeClip(sandbox_, "media/talk.mp4", 2);
    const Produced mp3 =
        produce(sandbox_, {"editing", "extract-audio", "--video-url", input("talk.mp4"), "--format", "MP3"}, "audio_url");
    EXPECT_EQ(fs::path(mp3.path).filename(), "talk_extract-audio.mp3");
    EXPECT_THAT(probeFile(sandbox_, mp3.path).streams, ElementsAre("audio mp3"));
    expectDuration(sandbox_, mp3, 2);

    const Produced m4a = produce(sandbox_, {"editing", "extract-audio", "--video-url", input("talk.mp4")}, "audio_url");
    EXPECT_EQ(fs::path(m4a.path).filename(), "talk_extract-audio.m4a");
    EXPECT_THAT(probeFile(sandbox_, m4a.path).streams, ElementsAre("audio aac"));
}

TEST_P(LocalCapabilities, FetchFileSavesOrConfirms) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", 1);
    const CliRun run = kestrova(sandbox_, {"shared", "fetch-file", "--url", input("clip.mp4")});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    if (GetParam() == Inputs::Remote) {
        EXPECT_EQ(run.document["sourceType"], "remote");
        EXPECT_EQ(run.document["localPath"], sandbox_.path("out/clip.mp4"));
        EXPECT_EQ(testkit::readFile(sandbox_.path("out/clip.mp4")), testkit::readFile(clip));
    } else {
        EXPECT_EQ(run.document["sourceType"], "local");
        EXPECT_EQ(run.document["localPath"], clip);
        EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
    }
    EXPECT_EQ(run.document["source"], input("clip.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, LocalCapabilities, ::testing::Values(Inputs::Local, Inputs::Remote), inputsName);

// The failures a user meets most, with their documents and nothing left behind.
TEST(LocalCapabilityErrors, FailuresAreDocumentedAndLeaveNothing) {
    testkit::Sandbox sandbox;
    testkit::LoopbackServer server;
    server.on("GET", "/gone.mp4", testkit::Reply::text(404, "gone"));
    makeClip(sandbox, "media/silent.mp4", 1, false);
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string code;
    } cases[] = {
        {{"editing", "trim-video", "--video-url", sandbox.path("media/missing.mp4")},
         "local 执行失败(trim-video/generated): exit status 1: ", "ExecutionFailed"},
        {{"editing", "extract-audio", "--video-url", sandbox.path("media/silent.mp4")},
         "local 执行失败(extract-audio/generated): exit status 1: ", "ExecutionFailed"},
        {{"editing", "trim-audio", "--audio-url", server.url("/gone.mp4")},
         "local 执行失败(trim-audio/generated): download failed: HTTP 404", "DownloadFailed"},
        {{"editing", "extract-audio", "--video-url", "a.mp4", "--format", "wav"},
         "local 执行失败(extract-audio/generated): format 仅支持 mp3 或 m4a", "UnsupportedValue"},
        {{"editing", "concat-video", "--video-urls", "a.mp4", "--transitions", "1182359"},
         "local 执行失败(concat-video/generated): transitions 当前不支持本地执行，请使用 cloud 模式", "LocalUnsupported"},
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
        EXPECT_THAT(std::string(stringMember(run.document["error"], "message").value_or("")), StartsWith(c.message));
        EXPECT_EQ(run.document["error"]["code"], c.code) << run.result.out;
        EXPECT_THAT(entriesOf(sandbox.path("out")), IsEmpty());
        EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
    }
}

}  // namespace
}  // namespace kestrova::e2e
