// The eight filter capabilities run through the binary on media the test makes with the real
// ffmpeg, by local path (and once by address on a loopback file server: every input passes the same
// fetch). What they produce is read back with ffprobe, its sound measured with volumedetect and its
// frames looked at by region.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::alphaFrameAt;
using testkit::ClipSpec;
using testkit::CliRun;
using testkit::countPixels;
using testkit::entriesOf;
using testkit::expectDuration;
using testkit::frameAt;
using testkit::Inputs;
using testkit::isRed;
using testkit::kestrova;
using testkit::kestrovaWithFileSizeLimit;
using testkit::leftoverCallFolders;
using testkit::makeClip;
using testkit::makeImage;
using testkit::makeSound;
using testkit::meanLevel;
using testkit::probe;
using testkit::produce;
using testkit::Produced;
using testkit::Region;
using testkit::serveFolder;
using testkit::soundLevel;
using testkit::SoundLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A fade lowers the sound at its end by more than this, measured over its first or last quarter
// second against the middle.
constexpr double kFadeDrop = 6;

// A red block in the top-left quarter of a black picture: the quarter it ends up in shows the flip.
const ClipSpec kMarkedClip{.seconds = 1,
                           .picture = "color=c=black",
                           .drawn = "drawbox=x=0:y=0:w=160:h=120:color=red:t=fill"};
// Pure green around a red block: what the key removes and what it keeps.
const ClipSpec kGreenScreen{.seconds = 1,
                            .picture = "color=c=0x00ff00",
                            .drawn = "drawbox=x=120:y=80:w=80:h=80:color=red:t=fill"};

// The sound of a file of `seconds` rises from its start and falls to its end.
void expectFadedAtBothEnds(const testkit::Sandbox& sandbox, const std::string& path, double seconds) {
    const double middle = meanLevel(sandbox, path, seconds / 2 - 0.25, 0.5);
    EXPECT_LT(meanLevel(sandbox, path, 0, 0.25), middle - kFadeDrop);
    EXPECT_LT(meanLevel(sandbox, path, seconds - 0.3, 0.25), middle - kFadeDrop);
}

class FilterCapabilities : public testkit::MediaCallTest {};

TEST_F(FilterCapabilities, FadeVideoAudioFadesTheSoundAndCopiesThePicture) {
    makeClip(sandbox_, "media/clip.mp4", {.seconds = 3});
    const Produced faded =
        produce(sandbox_, {"editing", "fade-video-audio", "--video-url", input("clip.mp4")}, "video_url");
    EXPECT_EQ(fs::path(faded.path).filename(), "clip_fade-video-audio.mp4");
    expectDuration(sandbox_, faded, 3);
    EXPECT_THAT(probe(sandbox_, faded.path).summaries(), ElementsAre("video mpeg4 320x240", "audio aac"));
    EXPECT_EQ(faded.document["resolution"], "240p");
    expectFadedAtBothEnds(sandbox_, faded.path, 3);
}

TEST_F(FilterCapabilities, AdjustVideoVolumeScalesTheSoundOrSilencesIt) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 2});
    const double before = meanLevel(sandbox_, clip);

    const Produced louder =
        produce(sandbox_, {"editing", "adjust-video-volume", "--video-url", input("clip.mp4"), "--volume", "2"},
                "video_url");
    EXPECT_EQ(fs::path(louder.path).filename(), "clip_adjust-video-volume.mp4");
    expectDuration(sandbox_, louder, 2);
    EXPECT_THAT(probe(sandbox_, louder.path).summaries(), ElementsAre("video mpeg4 320x240", "audio aac"));
    // Twice the amplitude is 6 dB more.
    EXPECT_NEAR(meanLevel(sandbox_, louder.path), before + 6.02, 1);

    const Produced muted =
        produce(sandbox_, {"editing", "adjust-video-volume", "--video-url", input("clip.mp4"), "--volume", "0"},
                "video_url");
    EXPECT_THAT(probe(sandbox_, muted.path).summaries(), ElementsAre("video mpeg4 320x240", "audio aac"));
    EXPECT_LE(soundLevel(sandbox_, muted.path).value_or(SoundLevel{}).peak, -90);
}

