// Local results checked on the files themselves: joins of unlike inputs and of inputs that only
// look alike, the shape each part is shown with, cuts that hold nothing, odd picture sizes, the
// channels of a mix, where the MP4 index lies, outputs named with another extension, and the
// refusals that the inputs let us foresee. Every clip is made here by the real ffmpeg and read back
// with ffprobe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"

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

    // media/<to>, the streams of media/<from> copied with ffmpeg's `options` on the way.
    void remux(const std::string& from, const std::string& to, const std::vector<std::string>& options) {
        std::vector<std::string> args{"-v", "error", "-y", "-i", sandbox_.path("media/" + from)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(sandbox_.path("media/" + to));
        runTool(sandbox_, "ffmpeg", args);
    }

    // The join of media/<first> and media/<second> (2 s each) by `capability`: a success that
    // decodes to its end and lasts 4 s.
    Produced joinedWhole(const std::string& capability, const std::string& first, const std::string& second) {
        const bool video = capability == "concat-video";
        const Produced joined = produce(sandbox_,
                                        {"editing", capability, video ? "--video-urls" : "--audio-urls",
                                         input(first) + "," + input(second)},
                                        video ? "video_url" : "audio_url");
        expectDuration(sandbox_, joined, 4, 0.1);
        EXPECT_EQ(decodeErrors(sandbox_, joined.path), "");
        return joined;
    }

    // The share of `region` of the frame at `seconds` (of a `width` x `height` picture) that passes `test`.
    template <class Test>
    double shareOf(const std::string& path, const std::string& seconds, int width, int height, const Region& region,
                   Test test) {
        const Frame frame = frameAt(sandbox_, path, seconds, width, height);
        return static_cast<double>(countPixels(frame, region, test)) / (region.width * region.height);
    }
};

bool isBlack(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r < 30 && g < 30 && b < 30; }

// A red and a blue clip of 2 s in H.264 and AAC, each second of the join shows which part it is.
const ClipSpec kRedClip{
    .seconds = 2, .picture = "color=c=red", .rate = "30", .videoCodec = "libx264", .pixelFormat = "yuv420p"};

// Inputs whose codecs agree but whose container, time base, frame rate or stream order do not: the
// concat demuxer would take the first input's for both (23 s, 2 s or 177 s for 4 s of input, or
// decoding errors). Each join decodes to its end, lasts as long as its parts, and shows the second
// part where it belongs.
TEST_F(MediaResults, JoinsOfInputsThatOnlyLookAlikeAreWhole) {
    ClipSpec blue = kRedClip;
    blue.picture = "color=c=blue";
    media("red.mp4", kRedClip);
    media("blue.mp4", blue);
    remux("blue.mp4", "blue-90k.mp4", {"-c", "copy", "-video_track_timescale", "90000"});
    remux("blue.mp4", "blue.mkv", {"-c", "copy"});
    remux("blue.mp4", "blue-sound-first.mp4", {"-map", "0:a", "-map", "0:v", "-c", "copy"});
    blue.rate = "25";
    media("blue-25.mp4", blue);
    remux("red.mp4", "red.mkv", {"-c", "copy"});
    for (const auto& [first, second] :
         std::vector<std::pair<std::string, std::string>>{{"red.mp4", "blue-90k.mp4"},
                                                          {"red.mp4", "blue.mkv"},
                                                          {"red.mkv", "blue.mp4"},
                                                          {"red.mp4", "blue-25.mp4"},
                                                          {"red.mp4", "blue-sound-first.mp4"}}) {
        SCOPED_TRACE(first + " + " + second);
        const Produced joined = joinedWhole("concat-video", first, second);
        const MediaFacts facts = probe(sandbox_, joined.path);
        EXPECT_NEAR(facts.first("video")->duration, 4, 0.1);
        EXPECT_NEAR(facts.first("audio")->duration, 4, 0.1);
        const Region middle{100, 80, 120, 80};
        EXPECT_GT(shareOf(joined.path, "1", 320, 240, middle, isRed), 0.95);
        EXPECT_GT(shareOf(joined.path, "3", 320, 240, middle, isBlue), 0.95);
        std::filesystem::remove(joined.path);
    }

    makeSound(sandbox_, "media/tone.mp3", {.seconds = 2});
    makeSound(sandbox_, "media/tone.m4a", {.seconds = 2});
    remux("tone.mp3", "tone.mka", {"-c", "copy"});
    remux("tone.m4a", "tone.aac", {"-c", "copy"});
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {"tone.mka", "tone.mp3"}, {"tone.m4a", "tone.aac"}, {"tone.mp3", "tone.mka"}}) {
        SCOPED_TRACE(first + " + " + second);
        const Produced joined = joinedWhole("concat-audio", first, second);
        EXPECT_GT(meanLevel(sandbox_, joined.path, 2.5, 1), -40);
        std::filesystem::remove(joined.path);
    }
}

