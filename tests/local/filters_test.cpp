#include "local/plans/filters.hpp"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/safety.hpp"
#include "support/fake_call.hpp"
#include "support/json.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kVideo = "/work/clip.mp4";  // what "clip.mp4" materialises to
constexpr const char* kAudio = "/work/song.wav";  // what "song.wav" materialises to

// Broken JSON in a table row fails the test here, but the builder still gets an empty object, so a
// complaint about a missing parameter may follow as a second failure.
Value params(std::string_view json) {
    auto parsed = parseJson(json);
    EXPECT_TRUE(parsed.has_value()) << json;
    return parsed.value_or(Value::object());
}

// The media facts of the inputs, as ffprobe would give them.
struct Media {
    // The defaults describe a ten-second input with sound; a row writes {} for that and names just
    // the facts that differ.
    bool hasAudio = true;
    double duration = 10;
};

void describe(testkit::FakeCallSupport& call, const Media& media) {
    for (const char* path : {kVideo, kAudio}) {
        call.audioStreams[path] = media.hasAudio;
        call.durations[path] = media.duration;
        MediaStreams streams = testkit::FakeCallSupport::defaultStreams();
        if (!media.hasAudio) streams.sound.reset();
        streams.duration = media.duration;
        call.streams[path] = streams;
    }
}

// The plan for the parameters `json` on inputs with the given facts.
Result<FFmpegPlan> buildOn(BuildPlanFunc build, const char* json, const Media& media, testkit::FakeCallSupport& call) {
    // The facts go in first because the builder asks the call for them while it builds.
    describe(call, media);
    return build(params(json), call);
}

