#include "local/plans/cut_join.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/safety.hpp"
#include "support/fake_call.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

// An empty error means the plan must succeed, and only then are args and result compared.
// materialized counts in both cases: a failing row that leaves it empty demands that the refusal
// comes before any input is touched.
struct PlanCase {
    std::string name;
    BuildPlanFunc build;
    Value params;
    Args args;                                   // expected on success
    Value result;                                // expected on success
    std::string error;                           // expected failure instead
    std::vector<std::string> materialized = {};  // the inputs asked for, in order
};

void expectPlan(const PlanCase& c) {
    SCOPED_TRACE(c.name);
    // The fake is given the command that belongs to the builder, because the default output name
    // follows from it: trim-video yields /out/trim-video.mp4.
    testkit::FakeCallSupport call(testkit::commandOf(c.build));
    auto plan = c.build(c.params, call);
    if (!c.error.empty()) {
        // A failed ASSERT leaves only this helper, so the remaining rows of the table still run;
        // the checks below are skipped for this row.
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message(), c.error);
    } else {
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->Args, c.args);
        EXPECT_EQ(plan->Result, c.result);
        // The exact list is also put through the argument policy, so an expected list that the
        // policy would refuse cannot slip into the table.
        EXPECT_TRUE(DefaultFFmpegPolicy().ValidateArgs(plan->Args));
    }
    EXPECT_EQ(call.materialized, c.materialized);
    EXPECT_THAT(call.ffmpegRuns, IsEmpty());  // a plan only plans
}

const Value kVideo = {{"video_url", "/out/trim-video.mp4"}};