// The length checks hold on the kinds of media users bring: a turned phone clip with a key frame
// only at its start, a clip of varying rate, an odd 4:4:4 picture, a silent one, 10-bit HEVC,
// WebM, and sound as 24-bit WAV, mono MP3 at 22.05 kHz and Opus. Every call is a success of the
// length it should have.
TEST_F(MediaResults, LengthChecksHoldOnEveryKindOfMedia) {
    const std::vector<std::pair<std::string, ClipSpec>> videos = {
        {"phone.mp4",
         {.seconds = 3,
          .width = 320,
          .height = 180,
          .rate = "30",
          .videoCodec = "libx264",
          .pixelFormat = "yuv420p",
          .rotation = 90,
          .channels = 2,
          .sampleRate = 48000}},
        {"vfr.mp4",
         {.seconds = 3, .rate = "30", .videoCodec = "libx264", .pixelFormat = "yuv420p", .variableRate = true}},
        {"odd.mp4", {.seconds = 3, .width = 161, .height = 91, .videoCodec = "libx264", .pixelFormat = "yuv444p"}},
        {"silent.mp4", {.seconds = 3, .sound = false}},
        {"hevc.mp4", {.seconds = 3, .rate = "24", .videoCodec = "libx265", .pixelFormat = "yuv420p10le"}},
        {"clip.webm", {.seconds = 3, .videoCodec = "libvpx-vp9", .audioCodec = "libopus", .sampleRate = 48000}},
    };
    for (const auto& [name, spec] : videos) {
        SCOPED_TRACE(name);
        media(name, spec);
        const Produced cut =
            produce(sandbox_,
                    {"editing", "trim-video", "--video-url", input(name), "--start-time", "0.5", "--end-time", "2"},
                    "video_url");
        EXPECT_GE(probe(sandbox_, cut.path).duration, 1.4);
        EXPECT_LE(probe(sandbox_, cut.path).duration, 2.1);  // from the key frame before the start
        expectDuration(sandbox_,
                       produce(sandbox_, {"editing", "adjust-video-speed", "--video-url", input(name), "--speed", "2"},
                               "video_url"),
                       1.5, 0.1);
        expectDuration(sandbox_, produce(sandbox_, {"editing", "flip-video", "--video-url", input(name)}, "video_url"),
                       3, 0.1);
        expectDuration(sandbox_,
                       produce(sandbox_, {"editing", "concat-video", "--video-urls", input(name) + "," + input(name)},
                               "video_url"),
                       6, 0.1);
    }
    const std::vector<std::pair<std::string, SoundSpec>> sounds = {
        {"deep.wav", {.seconds = 3, .channels = 2, .sampleRate = 48000, .codec = "pcm_s24le"}},
        {"mono.mp3", {.seconds = 3, .sampleRate = 22050}},
        {"tone.opus", {.seconds = 3, .sampleRate = 48000, .codec = "libopus"}},
    };
    for (const auto& [name, spec] : sounds) {
        SCOPED_TRACE(name);
        makeSound(sandbox_, "media/" + name, spec);
        expectDuration(sandbox_,
                       produce(sandbox_,
                               {"editing", "trim-audio", "--audio-url", input(name), "--start-time", "0.5",
                                "--end-time", "2"},
                               "audio_url"),
                       1.5, 0.1);
        expectDuration(sandbox_,
                       produce(sandbox_,
                               {"editing", "adjust-audio-speed", "--audio-url", input(name), "--speed", "0.5"},
                               "audio_url"),
                       6, 0.15);
        // An MP3 states a little more than it decodes to, and the demuxer places the next part by that.
        expectDuration(sandbox_,
                       produce(sandbox_, {"editing", "concat-audio", "--audio-urls", input(name) + "," + input(name)},
                               "audio_url"),
                       6, 0.12);
    }
}