// head is taken by value, so passing a shared constant such as kAac lengthens a copy and not the
// constant.
Args concat(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The lists the plans end in: x264 encoding (the fake's encoder) and the output.
const Args kH264{"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p"};
const Args kAac{"-c:a", "aac", "-b:a", "128k"};
// -vn is part of the list so that a picture in the input, such as cover art, stays out of the MP3.
const Args kMp3{"-vn", "-c:a", "libmp3lame", "-b:a", "128k"};

// The sound is mapped without a question mark because the plans using this list demand a sound
// stream. flip-video, which takes silent clips, maps "0:a:0?" instead.
Args videoSoundCopy(const std::string& out) {
    return {"-y", "-hide_banner", "-i", kVideo, "-map", "0:v:0", "-map", "0:a:0", "-c", "copy", out};
}

// The picture is copied, but filtered sound has been decoded and cannot be, hence the AAC settings
// behind it.
Args videoSoundFilter(const std::string& filter, const std::string& out) {
    return concat({"-y", "-hide_banner", "-i", kVideo, "-filter_complex", "[0:a]" + filter + "[outa]", "-map", "0:v:0",
                   "-map", "[outa]", "-c:v", "copy"},
                  concat(kAac, {out}));
}

// An empty filtering list stands for a plan without a graph, where nothing is mapped and ffmpeg
// picks the sound stream itself.
Args fadeAudio(const Args& filtering) {
    return concat(concat({"-y", "-hide_banner", "-i", kAudio}, filtering), concat(kMp3, {"/out/fade-audio.mp3"}));
}

// -vn is added by hand here, since kAac also serves plans that keep their picture and so does not
// contain it.
Args audioSpeed(const Args& filtering) {
    return concat(concat({"-y", "-hide_banner", "-i", kAudio}, filtering),
                  concat({"-vn"}, concat(kAac, {"/out/adjust-audio-speed.m4a"})));
}

Args soundGraph(const std::string& filter) {
    return {"-filter_complex", "[0:a]" + filter + "[outa]", "-map", "[outa]"};
}

// The filter graph is there in each flip case because the picture is re-encoded anyway. The order
// of the outputs is fixed too: sound settings first, then those of the picture, then the file.
Args flipVideo(const std::string& filter) {
    return concat({"-y", "-hide_banner", "-i", kVideo, "-filter_complex", "[0:v]" + filter + "[outv]", "-map", "[outv]",
                   "-map", "0:a:0?"},
                  concat(kAac, concat(kH264, {"/out/flip-video.mp4"})));
}

// chromakey makes pure green transparent, with 0.18 as similarity and 0.08 as blend. The
// yuva444p10le format, asked for both in the filter and at the encoder, carries the alpha plane;
// yuv420p, as used by the other plans, would lose it.
Args matteArgs(const std::string& in, const std::string& out) {
    return {"-y",        "-hide_banner", "-i",
            in,          "-vf",          "chromakey=0x00ff00:0.18:0.08,format=yuva444p10le",
            "-map",      "0:v:0",        "-an",
            "-c:v",      "prores_ks",    "-profile:v",
            "4",         "-pix_fmt",     "yuva444p10le",
            "-movflags", "+faststart",   out};
}

// The parameters stay JSON text so that a row can tell a number from a numeric string: 0 and "0",
// or 4 and "4", both have to be accepted. The comparison covers the whole list, so a change in the
// order of arguments fails a row as well.
struct PlanCase {
    const char* name;
    BuildPlanFunc build;
    const char* params;
    Media media;
    Args args;
    Value result;
};

// These constants have to stand above kPlanCases. Objects of one file that need code to build them
// are built from top to bottom, and the table copies these while it is built.
const Value kFadeVideoResult{{"video_url", "/out/fade-video-audio.mp4"}};
// Volume rows: none given or exactly 1 leaves the sound as it is, so both streams are copied.
// Other values go through the filter, and 0 is one of them: it means silence and must not be
// mistaken for a missing value.
const Value kVolumeResult{{"video_url", "/out/adjust-video-volume.mp4"}};
// fade-audio writes an MP3 whatever its input is, so even with both fades at 0 the sound is
// encoded again and not copied. One row says the input has no sound and still expects a plan,
// which shows that this builder does not ask.
const Value kFadeAudioResult{{"audio_url", "/out/fade-audio.mp3"}};
// Audio speed 1 drops the filter, whereas adjust-video-speed at 1 keeps setpts=1*PTS and atempo=1.
const Value kAudioSpeedResult{{"audio_url", "/out/adjust-audio-speed.m4a"}};
// With neither flip the graph holds "null", the filter that passes frames through, so the mapping
// to [outv] works in the same way. With both flips hflip comes first, whatever the order of the
// parameters.
const Value kFlipResult{{"video_url", "/out/flip-video.mp4"}};
// Video speed is applied to time stamps, so setpts gets the reciprocal: speed 3 gives 1 / 3 =
// 0.3333333333333333 and speed 0.1 gives 10. Without a sound stream the [0:a] chain goes and -an
// takes the place of the AAC settings.
const Value kVideoSpeedResult{{"video_url", "/out/adjust-video-speed.mp4"}};

const std::vector<PlanCase> kPlanCases{
    {"fade-video-audio without fades copies both streams",
     buildFadeVideoAudioPlan,
     R"({"video_url":"clip.mp4","fade_in_duration":0,"fade_out_duration":"0"})",
     {},
     videoSoundCopy("/out/fade-video-audio.mp4"),
     kFadeVideoResult},
    {"fade-video-audio with the default fades",
     buildFadeVideoAudioPlan,
     R"({"video_url":" clip.mp4 "})",
     {},
     videoSoundFilter("afade=t=in:st=0:d=1,afade=t=out:st=9:d=1", "/out/fade-video-audio.mp4"),
     kFadeVideoResult},
    {"fade-video-audio keeps the default fade-in when only the fade-out is given",
     buildFadeVideoAudioPlan,
     R"({"video_url":"clip.mp4","fade_out_duration":2})",
     {},
     videoSoundFilter("afade=t=in:st=0:d=1,afade=t=out:st=8:d=2", "/out/fade-video-audio.mp4"),
     kFadeVideoResult},
    {"fade-video-audio spans a fade-out longer than the media over all of it",
     buildFadeVideoAudioPlan,
     R"({"video_url":"clip.mp4","fade_in_duration":0,"fade_out_duration":2})",
     {.duration = 1.5},
     videoSoundFilter("afade=t=out:st=0:d=1.5", "/out/fade-video-audio.mp4"),
     kFadeVideoResult},
    {"fade-video-audio ignores the cloud-only parameters",
     buildFadeVideoAudioPlan,
     R"({"video_url":"clip.mp4","fade_in_duration":0,"fade_out_duration":0,"callback_args":"x","client_token":"t"})",
     {},
     videoSoundCopy("/out/fade-video-audio.mp4"),
     kFadeVideoResult},

    {"adjust-video-volume without a volume copies",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4"})",
     {},
     videoSoundCopy("/out/adjust-video-volume.mp4"),
     kVolumeResult},
    {"adjust-video-volume of exactly 1 copies",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":"1"})",
     {},
     videoSoundCopy("/out/adjust-video-volume.mp4"),
     kVolumeResult},
    {"adjust-video-volume of 0.5",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":0.5})",
     {},
     videoSoundFilter("volume=0.5", "/out/adjust-video-volume.mp4"),
     kVolumeResult},
    {"adjust-video-volume of 0 (silence)",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":0})",
     {},
     videoSoundFilter("volume=0", "/out/adjust-video-volume.mp4"),
     kVolumeResult},
    {"adjust-video-volume of 4, the upper bound",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":4})",
     {},
     videoSoundFilter("volume=4", "/out/adjust-video-volume.mp4"),
     kVolumeResult},

    {"fade-audio with the default fades on 30 seconds",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav"})",
     {.duration = 30},
     fadeAudio(soundGraph("afade=t=in:st=0:d=1,afade=t=out:st=29:d=1")),
     kFadeAudioResult},
    {"fade-audio without fades re-encodes only",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav","fade_in_duration":0,"fade_out_duration":0})",
     {},
     fadeAudio({}),
     kFadeAudioResult},
    {"fade-audio does not ask for an audio stream",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav","fade_in_duration":" 2.5 ","fade_out_duration":0})",
     {.hasAudio = false},
     fadeAudio(soundGraph("afade=t=in:st=0:d=2.5")),
     kFadeAudioResult},

    {"adjust-audio-speed of 1 re-encodes without a filter",
     buildAdjustAudioSpeedPlan,
     R"({"audio_url":"song.wav","speed":1})",
     {},
     audioSpeed({}),
     kAudioSpeedResult},
    {"adjust-audio-speed of 0.1, the lower bound",
     buildAdjustAudioSpeedPlan,
     R"({"audio_url":"song.wav","speed":0.1})",
     {},
     audioSpeed(soundGraph("atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8")),
     kAudioSpeedResult},
    {"adjust-audio-speed of 4, the upper bound",
     buildAdjustAudioSpeedPlan,
     R"({"audio_url":"song.wav","speed":"4"})",
     {},
     audioSpeed(soundGraph("atempo=2.0,atempo=2")),
     kAudioSpeedResult},

    {"flip-video with both flips, horizontal first",
     buildFlipVideoPlan,
     R"({"video_url":"clip.mp4","is_flip_vertical":true,"is_flip_horizontal":"true"})",
     {},
     flipVideo("hflip,vflip"),
     kFlipResult},
    {"flip-video with neither flip still re-encodes",
     buildFlipVideoPlan,
     R"({"video_url":"clip.mp4"})",
     {},
     flipVideo("null"),
     kFlipResult},
    {"flip-video vertical only",
     buildFlipVideoPlan,
     R"({"video_url":"clip.mp4","is_flip_vertical":"1","is_flip_horizontal":false})",
     {},
     flipVideo("vflip"),
     kFlipResult},

    {"adjust-video-speed of 3 with sound",
     buildAdjustVideoSpeedPlan,
     R"({"video_url":"clip.mp4","speed":3})",
     {},
     concat({"-y", "-hide_banner", "-i", kVideo, "-filter_complex",
             "[0:v]setpts=0.3333333333333333*PTS,fps=25/1[outv];[0:a]atempo=2.0,atempo=1.5[outa]", "-map", "[outv]",
             "-map", "[outa]"},
            concat(kAac, concat(kH264, {"/out/adjust-video-speed.mp4"}))),
     kVideoSpeedResult},
    {"adjust-video-speed of 0.1 without sound ends in -an",
     buildAdjustVideoSpeedPlan,
     R"({"video_url":"clip.mp4","speed":0.1})",
     {.hasAudio = false},
     concat({"-y", "-hide_banner", "-i", kVideo, "-filter_complex", "[0:v]setpts=10*PTS,fps=25/1[outv]", "-map",
             "[outv]"},
            concat(kH264, {"-an", "/out/adjust-video-speed.mp4"})),
     kVideoSpeedResult},
    {"adjust-video-speed of 1 re-encodes all the same",
     buildAdjustVideoSpeedPlan,
     R"({"video_url":"clip.mp4"})",
     {},
     concat({"-y", "-hide_banner", "-i", kVideo, "-filter_complex",
             "[0:v]setpts=1*PTS,fps=25/1[outv];[0:a]atempo=1[outa]", "-map", "[outv]", "-map", "[outa]"},
            concat(kAac, concat(kH264, {"/out/adjust-video-speed.mp4"}))),
     kVideoSpeedResult},
};

TEST(FilterPlans, GiveTheirArgumentListAndResult) {
    for (const auto& test : kPlanCases) {
        SCOPED_TRACE(test.name);
        // The fake is told the command's name because the expected output path is made from it, as
        // in /out/flip-video.mp4.
        testkit::FakeCallSupport call(testkit::commandOf(test.build));
        auto plan = buildOn(test.build, test.params, test.media, call);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        EXPECT_EQ(plan->Args, test.args);
        EXPECT_EQ(plan->Result, test.result);
        // The planned list also has to pass the argument policy, so an option added to a builder
        // must be one the policy accepts.
        EXPECT_TRUE(DefaultFFmpegPolicy().ValidateArgs(plan->Args).has_value());
        // Building a plan must not run it; the list is handed back to the caller.
        EXPECT_TRUE(call.ffmpegRuns.empty());
    }
}

// The whole message is compared, so a row with two wrong parameters also fixes which check comes
// first.
struct FailureCase {
    const char* name;
    BuildPlanFunc build;
    const char* params;
    Media media;
    const char* message;
};

const std::vector<FailureCase> kFailureCases{
    {"fade-video-audio needs sound before it reads the fades",
     buildFadeVideoAudioPlan,
     R"({"video_url":"clip.mp4","fade_in_duration":-1})",
     {.hasAudio = false},
     "fade-video-audio 需要输入视频包含音频流"},
    {"fade-video-audio needs its input", buildFadeVideoAudioPlan, R"({"video_url":"  "})", {}, "video_url 是必填参数"},
    {"negative fade-in",
     buildFadeVideoAudioPlan,
     R"({"video_url":"clip.mp4","fade_in_duration":-1})",
     {},
     "fade_in_duration 必须大于等于 0"},
    {"negative fade-out",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav","fade_out_duration":-0.5})",
     {},
     "fade_out_duration 必须大于等于 0"},
    {"the fade-in is checked before the fade-out",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav","fade_in_duration":-1,"fade_out_duration":-1})",
     {},
     "fade_in_duration 必须大于等于 0"},
    {"a fade that is not a number",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav","fade_out_duration":"long"})",
     {},
     "fade_out_duration 必须是数字"},
    {"a NaN fade is no number, not silently no fade",
     buildFadeAudioPlan,
     R"({"audio_url":"song.wav","fade_in_duration":"nan"})",
     {},
     "fade_in_duration 必须是数字"},
    {"fade-audio needs its input", buildFadeAudioPlan, R"({})", {}, "audio_url 是必填参数"},
    {"adjust-video-volume needs sound",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":2})",
     {.hasAudio = false},
     "adjust-video-volume 需要输入视频包含音频流"},
    {"volume above 4",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":4.01})",
     {},
     "volume 取值范围为 0 到 4"},
    {"volume below 0",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":-0.1})",
     {},
     "volume 取值范围为 0 到 4"},
    {"a NaN volume is no number",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":"NaN"})",
     {},
     "volume 必须是数字"},
    {"volume that is not a number",
     buildAdjustVideoVolumePlan,
     R"({"video_url":"clip.mp4","volume":true})",
     {},
     "volume 必须是数字"},
    {"audio speed below 0.1",
     buildAdjustAudioSpeedPlan,
     R"({"audio_url":"song.wav","speed":0.09})",
     {},
     "speed 取值范围为 0.1 到 4"},
    {"a NaN audio speed is no number",
     buildAdjustAudioSpeedPlan,
     R"({"audio_url":"song.wav","speed":"nan"})",
     {},
     "speed 必须是数字"},
    {"an infinite video speed is no number",
     buildAdjustVideoSpeedPlan,
     R"({"video_url":"clip.mp4","speed":"inf"})",
     {},
     "speed 必须是数字"},
    {"video speed above 4",
     buildAdjustVideoSpeedPlan,
     R"({"video_url":"clip.mp4","speed":"4.5"})",
     {},
     "speed 取值范围为 0.1 到 4"},
    {"a flip that is no boolean",
     buildFlipVideoPlan,
     R"({"video_url":"clip.mp4","is_flip_horizontal":"yes"})",
     {},
     "is_flip_horizontal 必须是布尔值"},
    {"the vertical flip is read first",
     buildFlipVideoPlan,
     R"({"video_url":"clip.mp4","is_flip_horizontal":2,"is_flip_vertical":"no"})",
     {},
     "is_flip_vertical 必须是布尔值"},
    {"mix-audio needs its list", buildMixAudioPlan, R"({"audio_urls":"song.wav"})", {}, "audio_urls 必须是字符串数组"},
    {"mix-audio needs an entry", buildMixAudioPlan, R"({"audio_urls":[" "]})", {}, "audio_urls 至少需要 1 个元素"},
};

TEST(FilterPlans, FailWithTheirMessages) {
    for (const auto& test : kFailureCases) {
        SCOPED_TRACE(test.name);
        testkit::FakeCallSupport call(testkit::commandOf(test.build));
        auto plan = buildOn(test.build, test.params, test.media, call);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), test.message);
    }
}