TEST(TrimPlans, CutWithSeekBeforeTheInputAndLengthAfterIt) {
    // The question mark makes the audio mapping optional, so a video without sound can still be
    // cut. Both streams are copied, not re-encoded.
    const Args copyTail{"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "/out/trim-video.mp4"};
    // Audio cuts are re-encoded to AAC, and -vn keeps a picture stream, such as cover art, out of
    // the .m4a file.
    const Args aacTail{"-vn", "-c:a", "aac", "-b:a", "128k", "/out/trim-audio.m4a"};
    // Adds the shared tail, so that a row shows only what varies: the seek, the input and the
    // length.
    auto video = [&](Args head) {
        head.insert(head.end(), copyTail.begin(), copyTail.end());
        return head;
    };
    // -ss stands before -i and -t gives a length, not an end position: start 1.5 and end 4 become
    // -ss 1.5 and -t 2.5. Times may be numbers or numeric strings. A start of 0 given explicitly
    // still writes -ss 0, whereas a missing start writes nothing. One third must keep its full
    // precision as 0.3333333333333333.
    const PlanCase cases[] = {
        {"whole video",
         buildTrimVideoPlan,
         {{"video_url", "clip.mov"}},
         video({"-y", "-hide_banner", "-i", "/work/clip.mov"}),
         kVideo,
         "",
         {"clip.mov"}},
        {"end only",
         buildTrimVideoPlan,
         {{"video_url", "/m/clip.mp4"}, {"end_time", 5}},
         video({"-y", "-hide_banner", "-i", "/m/clip.mp4", "-t", "5"}),
         kVideo,
         "",
         {"/m/clip.mp4"}},
        {"start and end",
         buildTrimVideoPlan,
         {{"video_url", "a.mp4"}, {"start_time", 1.5}, {"end_time", "4"}},
         video({"-y", "-hide_banner", "-ss", "1.5", "-i", "/work/a.mp4", "-t", "2.5"}),
         kVideo,
         "",
         {"a.mp4"}},
        {"explicit zero start",
         buildTrimVideoPlan,
         {{"video_url", "a.mp4"}, {"start_time", 0}},
         video({"-y", "-hide_banner", "-ss", "0", "-i", "/work/a.mp4"}),
         kVideo,
         "",
         {"a.mp4"}},
        {"a third",
         buildTrimVideoPlan,
         {{"video_url", "a.mp4"}, {"end_time", 1.0 / 3}},
         video({"-y", "-hide_banner", "-i", "/work/a.mp4", "-t", "0.3333333333333333"}),
         kVideo,
         "",
         {"a.mp4"}},
        {"remote input",
         buildTrimVideoPlan,
         {{"video_url", " https://h/v/clip.mp4?x=1 "}},
         video({"-y", "-hide_banner", "-i", "/tmp/call/clip.mp4?x=1"}),
         kVideo,
         "",
         {"https://h/v/clip.mp4?x=1"}},
        {"audio cut",
         buildTrimAudioPlan,
         {{"audio_url", "s.mp3"}, {"start_time", 2}, {"end_time", 3.5}},
         {"-y", "-hide_banner", "-ss", "2", "-i", "/work/s.mp3", "-t", "1.5", "-vn", "-c:a", "aac", "-b:a", "128k",
          "/out/trim-audio.m4a"},
         {{"audio_url", "/out/trim-audio.m4a"}},
         "",
         {"s.mp3"}},
        {"audio whole",
         buildTrimAudioPlan,
         {{"audio_url", "s.mp3"}},
         [&] {
             // A braced list cannot splice in another vector, so this lambda builds the list on
             // the spot and is called at once.
             Args args{"-y", "-hide_banner", "-i", "/work/s.mp3"};
             args.insert(args.end(), aacTail.begin(), aacTail.end());
             return args;
         }(),
         {{"audio_url", "/out/trim-audio.m4a"}},
         "",
         {"s.mp3"}},
        {"missing input", buildTrimVideoPlan, {{"end_time", 5}}, {}, {}, "video_url 是必填参数"},
        {"blank input", buildTrimAudioPlan, {{"audio_url", "  "}}, {}, {}, "audio_url 是必填参数"},
        {"equal times after materialising",
         buildTrimAudioPlan,
         {{"audio_url", "s.mp3"}, {"start_time", 3}, {"end_time", 3}},
         {},
         {},
         "end_time 必须大于 start_time",
         {"s.mp3"}},
        {"negative start",
         buildTrimAudioPlan,
         {{"audio_url", "s.mp3"}, {"start_time", -1}},
         {},
         {},
         "start_time 必须大于等于 0",
         {"s.mp3"}},
        {"zero end",
         buildTrimVideoPlan,
         {{"video_url", "a.mp4"}, {"end_time", "0"}},
         {},
         {},
         "end_time 必须大于 0",
         {"a.mp4"}},
        {"time not a number",
         buildTrimVideoPlan,
         {{"video_url", "a.mp4"}, {"start_time", "soon"}},
         {},
         {},
         "start_time 必须是数字",
         {"a.mp4"}},
    };
    // The failing rows fix the order of checks: a missing or blank input is refused before
    // anything is requested, whereas bad times are reported only after the input was materialised,
    // so those rows still list it.
    for (const PlanCase& c : cases) expectPlan(c);
}

// Inputs are joined through a list file for the concat demuxer. The list holds absolute paths,
// which the demuxer rejects by default; -safe 0 lifts that restriction.
TEST(JoinPlans, ConcatThroughAListInTheTemporaryFolder) {
    // An empty transitions array is accepted, but one with an entry is refused before any input is
    // requested. Blank entries in a list are dropped, and a list that has nothing else counts as
    // too short.
    const PlanCase cases[] = {
        {"video",
         buildConcatVideoPlan,
         {{"video_urls", {"a.mp4", "https://h/intro.mp4"}}, {"transitions", Value::array()}},
         {"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", "/tmp/call/concat-1.txt", "-map", "0:v:0", "-map",
          "0:a:0?", "-c", "copy", "/out/concat-video.mp4"},
         {{"video_url", "/out/concat-video.mp4"}},
         "",
         {"a.mp4", "https://h/intro.mp4"}},
        {"audio, blanks dropped",
         buildConcatAudioPlan,
         {{"audio_urls", {" ", "/m/one.mp3"}}},
         {"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", "/tmp/call/concat-1.txt", "-vn", "-c:a", "aac",
          "-b:a", "128k", "/out/concat-audio.m4a"},
         {{"audio_url", "/out/concat-audio.m4a"}},
         "",
         {"/m/one.mp3"}},
        {"a transition refused first",
         buildConcatVideoPlan,
         {{"video_urls", {"a.mp4"}}, {"transitions", {"fade"}}},
         {},
         {},
         "transitions 当前不支持本地执行，请使用 cloud 模式"},
        {"no list", buildConcatVideoPlan, {}, {}, {}, "video_urls 是必填参数"},
        {"not a list", buildConcatAudioPlan, {{"audio_urls", "a.mp3"}}, {}, {}, "audio_urls 必须是字符串数组"},
        {"only blanks", buildConcatAudioPlan, {{"audio_urls", {"", " "}}}, {}, {}, "audio_urls 至少需要 1 个元素"},
    };
    for (const PlanCase& c : cases) expectPlan(c);
}

TEST(JoinPlans, ListLinesQuoteEveryPathLiterally) {
    testkit::FakeCallSupport call("concat-video");
    // The first path combines a quote, a comma, brackets, an ampersand and a percent sign; the
    // second holds a colon and, after C++ unescaping, a single backslash. Only the quote may be
    // changed in the list.
    auto plan = buildConcatVideoPlan(Value{{"video_urls", {"/m/it's a, [b] & c%d.mp4", "/m/x:\\y.mp4"}}}, call);
    ASSERT_TRUE(plan);
    EXPECT_EQ(call.tempFiles.at("/tmp/call/concat-1.txt"),
              "file '/m/it'\\''s a, [b] & c%d.mp4'\nfile '/m/x:\\y.mp4'\n");
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens a new string: a'b' becomes a'\''b'\''. A quote at the end is treated
    // the same way.
    EXPECT_EQ(escapeConcatPath("a'b'"), "a'\\''b'\\''");
    EXPECT_EQ(concatListFile(call, {}).error().message(), "至少需要 1 个输入文件");
}

TEST(JoinPlans, AFailedInputStopsBeforeTheNextOneIsRead) {
    testkit::FakeCallSupport call("concat-audio");
    // The first download fails. Its own message must come back unchanged, the second address must
    // not be requested, and no list file may be left behind.
    call.failingInputs.emplace("https://h/a.mp4", Error("download failed: HTTP 404"));
    auto plan = buildConcatAudioPlan(Value{{"audio_urls", {"https://h/a.mp4", "https://h/b.mp4"}}}, call);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "download failed: HTTP 404");
    EXPECT_THAT(call.materialized, ElementsAre("https://h/a.mp4"));
    EXPECT_THAT(call.tempFiles, IsEmpty());
}