TEST_F(FilterCapabilities, FadeAudioFadesIntoAnMp3) {
    makeSound(sandbox_, "media/tone.wav", {.seconds = 3});
    const Produced faded = produce(sandbox_, {"editing", "fade-audio", "--audio-url", input("tone.wav")}, "audio_url");
    EXPECT_EQ(fs::path(faded.path).filename(), "tone_fade-audio.mp3");
    expectDuration(sandbox_, faded, 3);
    EXPECT_THAT(probe(sandbox_, faded.path).summaries(), ElementsAre("audio mp3"));
    EXPECT_FALSE(faded.document.contains("resolution"));
    expectFadedAtBothEnds(sandbox_, faded.path, 3);
}

TEST_F(FilterCapabilities, AdjustAudioSpeedChangesTheLengthBeyondWhatOneAtempoTakes) {
    const struct {
        std::string speed;
        double seconds;
        double expected;
    } cases[] = {{"3", 3, 1}, {"0.25", 0.5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const std::string name = "tone-" + c.speed + ".wav";
        makeSound(sandbox_, "media/" + name, {.seconds = c.seconds});
        const Produced sped =
            produce(sandbox_, {"editing", "adjust-audio-speed", "--audio-url", input(name), "--speed", c.speed},
                    "audio_url");
        EXPECT_EQ(fs::path(sped.path).filename(), "tone-" + c.speed + "_adjust-audio-speed.m4a");
        expectDuration(sandbox_, sped, c.expected);
        EXPECT_THAT(probe(sandbox_, sped.path).summaries(), ElementsAre("audio aac"));
    }
}

// The inputs are addresses here: fetched into the call's folder, named after their last segment.
TEST_F(FilterCapabilities, MixAudioOfRemoteInputsLastsAsLongAsTheLongestInput) {
    makeSound(sandbox_, "media/short.mp3", {.seconds = 1});
    makeSound(sandbox_, "media/long.wav", {.seconds = 2});
    const Produced mixed = produce(sandbox_,
                                   {"editing", "mix-audio", "--audio-urls", input("short.mp3", Inputs::Remote),
                                    "--audio-urls", input("long.wav", Inputs::Remote)},
                                   "audio_url");
    EXPECT_EQ(fs::path(mixed.path).filename(), "short_mix-audio.mp3");
    expectDuration(sandbox_, mixed, 2);
    EXPECT_THAT(probe(sandbox_, mixed.path).summaries(), ElementsAre("audio mp3"));
    // After the short input ends the long one still sounds.
    EXPECT_GT(meanLevel(sandbox_, mixed.path, 1.3, 0.5), -40);

    const Produced alone =
        produce(sandbox_, {"editing", "mix-audio", "--audio-urls", input("long.wav", Inputs::Remote)}, "audio_url");
    EXPECT_EQ(fs::path(alone.path).filename(), "long_mix-audio.mp3");
    expectDuration(sandbox_, alone, 2);
}

TEST_F(FilterCapabilities, FlipVideoMovesTheMarkToTheMirroredQuarter) {
    makeClip(sandbox_, "media/marked.mp4", kMarkedClip);
    const Region topLeft{0, 0, 160, 120}, topRight{160, 0, 160, 120}, bottomLeft{0, 120, 160, 120},
        bottomRight{160, 120, 160, 120};
    const struct {
        std::vector<std::string> flags;
        Region marked;
    } cases[] = {
        {{}, topLeft},
        {{"--is-flip-horizontal"}, topRight},
        {{"--is-flip-vertical"}, bottomLeft},
        {{"--is-flip-vertical", "--is-flip-horizontal=true"}, bottomRight},
    };
    constexpr int kQuarter = 160 * 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        std::vector<std::string> args{"editing", "flip-video", "--video-url", input("marked.mp4")};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const Produced flipped = produce(sandbox_, args, "video_url");
        expectDuration(sandbox_, flipped, 1);
        EXPECT_THAT(probe(sandbox_, flipped.path).summaries(), ElementsAre("video h264 320x240", "audio aac"));
        EXPECT_EQ(flipped.document["resolution"], "240p");
        const testkit::Frame frame = frameAt(sandbox_, flipped.path, "0.5");
        for (const auto& quarter : {topLeft, topRight, bottomLeft, bottomRight}) {
            const int red = countPixels(frame, quarter, isRed);
            if (quarter.x == c.marked.x && quarter.y == c.marked.y) {
                EXPECT_GT(red, kQuarter * 9 / 10) << quarter.x << "," << quarter.y;
            } else {
                EXPECT_LT(red, kQuarter / 50) << quarter.x << "," << quarter.y;
            }
        }
    }
}