TEST(FilterPlans, FadesReturnAnUnreadableDurationOnlyWhenAFadeIsAskedFor) {
    for (BuildPlanFunc build : {buildFadeVideoAudioPlan, buildFadeAudioPlan}) {
        testkit::FakeCallSupport call(testkit::commandOf(build));
        // Set for both paths, because one builder asks about the video and the other about the
        // audio.
        call.durations[kVideo] = call.durations[kAudio] = std::unexpected(Error("无法读取输入媒体时长"));
        // The fade-out is left out, so its default of one second still applies, and placing it
        // needs the duration. The parameters name both inputs so that the same object serves the
        // two builders.
        const Value withFade{{"video_url", "clip.mp4"}, {"audio_url", "song.wav"}, {"fade_in_duration", 0}};
        auto plan = build(withFade, call);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), "无法读取输入媒体时长");

        Value withoutFade = withFade;
        // With both fades at 0 there is nothing to place, so the failing duration must not matter.
        withoutFade["fade_out_duration"] = 0;
        EXPECT_TRUE(build(withoutFade, call).has_value());
    }
}

TEST(FilterPlans, DownloadFailuresPassUnchanged) {
    testkit::FakeCallSupport call("flip-video");
    call.failingInputs.emplace("https://media.test/clip.mp4", Error("download failed: HTTP 404"));
    // The flip value is invalid too, and still the download error is reported: the input is
    // fetched before the flips are read.
    auto plan =
        buildFlipVideoPlan(params(R"({"video_url":"https://media.test/clip.mp4","is_flip_vertical":"x"})"), call);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), "download failed: HTTP 404");
}

TEST(MixAudioPlan, MixesEveryInputInOrderForTheLongestOne) {
    testkit::FakeCallSupport call("mix-audio");
    // The blank entry is dropped before the inputs are numbered, so voice.mp3 becomes input 1 and
    // amix is told of two inputs, not three.
    auto plan = buildMixAudioPlan(params(R"({"audio_urls":["song.wav"," ","https://media.test/a/voice.mp3"]})"), call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->Args,
              concat({"-y", "-hide_banner", "-i", kAudio, "-i", "/tmp/call/voice.mp3", "-filter_complex",
                      "[0:a][1:a]amix=inputs=2:duration=longest:dropout_transition=0[outa]", "-map", "[outa]"},
                     concat(kMp3, {"/out/mix-audio.mp3"})));
    EXPECT_EQ(plan->Result, (Value{{"audio_url", "/out/mix-audio.mp3"}}));
    EXPECT_THAT(call.downloads, ::testing::ElementsAre("https://media.test/a/voice.mp3"));

    // A single input keeps the amix step with inputs=1 instead of taking a separate path.
    plan = buildMixAudioPlan(params(R"({"audio_urls":["song.wav"]})"), call);
    ASSERT_TRUE(plan.has_value());
    EXPECT_THAT(plan->Args, ::testing::Contains("[0:a]amix=inputs=1:duration=longest:dropout_transition=0[outa]"));
}

TEST(MixAudioPlan, TakesAHundredInputsAndRefusesMoreBeforeDownloading) {
    Value urls = Value::array();
    std::string graph;
    for (int k = 0; k < 100; ++k) {
        urls.push_back("https://media.test/" + std::to_string(k) + ".mp3");
        // Grows the expected input labels alongside the list, from [0:a] to [99:a].
        graph += "[" + std::to_string(k) + ":a]";
    }
    testkit::FakeCallSupport call("mix-audio");
    auto plan = buildMixAudioPlan(Value{{"audio_urls", urls}}, call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_THAT(plan->Args, ::testing::Contains(graph + "amix=inputs=100:duration=longest:dropout_transition=0[outa]"));
    EXPECT_EQ(call.downloads.size(), 100u);

    urls.push_back("https://media.test/extra.mp3");
    // A fresh fake, because the first one already holds the hundred inputs of the accepted call
    // and could not show that none were fetched here.
    testkit::FakeCallSupport refusing("mix-audio");
    plan = buildMixAudioPlan(Value{{"audio_urls", urls}}, refusing);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), "audio_urls 最多支持 100 个元素");
    EXPECT_TRUE(refusing.materialized.empty());
}

TEST(AudioFilters, AtempoChainsStayWithinTheFilterRange) {
    // Steps of 2.0 or 0.5 are split off until the rest lies between 0.5 and 2. For 0.3 one step of
    // 0.5 leaves 0.3 / 0.5 = 0.6; for 0.1 three of them leave 0.8; for 3 one step of 2.0 leaves
    // 1.5. Exactly 2 and exactly 0.5 need no split. The split-off step is written "2.0" and the
    // rest "2", which is why speed 4 shows both forms.
    const std::vector<std::pair<double, std::string>> cases{
        {4, "atempo=2.0,atempo=2"},
        {3, "atempo=2.0,atempo=1.5"},
        {2, "atempo=2"},
        {1, "atempo=1"},
        {0.5, "atempo=0.5"},
        {0.3, "atempo=0.5,atempo=0.6"},
        {0.1, "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8"},
    };
    for (const auto& [speed, chain] : cases) EXPECT_EQ(atempoChain(speed), chain) << speed;
}

TEST(AudioFilters, FadesPlaceTheFadeOutAtTheEnd) {
    // The arguments are the fade-in, the fade-out and the length of the media in seconds, so the
    // fade-out starts at 10 - 2 = 8.
    EXPECT_EQ(audioFadeFilter(1, 2, 10), "afade=t=in:st=0:d=1,afade=t=out:st=8:d=2");
    EXPECT_EQ(audioFadeFilter(0, 2, 1.5), "afade=t=out:st=0:d=1.5");
    // A fade-in longer than the media is what was asked for: the sound rises until it ends.
    EXPECT_EQ(audioFadeFilter(5, 0, 1.5), "afade=t=in:st=0:d=5");
    // In doubles 0.7 - 0.2 falls just short of 0.5. The start is written with the digits that read
    // back as the same value, not rounded.
    EXPECT_EQ(audioFadeFilter(0.1, 0.2, 0.7), "afade=t=in:st=0:d=0.1,afade=t=out:st=0.49999999999999994:d=0.2");
}

TEST(MatteGreenscreen, RunsForMovInAnyCaseAndReturnsPathAndDuration) {
    testkit::FakeCallSupport call("matte-greenscreen-video");
    const std::string out = "/out/matte-greenscreen-video.mov";
    call.ffmpegOutputs[matteArgs(kVideo, out)] = std::string("frame= 50");
    call.durations[out] = 2.04;
    call.durations[kVideo] = 2;
    auto result = buildMatteGreenscreenVideoResult(params(R"({"video_url":"clip.mp4","format":"mov"})"), call);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, (Value{{"video_url", out}, {"duration", 2.04}}));
    EXPECT_EQ(call.ffmpegRuns.size(), 1u);
    EXPECT_TRUE(DefaultFFmpegPolicy().ValidateArgs(matteArgs(kVideo, out)).has_value());

    // An output without a duration holds no media: no success for it.
    call.durations[out] = std::unexpected(Error("无法读取输入媒体时长"));
    result = buildMatteGreenscreenVideoResult(params(R"({"video_url":"clip.mp4","format":"MOV"})"), call);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "输出文件不含可解码的媒体");

    // Without a format (or a blank one) a local call writes MOV, not the cloud's default WEBM.
    for (const char* given : {R"({"video_url":"clip.mp4"})", R"({"video_url":"clip.mp4","format":" "})"}) {
        call.durations[out] = 2.04;
        EXPECT_TRUE(buildMatteGreenscreenVideoResult(params(given), call).has_value()) << given;
    }

    testkit::FakeCallSupport named("matte-greenscreen-video");
    named.setOutputFile("/out/key.mp4");
    result = buildMatteGreenscreenVideoResult(params(R"({"video_url":"clip.mp4","format":"MOV"})"), named);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "--format MOV 仅支持 .mov 输出文件，与 --output-path key.mp4 不符");
    EXPECT_TRUE(named.ffmpegRuns.empty());
}