// A join through the concat demuxer that does not last as long as its inputs (cut short here by an
// ffmpeg wrapper that reads one second of that run's input) is joined again, through the filter.
TEST_F(MediaResults, AJoinThatComesOutShortIsJoinedAgainThroughTheFilter) {
    media("a.mp4", kRedClip);
    media("b.mp4", kRedClip);
    const auto ffmpeg = findInPath("ffmpeg", processEnvironment().get("PATH"));
    ASSERT_TRUE(ffmpeg);
    sandbox_.writeFile("bin/ffmpeg",
                       "#!/bin/sh\nif [ \"$1\" = -y ]; then echo \"$*\" >> '" + sandbox_.path("runs.log") +
                           "'; fi\ncase \" $* \" in *\" concat \"*) exec '" + *ffmpeg + "' -t 1 \"$@\";; esac\nexec '" +
                           *ffmpeg + "' \"$@\"\n",
                       0755);
    const CliRun run =
        kestrova(sandbox_,
                 {"--local", "editing", "concat-video", "--video-urls", input("a.mp4") + "," + input("b.mp4")},
                 {{"PATH", sandbox_.path("bin") + ":" + std::string(processEnvironment().get("PATH"))}});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const std::string joined(stringMember(run.document, "video_url").value_or(""));
    EXPECT_NEAR(probe(sandbox_, joined).duration, 4, 0.1);
    EXPECT_NEAR(numberMember(run.document, "duration").value_or(0), 4, 0.1);
    const std::string runs = readFile(sandbox_.path("runs.log"));
    EXPECT_THAT(runs, HasSubstr(" -f concat "));
    EXPECT_THAT(runs, HasSubstr(" -filter_complex "));
    EXPECT_EQ(entriesOf(sandbox_.path("out")), std::vector<std::string>{std::filesystem::path(joined).filename()});
}

// A part of pixels wider than high (480x360 shown as 640x360, a red box on its left half) keeps
// its shape: copied with its pixel shape when both parts have it, scaled from its shown size into
// square pixels when joined with a part of square ones, which is itself fitted with bars.
TEST_F(MediaResults, JoinsKeepTheShapeEachPartIsShownWith) {
    const ClipSpec wide{.seconds = 1,
                        .picture = "color=c=black",
                        .drawn = "drawbox=x=0:y=0:w=240:h=360:color=red:t=fill",
                        .width = 480,
                        .height = 360,
                        .videoCodec = "libx264",
                        .pixelFormat = "yuv420p",
                        .sampleAspect = "4/3"};
    media("wide.mp4", wide);
    media("wide-again.mp4", wide);
    media("square.mp4", {.seconds = 1,
                         .picture = "color=c=blue",
                         .width = 480,
                         .height = 360,
                         .videoCodec = "libx264",
                         .pixelFormat = "yuv420p"});

    const Produced copied =
        produce(sandbox_,
                {"editing", "concat-video", "--video-urls", input("wide.mp4") + "," + input("wide-again.mp4")},
                "video_url");
    const StreamFacts kept = probe(sandbox_, copied.path).first("video").value_or(StreamFacts{});
    EXPECT_EQ(kept.summary(), "video h264 480x360");
    EXPECT_EQ(kept.sampleAspect, "4:3");
    EXPECT_GT(shareOf(copied.path, "1.5", 480, 360, {0, 0, 230, 360}, isRed), 0.95);

    const Produced wideFirst =
        produce(sandbox_, {"editing", "concat-video", "--video-urls", input("wide.mp4") + "," + input("square.mp4")},
                "video_url");
    const StreamFacts shown = probe(sandbox_, wideFirst.path).first("video").value_or(StreamFacts{});
    EXPECT_EQ(shown.summary(), "video h264 640x360");
    EXPECT_THAT(shown.sampleAspect, ::testing::AnyOf("1:1", ""));
    EXPECT_GT(shareOf(wideFirst.path, "0.5", 640, 360, {0, 0, 310, 360}, isRed), 0.95);
    EXPECT_GT(shareOf(wideFirst.path, "0.5", 640, 360, {330, 0, 310, 360}, isBlack), 0.95);
    EXPECT_GT(shareOf(wideFirst.path, "1.5", 640, 360, {90, 0, 460, 360}, isBlue), 0.95);
    EXPECT_GT(shareOf(wideFirst.path, "1.5", 640, 360, {0, 0, 70, 360}, isBlack), 0.95);
    EXPECT_GT(shareOf(wideFirst.path, "1.5", 640, 360, {570, 0, 70, 360}, isBlack), 0.95);

    const Produced squareFirst =
        produce(sandbox_, {"editing", "concat-video", "--video-urls", input("square.mp4") + "," + input("wide.mp4")},
                "video_url");
    EXPECT_EQ(probe(sandbox_, squareFirst.path).first("video")->summary(), "video h264 480x360");
    // 640x360 shown fits 480x270, with bars above and below: the red half is 240 wide.
    EXPECT_GT(shareOf(squareFirst.path, "1.5", 480, 360, {0, 55, 230, 250}, isRed), 0.95);
    EXPECT_GT(shareOf(squareFirst.path, "1.5", 480, 360, {250, 55, 230, 250}, isBlack), 0.95);
    EXPECT_GT(shareOf(squareFirst.path, "1.5", 480, 360, {0, 0, 480, 35}, isBlack), 0.95);
}