TEST_F(FilterCapabilities, AdjustVideoSpeedRetimesPictureAndSound) {
    makeClip(sandbox_, "media/clip.mp4", {.seconds = 2});
    makeClip(sandbox_, "media/silent.mp4", {.seconds = 1, .sound = false});
    // The re-timed picture keeps its 25 frames per second and may end a frame or two late.
    constexpr double kRetimed = 0.12;

    const Produced faster =
        produce(sandbox_, {"editing", "adjust-video-speed", "--video-url", input("clip.mp4"), "--speed", "2"},
                "video_url");
    EXPECT_EQ(fs::path(faster.path).filename(), "clip_adjust-video-speed.mp4");
    expectDuration(sandbox_, faster, 1, kRetimed);
    EXPECT_THAT(probe(sandbox_, faster.path).summaries(), ElementsAre("video h264 320x240", "audio aac"));
    EXPECT_EQ(faster.document["resolution"], "240p");

    const Produced slower =
        produce(sandbox_, {"editing", "adjust-video-speed", "--video-url", input("silent.mp4"), "--speed", "0.5"},
                "video_url");
    expectDuration(sandbox_, slower, 2, kRetimed);
    EXPECT_THAT(probe(sandbox_, slower.path).summaries(), ElementsAre("video h264 320x240"));
}

TEST_F(FilterCapabilities, MatteGreenscreenKeysOutPureGreenIntoProRes4444) {
    makeClip(sandbox_, "media/screen.mp4", kGreenScreen);
    const Produced matte =
        produce(sandbox_, {"video", "matte-greenscreen-video", "--video-url", input("screen.mp4"), "--format", "mov"},
                "video_url");
    EXPECT_EQ(fs::path(matte.path).filename(), "screen_matte-greenscreen-video.mov");
    expectDuration(sandbox_, matte, 1);
    // The handler's own result: no resolution, and the sound is dropped.
    EXPECT_EQ(matte.document.size(), 2u) << matte.document.dump();
    EXPECT_THAT(probe(sandbox_, matte.path).summaries(), ElementsAre("video prores 320x240"));
    const auto picture = probe(sandbox_, matte.path).first("video").value_or(testkit::StreamFacts{});
    EXPECT_EQ(picture.profile, "4444");
    EXPECT_THAT(picture.pixelFormat, StartsWith("yuva444p"));

    const testkit::Frame alpha = alphaFrameAt(sandbox_, matte.path, "0.5");
    const auto transparent = [](std::uint8_t a, std::uint8_t, std::uint8_t) { return a < 16; };
    const auto opaque = [](std::uint8_t a, std::uint8_t, std::uint8_t) { return a > 240; };
    const Region green{0, 0, 320, 60}, block{130, 90, 60, 60};
    EXPECT_EQ(countPixels(alpha, green, transparent), 320 * 60);
    EXPECT_EQ(countPixels(alpha, block, opaque), 60 * 60);

    // Without --format a local call writes MOV (the catalog's WEBM is the cloud's default).
    const Produced unformatted =
        produce(sandbox_, {"video", "matte-greenscreen-video", "--video-url", input("screen.mp4")}, "video_url");
    EXPECT_EQ(fs::path(unformatted.path).extension(), ".mov");
    EXPECT_THAT(probe(sandbox_, unformatted.path).summaries(), ElementsAre("video prores 320x240"));
}