TEST(MatteGreenscreen, RefusesEveryFormatButMovAndPassesFFmpegFailures) {
    const std::string refusal = "matte-greenscreen-video 本地模式仅支持 --format MOV；WEBM 透明输出请使用 cloud 模式";
    for (const char* given :
         {R"({"video_url":"clip.mp4","format":"WEBM"})", R"({"video_url":"clip.mp4","format":"gif"})"}) {
        SCOPED_TRACE(given);
        testkit::FakeCallSupport call("matte-greenscreen-video");
        auto result = buildMatteGreenscreenVideoResult(params(given), call);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), refusal);
        EXPECT_EQ(call.materialized.size(), 1u);  // the input comes first
        EXPECT_TRUE(call.ffmpegRuns.empty());
    }

    testkit::FakeCallSupport call("matte-greenscreen-video");
    call.ffmpegOutputs[matteArgs(kVideo, "/out/matte-greenscreen-video.mov")] = std::unexpected(Error("exit status 1"));
    auto result = buildMatteGreenscreenVideoResult(params(R"({"video_url":"clip.mp4","format":"mov"})"), call);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "exit status 1");
}

// The plans' argument lists run by the real ffmpeg on clips made here, the outputs checked with
// ffprobe: the effects a list of arguments cannot show.
class FilterEffects : public ::testing::Test {
protected:
    // Runs ffmpeg (quietly, for clips and measurements) and expects it to succeed.
    std::string ffmpeg(Args args) {
        // -nostdin keeps ffmpeg from reading the standard input it shares with the test program.
        args.insert(args.begin(), {"-hide_banner", "-nostdin"});
        const auto run = testkit::run("ffmpeg", args, sandbox_.env());
        EXPECT_EQ(run.status, 0) << run.err;
        // ffmpeg writes its log to standard error, and maxVolume reads its figure from there.
        return run.out + run.err;
    }