TEST(MuxAndExtractPlans, ReplaceTheSoundOrTakeItOut) {
    // Muxing takes the picture from input 0 and the sound from input 1, and -shortest ends the
    // file with the shorter of them. The sync_mode value leaves no trace in the arguments. For
    // extraction the format is trimmed and compared without regard to case, defaults to m4a and
    // selects both encoder and extension. It is checked after the video was materialised, so the
    // two refused formats still list v.mp4.
    const PlanCase cases[] = {
        {"mux",
         buildMuxAudioVideoPlan,
         {{"video_url", "v.mp4"}, {"audio_url", "https://h/s.m4a"}, {"sync_mode", "x"}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-i", "/tmp/call/s.m4a", "-map", "0:v:0", "-map", "1:a:0", "-c:v",
          "copy", "-c:a", "aac", "-b:a", "128k", "-shortest", "/out/mux-audio-video.mp4"},
         {{"video_url", "/out/mux-audio-video.mp4"}},
         "",
         {"v.mp4", "https://h/s.m4a"}},
        {"mux without audio", buildMuxAudioVideoPlan, {{"video_url", "v.mp4"}}, {}, {}, "audio_url 是必填参数"},
        {"extract default",
         buildExtractAudioPlan,
         {{"video_url", "v.mp4"}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-map", "0:a:0", "-c:a", "aac", "/out/extract-audio.m4a"},
         {{"audio_url", "/out/extract-audio.m4a"}},
         "",
         {"v.mp4"}},
        {"extract MP3",
         buildExtractAudioPlan,
         {{"video_url", "v.mp4"}, {"format", " MP3 "}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-map", "0:a:0", "-c:a", "libmp3lame", "/out/extract-audio.mp3"},
         {{"audio_url", "/out/extract-audio.mp3"}},
         "",
         {"v.mp4"}},
        {"extract M4A",
         buildExtractAudioPlan,
         {{"video_url", "v.mp4"}, {"format", "M4a"}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-map", "0:a:0", "-c:a", "aac", "/out/extract-audio.m4a"},
         {{"audio_url", "/out/extract-audio.m4a"}},
         "",
         {"v.mp4"}},
        {"extract wav",
         buildExtractAudioPlan,
         {{"video_url", "v.mp4"}, {"format", "wav"}},
         {},
         {},
         "format 仅支持 mp3 或 m4a",
         {"v.mp4"}},
        {"format not a string",
         buildExtractAudioPlan,
         {{"video_url", "v.mp4"}, {"format", 3}},
         {},
         {},
         "format 必须是字符串",
         {"v.mp4"}},
    };
    for (const PlanCase& c : cases) expectPlan(c);
}

// Whatever the parameters hold, an argument list passes the whitelist: inputs are local absolute
// paths (addresses are downloaded first), numbers are formatted, and nothing else is taken over.
TEST(PlanSafety, HostileParametersNeverReachFFmpegAsOptionsOrAddresses) {
    // The values imitate options (-vcodec, -i, --), protocol prefixes (file:, concat:) and
    // addresses without a file name. 1e-7 and 1e3 must be read as numbers, so that the cut from
    // nearly 0 to 1000 is valid.
    const std::vector<std::pair<BuildPlanFunc, Value>> hostile = {
        {buildTrimVideoPlan, {{"video_url", "-vcodec"}, {"start_time", "1e-7"}, {"end_time", "1e3"}}},
        {buildTrimAudioPlan, {{"audio_url", "http://h/-f"}, {"end_time", 2}}},
        {buildMuxAudioVideoPlan, {{"video_url", "-i"}, {"audio_url", "https://h/"}}},
        {buildExtractAudioPlan, {{"video_url", "--"}, {"format", "mp3"}}},
        {buildConcatVideoPlan, {{"video_urls", {"-stream_loop", "https://h/x.mp4", "file:-y"}}}},
        {buildConcatAudioPlan, {{"audio_urls", {"-1", "concat:a|b"}}}},
    };
    for (const auto& [build, params] : hostile) {
        SCOPED_TRACE(params.dump());
        testkit::FakeCallSupport call(testkit::commandOf(build));
        auto plan = build(params, call);
        // Refusing the parameters would not satisfy this test: every row has to produce a plan,
        // and that plan's arguments must pass the policy.
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_TRUE(DefaultFFmpegPolicy().ValidateArgs(plan->Args));
    }
}

}  // namespace
}  // namespace kestrova::local

namespace kestrova::local {
namespace {

// Describes an input with picture. Pixel format and frame rate are fixed at yuv420p and 30/1, so
// two inputs differ only in what the caller passes or changes afterwards.
MediaStreams streamsOf(std::string codec, int width, int height, int rotation, std::optional<MediaStreams::Sound> sound,
                       double duration = 2) {
    return {MediaStreams::Picture{std::move(codec), width, height, "yuv420p", rotation, "30/1"}, std::move(sound),
            duration};
}
const MediaStreams::Sound kStereo{"aac", 44100, 2, "stereo"};
const MediaStreams::Sound kMono{"mp3", 22050, 1, "mono"};

// Inputs that differ in any one joined parameter are re-encoded through the concat filter into the
// first input's picture as shown; silence stands in for a missing sound.
TEST(JoinPlans, UnlikeInputsAreReencodedIntoTheFirstInputsGeometry) {
    testkit::FakeCallSupport call("concat-video");
    call.streams["/work/phone.mp4"] = streamsOf("hevc", 1919, 1080, 90, kStereo);  // shown 1080x1919
    call.streams["/work/mute.webm"] = streamsOf("vp9", 640, 360, 0, std::nullopt, 1.5);
    auto plan = buildConcatVideoPlan(Value{{"video_urls", {"phone.mp4", "mute.webm"}}}, call);
    ASSERT_TRUE(plan) << plan.error().message();
    // The portrait canvas is made even; the landscape part fills its width, with bars above and below.
    const std::string pad = ",setsar=1,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,fps=30/1";
    EXPECT_EQ(
        plan->Args,
        (Args{"-y",
              "-hide_banner",
              "-i",
              "/work/phone.mp4",
              "-i",
              "/work/mute.webm",
              "-filter_complex",
              "[0:v]scale=1080:1920" + pad +
                  "[v0];[0:a]aformat=sample_rates=44100:channel_layouts=stereo,atrim=end=2[a0];[1:v]scale=1080:608" +
                  pad + "[v1];anullsrc=r=44100:cl=stereo:d=1.5[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa]",
              "-map",
              "[outv]",
              "-map",
              "[outa]",
              "-c:a",
              "aac",
              "-b:a",
              "128k",
              "-c:v",
              "libx264",
              "-preset",
              "medium",
              "-crf",
              "20",
              "-pix_fmt",
              "yuv420p",
              "/out/concat-video.mp4"}));
    EXPECT_THAT(call.tempFiles, IsEmpty());  // no list for the demuxer
    EXPECT_THAT(call.probed, ElementsAre("/work/phone.mp4", "/work/mute.webm"));

    // Sound alone: the widest layout at the first input's rate.
    testkit::FakeCallSupport audio("concat-audio");
    audio.streams["/work/voice.mp3"] = MediaStreams{std::nullopt, kMono, 5};
    audio.streams["/work/music.wav"] = MediaStreams{std::nullopt, MediaStreams::Sound{"pcm_s24le", 48000, 2, ""}, 5};
    plan = buildConcatAudioPlan(Value{{"audio_urls", {"voice.mp3", "music.wav"}}}, audio);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->Args,
              (Args{"-y", "-hide_banner", "-i", "/work/voice.mp3", "-i", "/work/music.wav", "-filter_complex",
                    "[0:a]aformat=sample_rates=22050:channel_layouts=stereo[a0];[1:a]aformat=sample_rates="
                    "22050:channel_layouts=stereo[a1];[a0][a1]concat=n=2:v=0:a=1[outa]",
                    "-map", "[outa]", "-vn", "-c:a", "aac", "-b:a", "128k", "/out/concat-audio.m4a"}));
}

// Each part keeps its shape as shown: a picture of wide pixels is scaled from its shown size, and
// every part leaves the graph with square pixels.
TEST(JoinPlans, EveryPartKeepsTheAspectItIsShownWith) {
    MediaStreams wide = streamsOf("mpeg4", 480, 360, 0, kStereo);  // shown 640x360
    wide.picture->sampleAspect = {4, 3};
    const MediaStreams square = streamsOf("h264", 480, 360, 0, kStereo);  // shown 480x360
    const struct {
        std::vector<MediaStreams> parts;
        std::vector<std::string> steps;
    } cases[] = {
        {{wide, square},
         {"[0:v]scale=640:360,setsar=1,pad=640:360:(ow-iw)/2:(oh-ih)/2", "[1:v]scale=480:360,setsar=1,pad=640:360"}},
        {{square, wide},
         {"[0:v]scale=480:360,setsar=1,pad=480:360:(ow-iw)/2:(oh-ih)/2", "[1:v]scale=480:270,setsar=1,pad=480:360"}},
    };
    for (const auto& c : cases) {
        testkit::FakeCallSupport call("concat-video");
        call.streams["/work/a.mp4"] = c.parts[0];
        call.streams["/work/b.mp4"] = c.parts[1];
        auto plan = buildConcatVideoPlan(Value{{"video_urls", {"a.mp4", "b.mp4"}}}, call);
        ASSERT_TRUE(plan) << plan.error().message();
        const std::string& graph = plan->Args.at(7);
        for (const std::string& step : c.steps) EXPECT_THAT(graph, ::testing::HasSubstr(step));
    }
}

// The concat demuxer takes the first input's streams for every part: a copy only of inputs that
// agree in all of it, whatever they look like at first sight.
TEST(JoinPlans, EveryJoinedParameterMustAgreeForAStreamCopy) {
    MediaStreams like = streamsOf("h264", 640, 360, 0, kStereo);
    like.container = "mov,mp4,m4a,3gp,3g2,mj2";
    like.streamTypes = {"video", "audio"};
    like.picture->baseRate = "30/1";
    like.picture->coding = {"High", "avc1", "CRC32:1", "1/15360"};
    like.sound->coding = {"LC", "mp4a", "CRC32:2", "1/44100"};
    std::vector<std::pair<std::string, MediaStreams>> unlike;
    auto changed = [&](std::string name, auto change) {
        MediaStreams other = like;
        change(other);
        unlike.emplace_back(std::move(name), other);
    };
    changed("container", [](MediaStreams& s) { s.container = "matroska,webm"; });
    changed("stream order", [](MediaStreams& s) { s.streamTypes = {"audio", "video"}; });
    changed("another stream", [](MediaStreams& s) { s.streamTypes.push_back("data"); });
    changed("codec", [](MediaStreams& s) { s.picture->codec = "hevc"; });
    changed("profile", [](MediaStreams& s) { s.picture->coding.profile = "Main"; });
    changed("parameter sets", [](MediaStreams& s) { s.picture->coding.config = "CRC32:9"; });
    changed("codec tag", [](MediaStreams& s) { s.picture->coding.tag = "avc3"; });
    changed("time base", [](MediaStreams& s) { s.picture->coding.timeBase = "1/90000"; });
    changed("frame rate", [](MediaStreams& s) { s.picture->baseRate = "25/1"; });
    changed("size", [](MediaStreams& s) { s.picture->width = 320; });
    changed("pixel format", [](MediaStreams& s) { s.picture->pixelFormat = "yuv420p10le"; });
    changed("pixel shape", [](MediaStreams& s) { s.picture->sampleAspect = {4, 3}; });
    changed("rotation", [](MediaStreams& s) { s.picture->rotation = 270; });
    changed("sample rate", [](MediaStreams& s) { s.sound->sampleRate = 48000; });
    changed("sound profile", [](MediaStreams& s) { s.sound->coding.profile = "HE-AAC"; });
    changed("sound time base", [](MediaStreams& s) { s.sound->coding.timeBase = "1/1000"; });
    changed("sample format", [](MediaStreams& s) { s.sound->sampleFormat = "s16p"; });
    changed("layout", [](MediaStreams& s) { s.sound = kMono; });
    changed("no sound", [](MediaStreams& s) { s.sound.reset(); });
    for (const auto& [name, second] : unlike) {
        SCOPED_TRACE(name);
        testkit::FakeCallSupport call("concat-video");
        call.streams["/work/a.mp4"] = like;
        call.streams["/work/b.mp4"] = second;
        auto plan = buildConcatVideoPlan(Value{{"video_urls", {"a.mp4", "b.mp4"}}}, call);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_THAT(plan->Args, ::testing::Contains("-filter_complex"));
        EXPECT_FALSE(plan->fallback);
    }
    // What only differs in its average rate (a clip of variable rate) is copied.
    testkit::FakeCallSupport call("concat-video");
    call.streams["/work/a.mp4"] = like;
    call.streams["/work/b.mp4"] = like;
    call.streams["/work/b.mp4"]->picture->frameRate = "2997/100";
    auto plan = buildConcatVideoPlan(Value{{"video_urls", {"a.mp4", "b.mp4"}}}, call);
    ASSERT_TRUE(plan);
    EXPECT_THAT(plan->Args, ::testing::Contains("copy"));
}

// Whichever way they are joined, the output lasts as long as the inputs together; one that the
// demuxer joined wrong is joined again through the filter into the same file.
TEST(JoinPlans, TheOutputMustLastAsLongAsTheInputsTogether) {
    testkit::FakeCallSupport call("concat-video");
    call.streams["/work/a.mp4"] = streamsOf("h264", 640, 360, 0, kStereo, 2);
    call.streams["/work/b.mp4"] = streamsOf("h264", 640, 360, 0, kStereo, 2);
    auto copy = buildConcatVideoPlan(Value{{"video_urls", {"a.mp4", "b.mp4"}}}, call);
    ASSERT_TRUE(copy && copy->checkLength && copy->fallback);
    EXPECT_TRUE(copy->checkLength(4.02, call));
    const Status wrong = copy->checkLength(23.461, call);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "输出时长 23.461 秒不在预期的 3.82 到 4.18 秒之内");
    EXPECT_FALSE(copy->checkLength(2.02, call));
    auto again = copy->fallback(call);
    ASSERT_TRUE(again);
    EXPECT_THAT(again->Args, ::testing::Contains("-filter_complex"));
    EXPECT_EQ(again->Args.back(), copy->Args.back());
    EXPECT_FALSE(again->fallback);
    EXPECT_FALSE(again->checkLength(177.415, call));
    EXPECT_TRUE(again->checkLength(4, call));

    testkit::FakeCallSupport audio("concat-audio");
    audio.streams["/work/a.mka"] = MediaStreams{std::nullopt, kMono, 2};
    audio.streams["/work/b.mp3"] = MediaStreams{std::nullopt, kMono, 2};
    auto joined = buildConcatAudioPlan(Value{{"audio_urls", {"a.mka", "b.mp3"}}}, audio);
    ASSERT_TRUE(joined && joined->checkLength);
    EXPECT_FALSE(joined->checkLength(56777.834, audio));
    EXPECT_TRUE(joined->checkLength(4.026, audio));
}

TEST(JoinPlans, AnInputWithoutTheJoinedStreamOrUnreadableIsRefused) {
    testkit::FakeCallSupport video("concat-video");
    // The second input has sound but no picture. The message must name it as the user wrote it,
    // song.mp3, not by its resolved path under /work.
    video.streams["/work/song.mp3"] = MediaStreams{std::nullopt, kMono, 3};
    EXPECT_EQ(buildConcatVideoPlan(Value{{"video_urls", {"a.mp4", "song.mp3"}}}, video).error().message(),
              "concat-video 的输入 song.mp3 不含视频流");

    testkit::FakeCallSupport audio("concat-audio");
    // The reverse case: a picture without sound cannot enter an audio join. The check applies to a
    // single input as well, where there is nothing to compare it with.
    audio.streams["/work/still.mp4"] = streamsOf("h264", 64, 64, 0, std::nullopt);
    EXPECT_EQ(buildConcatAudioPlan(Value{{"audio_urls", {"still.mp4"}}}, audio).error().message(),
              "concat-audio 的输入 still.mp4 不含音频流");

    testkit::FakeCallSupport broken("concat-audio");
    // When probing itself fails, its error is passed on unchanged instead of being taken for a
    // missing stream.
    broken.streams["/work/zero.m4a"] = std::unexpected(Error("exit status 1: Invalid data found"));
    EXPECT_EQ(buildConcatAudioPlan(Value{{"audio_urls", {"zero.m4a"}}}, broken).error().message(),
              "exit status 1: Invalid data found");
}

TEST(TrimPlans, ACutFromPastTheEndExplainsItsEmptyOutput) {
    testkit::FakeCallSupport call("trim-video");
    call.durations["/work/clip.mp4"] = 20.0;
    auto plan = buildTrimVideoPlan(Value{{"video_url", "clip.mp4"}, {"start_time", 25}, {"end_time", 30}}, call);
    ASSERT_TRUE(plan && plan->whenEmpty);
    EXPECT_EQ(plan->whenEmpty(call).message(), "start_time 25 超出输入媒体时长 20 秒，输出文件不含可解码的媒体");
    EXPECT_FALSE(buildTrimVideoPlan(Value{{"video_url", "clip.mp4"}, {"end_time", 3}}, call)->whenEmpty);
}

// A cut lasts the span asked for, clipped to the input; one by stream copy starts at the key
// frame before its start, so it may reach back to the input's beginning. The input is probed only
// when the output falls short of the span or the cut runs to the input's end.
TEST(TrimPlans, TheOutputMustLastTheSpanAskedFor) {
    const struct {
        const char* name;
        BuildPlanFunc build;
        Value times;
        double input;  // seconds
        double output;
        bool right;
        bool probed;
    } cases[] = {
        {"a copy from the key frame at 0",
         buildTrimVideoPlan,
         {{"start_time", 3}, {"end_time", 5}},
         20,
         5.1,
         true,
         false},
        {"a copy of the span", buildTrimVideoPlan, {{"start_time", 3}, {"end_time", 5}}, 20, 2.0, true, false},
        {"a copy that came out short", buildTrimVideoPlan, {{"start_time", 3}, {"end_time", 5}}, 20, 1.2, false, true},
        {"a copy reaching past the input",
         buildTrimVideoPlan,
         {{"start_time", 3}, {"end_time", 9}},
         4,
         1.02,
         true,
         true},
        {"a copy far too long", buildTrimVideoPlan, {{"end_time", 5}}, 20, 23.46, false, false},
        {"a copy to the end", buildTrimVideoPlan, {{"start_time", 1}}, 3, 2.0, true, true},
        {"a cut of sound", buildTrimAudioPlan, {{"start_time", 0.5}, {"end_time", 1.5}}, 3, 1.0, true, false},
        {"a cut of sound from its start",
         buildTrimAudioPlan,
         {{"start_time", 0.5}, {"end_time", 1.5}},
         3,
         1.5,
         false,
         true},
        {"a cut of sound to its end", buildTrimAudioPlan, {{"start_time", 1}}, 3, 2.02, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call(testkit::commandOf(c.build));
        call.durations["/work/in.mp4"] = c.input;
        Value params = c.times;
        params[c.build == buildTrimVideoPlan ? "video_url" : "audio_url"] = "in.mp4";
        auto plan = c.build(params, call);
        ASSERT_TRUE(plan && plan->checkLength);
        EXPECT_EQ(plan->checkLength(c.output, call).has_value(), c.right);
        if (!c.probed) {  // the same without the input's length
            call.durations["/work/in.mp4"] = std::unexpected(Error("no length"));
            EXPECT_EQ(plan->checkLength(c.output, call).has_value(), c.right);
        }
    }
}

TEST(MuxPlan, LastsAsLongAsTheShorterStreamAndRefusesAMissingOne) {
    testkit::FakeCallSupport call("mux-audio-video");
    call.streams["/work/v.mp4"] = streamsOf("h264", 640, 360, 0, kStereo, 10);
    call.streams["/work/s.m4a"] = MediaStreams{std::nullopt, kMono, 4};
    auto plan = buildMuxAudioVideoPlan(Value{{"video_url", "v.mp4"}, {"audio_url", "s.m4a"}}, call);
    ASSERT_TRUE(plan && plan->checkLength);
    EXPECT_THAT(call.probed, ElementsAre("/work/v.mp4", "/work/s.m4a"));
    EXPECT_TRUE(plan->checkLength(4.1, call));  // the copied picture runs on to its next frames
    EXPECT_FALSE(plan->checkLength(10, call));

    call.streams["/work/s.m4a"] = streamsOf("h264", 64, 64, 0, std::nullopt);
    EXPECT_EQ(buildMuxAudioVideoPlan(Value{{"video_url", "v.mp4"}, {"audio_url", "s.m4a"}}, call).error().message(),
              "mux-audio-video 的输入 s.m4a 不含音频流");
    call.streams["/work/v.mp4"] = MediaStreams{std::nullopt, kMono, 4};
    EXPECT_EQ(buildMuxAudioVideoPlan(Value{{"video_url", "v.mp4"}, {"audio_url", "s.m4a"}}, call).error().message(),
              "mux-audio-video 的输入 v.mp4 不含视频流");
}

TEST(ExtractAudioPlan, RefusesWhatFFmpegWouldFailOn) {
    testkit::FakeCallSupport silent("extract-audio");
    silent.streams["/work/v.mp4"] = streamsOf("h264", 64, 64, 0, std::nullopt);
    EXPECT_EQ(buildExtractAudioPlan(Value{{"video_url", "v.mp4"}}, silent).error().message(),
              "extract-audio 需要输入视频包含音频流");

    // As long as the sound: its own length where the container states it, or no check where the
    // file holds a picture too and states only its own length.
    testkit::FakeCallSupport call("extract-audio");
    MediaStreams streams = streamsOf("h264", 64, 64, 0, kStereo, 10);
    streams.streamTypes = {"video", "audio"};
    streams.sound->duration = 8;
    call.streams["/work/v.mp4"] = streams;
    auto extracted = buildExtractAudioPlan(Value{{"video_url", "v.mp4"}}, call);
    ASSERT_TRUE(extracted && extracted->checkLength);
    EXPECT_TRUE(extracted->checkLength(8.02, call));
    EXPECT_FALSE(extracted->checkLength(10, call));
    streams.sound->duration = 0;
    call.streams["/work/v.mp4"] = streams;
    EXPECT_FALSE(buildExtractAudioPlan(Value{{"video_url", "v.mp4"}}, call)->checkLength);

    // Without --format the file named decides; a format given must agree with it.
    testkit::FakeCallSupport named("extract-audio");
    named.setOutputFile("/out/x.MP3");
    auto plan = buildExtractAudioPlan(Value{{"video_url", "v.mp4"}}, named);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_THAT(plan->Args, ::testing::Contains("libmp3lame"));
    EXPECT_EQ(buildExtractAudioPlan(Value{{"video_url", "v.mp4"}, {"format", "m4a"}}, named).error().message(),
              "--format m4a 仅支持 .m4a 输出文件，与 --output-path x.MP3 不符");
    named.setOutputFile("/out/x.wav");
    EXPECT_EQ(buildExtractAudioPlan(Value{{"video_url", "v.mp4"}}, named).error().message(),
              "--output-path 仅支持 .m4a、.mp3 文件，不支持 x.wav");
}

}  // namespace
}  // namespace kestrova::local