// A fade-out asked to last longer than the sound spans all of it, so the sound still ends in
// silence instead of stopping halfway down.
TEST(FilterCalls, AFadeOutLongerThanTheSoundEndsItSilent) {
    testkit::Sandbox sandbox;
    const std::string tone = makeSound(sandbox, "media/tone.wav", {.seconds = 2});
    const Produced faded =
        produce(sandbox,
                {"editing", "fade-audio", "--audio-url", tone, "--fade-in-duration", "0", "--fade-out-duration", "5"},
                "audio_url");
    expectDuration(sandbox, faded, 2);
    const double start = meanLevel(sandbox, faded.path, 0, 0.2);
    EXPECT_NEAR(start, meanLevel(sandbox, tone, 0, 0.2), 1.5);
    EXPECT_LT(meanLevel(sandbox, faded.path, 1.75, 0.2), start - 20);
}

// The failures of the filter plans, each in its document with exit status 1, with nothing left in
// out/ or in the temporary folder.
TEST(FilterCallErrors, FailuresAreDocumentedAndLeaveNothing) {
    testkit::Sandbox sandbox;
    testkit::LoopbackServer server;
    serveFolder(server, sandbox.path("media"));
    const std::string clip = makeClip(sandbox, "media/clip.mp4", {.seconds = 1});
    const std::string silent = makeClip(sandbox, "media/silent.mp4", {.seconds = 1, .sound = false});
    const std::string tone = makeSound(sandbox, "media/tone.mp3", {.seconds = 1});
    const std::string still = makeImage(sandbox, "media/still.png");
    std::string tooMany = server.url("/files/tone.mp3");
    for (int k = 1; k <= 100; ++k) tooMany += "," + server.url("/files/tone.mp3");
    const std::string matteLocally =
        "matte-greenscreen-video 本地模式仅支持 --format MOV；WEBM 透明输出请使用 cloud 模式";
    const struct {
        std::vector<std::string> args;
        std::string message;  // after "local 执行失败(<command>/generated): "; a prefix when it ends in ": "
        std::string code;
    } cases[] = {
        // The sound is looked for before the fades are read.
        {{"editing", "fade-video-audio", "--video-url", silent, "--fade-in-duration=-1"},
         "fade-video-audio 需要输入视频包含音频流",
         "ExecutionFailed"},
        {{"editing", "adjust-video-volume", "--video-url", silent},
         "adjust-video-volume 需要输入视频包含音频流",
         "ExecutionFailed"},
        {{"editing", "fade-video-audio", "--video-url", clip, "--fade-out-duration=-0.5"},
         "fade_out_duration 必须大于等于 0",
         "ParamOutOfRange"},
        {{"editing", "fade-audio", "--audio-url", tone, "--fade-in-duration=-1"},
         "fade_in_duration 必须大于等于 0",
         "ParamOutOfRange"},
        {{"editing", "fade-audio", "--audio-url", tone, "--fade-in-duration", "nan"},
         "fade_in_duration 必须是数字",
         "InvalidParamType"},
        {{"editing", "fade-audio", "--audio-url", still}, "无法读取输入媒体时长", "ExecutionFailed"},
        {{"editing", "adjust-video-volume", "--video-url", clip, "--volume", "4.01"},
         "volume 取值范围为 0 到 4",
         "ParamOutOfRange"},
        {{"editing", "adjust-audio-speed", "--audio-url", tone, "--speed", "0.09"},
         "speed 取值范围为 0.1 到 4",
         "ParamOutOfRange"},
        {{"editing", "adjust-video-speed", "--video-url", clip, "--speed", "4.5"},
         "speed 取值范围为 0.1 到 4",
         "ParamOutOfRange"},
        {{"video", "matte-greenscreen-video", "--video-url", clip, "--format", "WEBM"},
         matteLocally,
         "UnsupportedValue"},
        // ffmpeg fails after the output was claimed: the claimed file goes too.
        {{"video", "matte-greenscreen-video", "--video-url", tone, "--format", "MOV"},
         "exit status 1: ",
         "ExecutionFailed"},
        {{"editing", "mix-audio", "--audio-urls", tone + "," + silent},
         "mix-audio 的输入 " + silent + " 不含音频流",
         "ExecutionFailed"},
        {{"editing", "mix-audio", "--audio-urls", server.url("/files/tone.mp3") + "," + server.url("/files/gone.mp3")},
         "download failed: HTTP 404",
         "DownloadFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        std::vector<std::string> args{"--local"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = kestrova(sandbox, args);
        EXPECT_EQ(run.result.status, 1);
        const std::string message(stringMember(run.document["error"], "message").value_or(""));
        const std::string expected = "local 执行失败(" + c.args[1] + "/generated): " + c.message;
        if (c.message.ends_with(": ")) {
            EXPECT_THAT(message, StartsWith(expected));
        } else {
            EXPECT_EQ(message, expected);
        }
        EXPECT_EQ(run.document["error"]["code"], c.code) << run.result.out;
        EXPECT_THAT(entriesOf(sandbox.path("out")), IsEmpty());
        EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
    }

    // 101 inputs are refused before any of them is fetched.
    const std::size_t fetched = server.requests().size();
    const CliRun crowded = kestrova(sandbox, {"--local", "editing", "mix-audio", "--audio-urls", tooMany});
    EXPECT_EQ(crowded.result.status, 1);
    EXPECT_EQ(crowded.document["error"]["message"],
              "local 执行失败(mix-audio/generated): audio_urls 最多支持 100 个元素");
    EXPECT_EQ(server.requests().size(), fetched);
    EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
}

// The matte handler runs ffmpeg itself; when that run dies halfway through writing the .mov (here
// at the file size limit), the partial file is removed, whether named by the call or by
// --output-path.
TEST(FilterCallErrors, AMatteRunThatDiesWhileWritingLeavesNoPartialMov) {
    testkit::Sandbox sandbox;
    const std::string clip = makeClip(sandbox, "media/clip.mp4", {.seconds = 2});
    constexpr int kBlocks = 64;  // far below two seconds of ProRes 4444, above what the program writes itself
    const std::vector<std::vector<std::string>> calls = {
        {"--local", "video", "matte-greenscreen-video", "--video-url", clip, "--format", "MOV"},
        {"--local", "video", "matte-greenscreen-video", "--video-url", clip, "--format", "MOV", "--output-path",
         sandbox.path("out/keyed.mov")},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.back());
        const CliRun run = kestrovaWithFileSizeLimit(sandbox, kBlocks, call);
        EXPECT_EQ(run.result.status, 1) << run.result.out << run.result.err;
        const std::string message(stringMember(run.document["error"], "message").value_or(""));
        EXPECT_THAT(message, StartsWith("local 执行失败(matte-greenscreen-video/generated): "));
        // ffmpeg was ended while writing the output; its listing of the streams is left out.
        EXPECT_THAT(message, HasSubstr("file size limit exceeded"));
        EXPECT_THAT(message, ::testing::Not(HasSubstr("Output #0")));
        EXPECT_EQ(run.document["error"]["code"], "ExecutionFailed");
        EXPECT_THAT(entriesOf(sandbox.path("out")), IsEmpty());
        EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
    }
}

}  // namespace
}  // namespace kestrova::e2e