    // A clip of `seconds` from a lavfi video source (none when empty) and a 440 Hz tone.
    std::string clip(const std::string& name, const std::string& video, double seconds) {
        const std::string path = sandbox_.path(name);
        const std::string length = std::to_string(seconds);
        Args args{"-loglevel", "error"};
        // -t stands before -i and so limits the source it belongs to. Generated sources such as
        // testsrc2 and sine would otherwise go on without end.
        if (!video.empty()) args.insert(args.end(), {"-f", "lavfi", "-t", length, "-i", video});
        args.insert(args.end(), {"-f", "lavfi", "-t", length, "-i", "sine=frequency=440"});
        // For a clip without video no codec is named, and ffmpeg chooses one by the file's
        // extension.
        if (!video.empty()) args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
        args.insert(args.end(), {"-y", path});
        ffmpeg(args);
        return path;
    }

    // The plan run for real, its output in the sandbox instead of the fake's folder.
    std::string runForReal(Args args, const std::string& outName) {
        // This relies on the plans putting the output file last; with an option in that place, the
        // option would be overwritten. args is a copy, so the caller's plan keeps its path.
        args.back() = sandbox_.path(outName);
        args.insert(args.begin(), {"-loglevel", "error"});
        ffmpeg(args);
        return sandbox_.path(outName);
    }

