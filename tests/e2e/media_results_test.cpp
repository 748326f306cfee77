// Local results checked on the files themselves: joins of unlike inputs, cuts that hold nothing,
// odd picture sizes, the channels of a mix, where the MP4 index lies, and the refusals that the
// inputs let us foresee. Every clip is made here by the real ffmpeg and read back with ffprobe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova::e2e {
namespace {

using namespace kestrova::testkit;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class MediaResults : public MediaCallTest {
protected:
    std::string media(const std::string& name, const ClipSpec& spec) {
        return makeClip(sandbox_, "media/" + name, spec);
    }

    std::string messageOf(const Value& error) { return std::string(stringMember(error, "message").value_or("")); }
};

bool isBlack(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r < 30 && g < 30 && b < 30; }

// A phone clip (rotated, H.264) followed by a silent clip of another codec and size: the join
// takes the first picture as shown, fits the second into it with bars, and plays silence for it.
TEST_F(MediaResults, UnlikeVideosAreJoinedIntoTheFirstPictureAsShown) {
    media(
        "phone.mp4",
        {.seconds = 2, .width = 320, .height = 180, .videoCodec = "libx264", .pixelFormat = "yuv420p", .rotation = 90});
    media("mute.mkv", {.seconds = 1, .sound = false, .picture = "color=c=white", .rate = "30"});
    const Produced joined =
        produce(sandbox_, {"editing", "concat-video", "--video-urls", input("phone.mp4") + "," + input("mute.mkv")},
                "video_url");
    expectDuration(sandbox_, joined, 3, 0.12);
    const MediaFacts facts = probe(sandbox_, joined.path);
    EXPECT_THAT(facts.summaries(), ElementsAre("video h264 180x320", "audio aac"));
    EXPECT_EQ(facts.first("video")->rotation, 0);
    EXPECT_EQ(facts.first("video")->pixelFormat, "yuv420p");
    // Every frame of both parts at the first input's rate (2 s and 1 s at 25): none lost or repeated.
    EXPECT_EQ(runTool(sandbox_, "ffprobe",
                      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", joined.path}),
              "75\n");

    // The white 320x240 picture fills the width of the portrait frame, with black above and below.
    const Frame second = frameAt(sandbox_, joined.path, "2.5", 180, 320);
    EXPECT_EQ(countPixels(second, {0, 0, 180, 40}, isBlack), 180 * 40);
    EXPECT_EQ(countPixels(second, {0, 150, 180, 20},
                          [](auto r, auto g, auto b) { return r > 220 && g > 220 && b > 220; }),
              180 * 20);
    EXPECT_GT(meanLevel(sandbox_, joined.path, 0, 1.5), -40);
    EXPECT_LT(soundLevel(sandbox_, joined.path, 2.2, 0.7)->peak, -80);
}

TEST_F(MediaResults, UnlikeSoundsAreJoinedWholeInTheWidestLayout) {
    makeSound(sandbox_, "media/pluck.wav", {.seconds = 1.5, .channels = 2, .sampleRate = 48000, .codec = "pcm_s24le"});
    makeSound(sandbox_, "media/voice.mp3", {.seconds = 2, .channels = 1, .sampleRate = 22050});
    const Produced joined =
        produce(sandbox_, {"editing", "concat-audio", "--audio-urls", input("pluck.wav") + "," + input("voice.mp3")},
                "audio_url");
    expectDuration(sandbox_, joined, 3.5, 0.12);
    const MediaFacts facts = probe(sandbox_, joined.path);
    EXPECT_THAT(facts.summaries(), ElementsAre("audio aac"));
    EXPECT_EQ(facts.first("audio")->channels, 2);
    EXPECT_GT(meanLevel(sandbox_, joined.path, 2.5, 0.8), -40);  // the MP3 is there
}

TEST_F(MediaResults, ACutPastTheEndIsNoSuccessAndSaysWhy) {
    media("clip.mp4", {.seconds = 2});
    const Value error = failLocally(sandbox_, {"editing", "trim-video", "--video-url", input("clip.mp4"),
                                               "--start-time", "5", "--end-time", "8"});
    EXPECT_THAT(messageOf(error), HasSubstr("start_time 5 超出输入媒体时长 2 秒"));
}

// 4:2:0 H.264 needs even sizes: an odd picture gains one black column and row, nothing else.
TEST_F(MediaResults, OddPicturesAreMadeEvenByEveryReencodingPlan) {
    media("odd.mp4", {.seconds = 1, .width = 161, .height = 91, .videoCodec = "libx264", .pixelFormat = "yuv444p"});
    makeImage(sandbox_, "media/logo.png");
    const std::vector<std::vector<std::string>> calls = {
        {"editing", "flip-video", "--video-url", input("odd.mp4"), "--is-flip-horizontal=true"},
        {"editing", "adjust-video-speed", "--video-url", input("odd.mp4"), "--speed", "2"},
        {"editing", "add-image-to-video", "--video-url", input("odd.mp4"), "--sub-image-url", input("logo.png")},
        {"editing", "add-subtitle-to-video", "--video-url", input("odd.mp4"), "--subtitles",
         R"([{"subtitle_text": "Hi", "start_time": 0, "end_time": 1}])"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call[1]);
        const Produced made = produce(sandbox_, call, "video_url");
        const MediaFacts facts = probe(sandbox_, made.path);
        EXPECT_THAT(facts.summaries(), ElementsAre("video h264 162x92", "audio aac"));
        const Frame frame = frameAt(sandbox_, made.path, "0.2", 162, 92);
        EXPECT_GE(countPixels(frame, {161, 0, 1, 92}, isBlack), 92 * 3 / 4);  // the added column (chroma bleeds in)
        EXPECT_LT(countPixels(frame, {0, 0, 160, 90}, isBlack), 160 * 90 / 2);
    }
}

TEST_F(MediaResults, AMixKeepsStereoInEitherOrder) {
    makeSound(sandbox_, "media/stereo.wav", {.seconds = 1, .channels = 2});
    makeSound(sandbox_, "media/mono.mp3", {.seconds = 1, .channels = 1});
    for (const auto& order : {std::vector<std::string>{"stereo.wav", "mono.mp3"}, {"mono.mp3", "stereo.wav"}}) {
        SCOPED_TRACE(order.front());
        const Produced mixed =
            produce(sandbox_, {"editing", "mix-audio", "--audio-urls", input(order[0]) + "," + input(order[1])},
                    "audio_url");
        EXPECT_EQ(probe(sandbox_, mixed.path).first("audio")->channels, 2);
        std::filesystem::remove(mixed.path);
    }
}

// The index ("moov") comes before the media ("mdat"), copied or encoded.
TEST_F(MediaResults, MP4OutputsHaveTheirIndexFirst) {
    media("clip.mp4", {.seconds = 1, .videoCodec = "libx264"});
    for (const std::string capability : {"trim-video", "flip-video"}) {
        SCOPED_TRACE(capability);
        const Produced made = produce(sandbox_, {"editing", capability, "--video-url", input("clip.mp4")}, "video_url");
        const std::string bytes = readFile(made.path);
        ASSERT_NE(bytes.find("mdat"), std::string::npos);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    }
}

TEST_F(MediaResults, ForeseeableRefusalsHaveAShortMessageOfTheirOwn) {
    media("mute.mp4", {.seconds = 1, .sound = false});
    media("clip.mp4", {.seconds = 1});
    sandbox_.writeFile("media/empty.mp4", "");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"editing", "extract-audio", "--video-url", input("mute.mp4")}, "extract-audio 需要输入视频包含音频流"},
        {{"editing", "extract-audio", "--video-url", input("clip.mp4"), "--format", "m4a", "--output-path",
          sandbox_.path("out/x.mp3")},
         "--format m4a 仅支持 .m4a 输出文件，与 --output-path x.mp3 不符"},
        {{"video", "matte-greenscreen-video", "--video-url", input("clip.mp4"), "--format", "MOV", "--output-path",
          sandbox_.path("out/x.mp4")},
         "--format MOV 仅支持 .mov 输出文件，与 --output-path x.mp4 不符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        EXPECT_THAT(messageOf(failLocally(sandbox_, c.args)), HasSubstr(c.message));
    }