// Where --output-path names a file of another format that the plan can write, it is written so;
// another extension is refused before anything runs.
TEST_F(MediaResults, AnOutputIsWrittenInTheFormatItsNameAsksFor) {
    makeSound(sandbox_, "media/tone.wav", {.seconds = 2});
    media("clip.mp4", {.seconds = 1});
    const struct {
        std::vector<std::string> args;
        std::string name;
        std::string codec;
        double seconds;
    } cases[] = {
        {{"editing", "adjust-audio-speed", "--audio-url", input("tone.wav"), "--speed", "2"},
         "fast.mp3",
         "audio mp3",
         1},
        {{"editing", "adjust-audio-speed", "--audio-url", input("tone.wav"), "--speed", "2"},
         "fast.flac",
         "audio flac",
         1},
        {{"editing", "trim-audio", "--audio-url", input("tone.wav"), "--end-time", "1"},
         "cut.wav",
         "audio pcm_s16le",
         1},
        {{"editing", "fade-audio", "--audio-url", input("tone.wav")}, "faded.m4a", "audio aac", 2},
        {{"editing", "extract-audio", "--video-url", input("clip.mp4")}, "sound.mp3", "audio mp3", 1},
        {{"editing", "trim-video", "--video-url", input("clip.mp4")}, "cut.mkv", "video mpeg4 320x240", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output-path", sandbox_.path("out/" + c.name)});
        const Produced made = produce(sandbox_, args, c.codec.starts_with("video") ? "video_url" : "audio_url");
        EXPECT_EQ(made.path, std::filesystem::canonical(sandbox_.path("out")).string() + "/" + c.name);
        EXPECT_EQ(probe(sandbox_, made.path).summaries().front(), c.codec);
        expectDuration(sandbox_, made, c.seconds, 0.1);
        std::filesystem::remove(made.path);
    }
    EXPECT_EQ(messageOf(failLocally(sandbox_, {"editing", "adjust-audio-speed", "--audio-url", input("tone.wav"),
                                               "--output-path", sandbox_.path("out/x.ogg")})),
              "local 执行失败(adjust-audio-speed/generated): --output-path 仅支持 .m4a、.mp3、.aac、.wav、.flac 文件，"
              "不支持 x.ogg");
    EXPECT_EQ(messageOf(failLocally(sandbox_, {"editing", "flip-video", "--video-url", input("clip.mp4"),
                                               "--output-path", sandbox_.path("out/x.mp3")})),
              "local 执行失败(flip-video/generated): --output-path 仅支持 .mp4、.mov、.mkv 文件，不支持 x.mp3");
}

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