    Value probe(const std::string& path) {
        const auto run = testkit::run("ffprobe",
                                      {"-v", "error", "-show_entries",
                                       "format=duration:stream=codec_type,codec_name,profile,pix_fmt,width,height",
                                       "-of", "json", path},
                                      sandbox_.env());
        EXPECT_EQ(run.status, 0) << run.err;
        // Text that does not parse becomes an empty object, so the helpers below find no streams
        // and a duration of 0, and the test fails on its expectations.
        return parseJson(run.out).value_or(Value::object());
    }

    // ffprobe gives the duration as a JSON string, hence the text lookup and stod. A missing one
    // becomes 0, which lies outside the ranges the tests accept.
    double duration(const Value& probed) {
        const Value* format = objectMember(probed, "format");
        const auto text = format ? stringMember(*format, "duration") : std::nullopt;
        return text ? std::stod(std::string(*text)) : 0;
    }

    // The streams ffprobe found (empty when it found none).
    Value streamList(const Value& probed) {
        const Value* list = arrayMember(probed, "streams");
        return list ? *list : Value::array();
    }

    // The kind and codec of each stream, in order ("video:h264", "audio:aac").
    std::vector<std::string> streams(const Value& probed) {
        std::vector<std::string> kinds;
        for (const Value& stream : streamList(probed)) {
            kinds.push_back(std::string(stringMember(stream, "codec_type").value_or("")) + ":" +
                            std::string(stringMember(stream, "codec_name").value_or("")));
        }
        return kinds;
    }

    // The loudest sample from `start` seconds on, in dB (-91 is digital silence).
    double maxVolume(const std::string& path, double start = 0) {
        // volumedetect reports through the log at its normal level, so "-loglevel error" must not
        // be added here. atrim drops the part before start ahead of the measurement, and the null
        // output means that no file is written.
        const std::string report =
            ffmpeg({"-i", path, "-af", "atrim=start=" + std::to_string(start) + ",volumedetect", "-f", "null", "-"});
        std::smatch found;
        EXPECT_TRUE(std::regex_search(report, found, std::regex("max_volume: (-?[0-9.]+) dB"))) << report;
        // Without a match the expectation above has already failed; 0 just lets the test go on.
        return found.empty() ? 0 : std::stod(found[1]);
    }