    // An input without the stream a plan works on is named, before ffmpeg runs.
    EXPECT_THAT(messageOf(failLocally(sandbox_, {"editing", "mux-audio-video", "--video-url", input("clip.mp4"),
                                                 "--audio-url", input("mute.mp4")})),
                HasSubstr("mux-audio-video 的输入 " + input("mute.mp4") + " 不含音频流"));

    // ffmpeg's own failure keeps what it said went wrong, not its listing of the inputs.
    sandbox_.writeFile("media/noise.srt", std::string(4096, '\x7f'));
    const std::string burned =
        messageOf(failLocally(sandbox_, {"editing", "add-subtitle-to-video", "--video-url", input("clip.mp4"),
                                         "--subtitle-url", input("noise.srt")}));
    EXPECT_THAT(burned, HasSubstr("exit status 1"));
    EXPECT_THAT(burned, Not(HasSubstr("Input #0")));
    EXPECT_THAT(burned, Not(HasSubstr("Stream #")));

    // An input ffprobe cannot read is reported as such, not as a video without sound.
    for (const std::string capability : {"fade-video-audio", "adjust-video-volume"}) {
        SCOPED_TRACE(capability);
        const std::string message =
            messageOf(failLocally(sandbox_, {"editing", capability, "--video-url", input("empty.mp4")}));
        EXPECT_THAT(message, Not(HasSubstr("需要输入视频包含音频流")));
        EXPECT_THAT(message, HasSubstr("empty.mp4"));
    }
}

}  // namespace
}  // namespace kestrova::e2e