    // The first frame's pixels as `pixelFormat` bytes (gray: one per pixel, rgba: four).
    std::string firstFrame(const std::string& path, const std::string& pixelFormat) {
        // This does not go through ffmpeg(), because that helper appends standard error to the
        // output and log text would end up among the pixels.
        const auto run =
            testkit::run("ffmpeg",
                         {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pixelFormat, "-"},
                         sandbox_.env());
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    testkit::FakeCallSupport call_{"matte-greenscreen-video"};  // the one test that reads the planned name
    testkit::Sandbox sandbox_;
};

TEST_F(FilterEffects, VolumeZeroSilencesTheSoundAndCopiesThePicture) {
    const std::string in = clip("clip.mp4", "testsrc2=s=160x120", 2);
    auto plan = buildAdjustVideoVolumePlan(Value{{"video_url", in}, {"volume", 0}}, call_);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const std::string out = runForReal(plan->Args, "quiet.mp4");

    const Value probed = probe(out);
    EXPECT_THAT(streams(probed), ::testing::ElementsAre("video:h264", "audio:aac"));
    EXPECT_NEAR(duration(probed), 2, 0.1);
    // The input is measured as well, so that the silence below cannot come from a clip that was
    // silent to begin with.
    EXPECT_GT(maxVolume(in), -30);
    EXPECT_LE(maxVolume(out), -90);
}

TEST_F(FilterEffects, SpeedChangesTheDuration) {
    const std::string video = clip("clip.mp4", "testsrc2=s=160x120", 2);
    // Two seconds at speed 2 leave one. The tolerance of a tenth takes up the rounding to whole
    // video and audio frames.
    auto plan = buildAdjustVideoSpeedPlan(Value{{"video_url", video}, {"speed", 2}}, call_);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    Value probed = probe(runForReal(plan->Args, "fast.mp4"));
    EXPECT_THAT(streams(probed), ::testing::ElementsAre("video:h264", "audio:aac"));
    EXPECT_NEAR(duration(probed), 1, 0.1);

    const std::string tone = clip("tone.wav", "", 1);
    // A speed of 0.25 lies below what one atempo step takes in these plans, so this also runs a
    // chain, 0.5 * 0.5, and stretches one second to four.
    plan = buildAdjustAudioSpeedPlan(Value{{"audio_url", tone}, {"speed", 0.25}}, call_);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    probed = probe(runForReal(plan->Args, "slow.m4a"));
    EXPECT_THAT(streams(probed), ::testing::ElementsAre("audio:aac"));
    EXPECT_NEAR(duration(probed), 4, 0.1);
}

TEST_F(FilterEffects, MixLastsAsLongAsTheLongestInput) {
    // The short tone comes first, so a mix that followed its first or its shortest input would
    // last one second and fail.
    const std::string shortTone = clip("short.wav", "", 1);
    const std::string longTone = clip("long.wav", "", 2);
    auto plan = buildMixAudioPlan(Value{{"audio_urls", {shortTone, longTone}}}, call_);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const Value probed = probe(runForReal(plan->Args, "mix.mp3"));
    EXPECT_THAT(streams(probed), ::testing::ElementsAre("audio:mp3"));
    EXPECT_NEAR(duration(probed), 2, 0.1);
}

TEST_F(FilterEffects, AFadeOutLongerThanTheMediaEndsInSilence) {
    const std::string tone = clip("tone.wav", "", 1.5);
    // The builder asks the fake for the length, so the fake has to be told the real one. The
    // fade-out of 5 seconds is then cut to 1.5 and starts at 0; uncut, the sound would still be
    // loud when the file ends.
    call_.durations[tone] = 1.5;
    auto plan =
        buildFadeAudioPlan(Value{{"audio_url", tone}, {"fade_in_duration", 0}, {"fade_out_duration", 5}}, call_);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const std::string out = runForReal(plan->Args, "faded.mp3");

    EXPECT_THAT(streams(probe(out)), ::testing::ElementsAre("audio:mp3"));
    EXPECT_GT(maxVolume(out), -20);       // starts near the tone's full level
    // At 1.4 of 1.5 seconds a linear fade is down to about 0.07 of the full level, some 23 dB
    // lower.
    EXPECT_LT(maxVolume(out, 1.4), -35);  // and has all but died away at the end
}

TEST_F(FilterEffects, FlipTurnsThePictureOver) {
    // White top-left quadrant on black; flipped both ways it is the bottom-right one.
    const std::string in = clip("corner.mp4", "color=black:s=64x64,drawbox=x=0:y=0:w=32:h=32:color=white:t=fill", 1);
    auto plan =
        buildFlipVideoPlan(Value{{"video_url", in}, {"is_flip_vertical", true}, {"is_flip_horizontal", true}}, call_);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const std::string out = runForReal(plan->Args, "flipped.mp4");

    const Value probed = probe(out);
    EXPECT_THAT(streams(probed), ::testing::ElementsAre("video:h264", "audio:aac"));
    const std::string gray = firstFrame(out, "gray");
    ASSERT_EQ(gray.size(), 64u * 64u);
    // The frame is 64 rows of 64 bytes, one after the other. The cast matters because char may be
    // signed, and white would then read as a negative number.
    const auto at = [&](int x, int y) { return static_cast<unsigned char>(gray[y * 64 + x]); };
    // Both points are centres of quadrants, away from the edges that lossy coding blurs, and the
    // limits leave room for small changes in brightness. With just one of the flips the white
    // would be in another corner and the point at (48, 48) would be dark.
    EXPECT_LT(at(16, 16), 40);
    EXPECT_GT(at(48, 48), 215);
}

TEST_F(FilterEffects, GreenScreenGivesProRes4444WithTheGreenTransparent) {
    const std::string in = clip("green.mp4", "color=0x00ff00:s=64x64,drawbox=x=16:y=16:w=32:h=32:color=red:t=fill", 1);
    const std::string planned = "/out/matte-greenscreen-video.mov";
    call_.ffmpegOutputs[matteArgs(in, planned)] = std::string();
    call_.durations[planned] = 1;
    call_.durations[in] = 1;
    auto result = buildMatteGreenscreenVideoResult(Value{{"video_url", in}, {"format", "MOV"}}, call_);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(call_.ffmpegRuns.size(), 1u);
    const std::string out = runForReal(call_.ffmpegRuns[0], "matte.mov");

    const Value probed = probe(out);
    EXPECT_THAT(streams(probed), ::testing::ElementsAre("video:prores"));
    const Value stream = streamList(probed)[0];
    EXPECT_EQ(stringMember(stream, "profile"), "4444");
    EXPECT_THAT(std::string(stringMember(stream, "pix_fmt").value_or("")), ::testing::StartsWith("yuva444p"));
    const std::string rgba = firstFrame(out, "rgba");
    ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
    const auto alpha = [&](int x, int y) { return static_cast<unsigned char>(rgba[(y * 64 + x) * 4 + 3]); };
    EXPECT_EQ(alpha(4, 4), 0);
    EXPECT_EQ(alpha(32, 32), 255);
}

}  // namespace
}  // namespace kestrova::local

namespace kestrova::local {
namespace {

// Only an odd picture gets the step, in every plan that re-encodes it; even ones keep their list.
TEST(ReencodingPlans, MakeAnOddPictureEvenByPadding) {
    EXPECT_EQ(evenSizeStep(640, 360), "");
    EXPECT_EQ(evenSizeStep(641, 360), ",pad=ceil(iw/2)*2:ceil(ih/2)*2");
    EXPECT_EQ(evenSizeStep(640, 1), ",pad=ceil(iw/2)*2:ceil(ih/2)*2");

    testkit::FakeCallSupport call("flip-video");
    call.streams[kVideo] = MediaStreams{MediaStreams::Picture{"h264", 641, 361, "yuv444p", 0, "25/1"}, std::nullopt, 1};
    auto flip = buildFlipVideoPlan(params(R"({"video_url":"clip.mp4","is_flip_vertical":true})"), call);
    ASSERT_TRUE(flip);
    EXPECT_THAT(flip->Args, ::testing::Contains("[0:v]vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2[outv]"));
    call.audioStreams[kVideo] = false;
    auto speed = buildAdjustVideoSpeedPlan(params(R"({"video_url":"clip.mp4","speed":2})"), call);
    ASSERT_TRUE(speed);
    EXPECT_THAT(speed->Args, ::testing::Contains("[0:v]setpts=0.5*PTS,fps=25/1,pad=ceil(iw/2)*2:ceil(ih/2)*2[outv]"));
}

TEST(MixAudioPlan, KeepsTheWidestLayoutOfItsInputs) {
    struct Case {
        std::vector<MediaStreams::Sound> sounds;
        std::string step;
    };
    // Mono and stereo give stereo in either order, so the first input does not decide the layout.
    // Equal layouts get no step even when the sample rates differ, as with 48000 and 44100. 5.1 is
    // the widest in the last row, but the result stops at stereo.
    const Case cases[] = {
        {{{"mp3", 44100, 1, "mono"}, {"aac", 44100, 2, "stereo"}}, ",aformat=channel_layouts=stereo"},
        {{{"aac", 44100, 2, "stereo"}, {"mp3", 44100, 1, "mono"}}, ",aformat=channel_layouts=stereo"},
        {{{"aac", 48000, 2, "stereo"}, {"mp3", 44100, 2, "stereo"}}, ""},
        {{{"aac", 48000, 6, "5.1"}, {"mp3", 44100, 1, "mono"}}, ",aformat=channel_layouts=stereo"},  // MP3 holds two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        testkit::FakeCallSupport call("mix-audio");
        // The facts are stored under the path the input materialises to, /work/a.wav, not under
        // the name given in the parameters.
        call.streams["/work/a.wav"] = MediaStreams{std::nullopt, c.sounds[0], 2};
        call.streams["/work/b.wav"] = MediaStreams{std::nullopt, c.sounds[1], 2};
        auto plan = buildMixAudioPlan(params(R"({"audio_urls":["a.wav","b.wav"]})"), call);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_THAT(plan->Args, ::testing::Contains("[0:a][1:a]amix=inputs=2:duration=longest:dropout_transition=0" +
                                                    c.step + "[outa]"));
    }
}

// ffprobe that cannot read the input is reported as it failed, not as a missing sound.
TEST(FilterPlans, AFailedProbeIsNotAMissingSound) {
    for (BuildPlanFunc build : {buildFadeVideoAudioPlan, buildAdjustVideoVolumePlan, buildAdjustVideoSpeedPlan}) {
        testkit::FakeCallSupport call(testkit::commandOf(build));
        call.audioStreams[kVideo] = std::unexpected(Error("exit status 1: /work/clip.mp4: Invalid data found"));
        call.streams[kVideo] = std::unexpected(Error("exit status 1: /work/clip.mp4: Invalid data found"));
        auto plan = build(params(R"({"video_url":"clip.mp4","volume":2})"), call);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message(), "exit status 1: /work/clip.mp4: Invalid data found");
    }
}

}  // namespace
}  // namespace kestrova::local
