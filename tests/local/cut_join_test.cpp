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

struct PlanCase {
    std::string name;
    BuildPlanFunc build;
    Value params;
    Args args;           // expected on success
    Value result;        // expected on success
    std::string error;   // expected failure instead
    std::vector<std::string> materialized = {};  // the inputs asked for, in order
};

void expectPlan(const PlanCase& c) {
    SCOPED_TRACE(c.name);
    testkit::FakeCallSupport call;
    auto plan = c.build(c.params, call);
    if (!c.error.empty()) {
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message(), c.error);
    } else {
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->Args, c.args);
        EXPECT_EQ(plan->Result, c.result);
        EXPECT_TRUE(DefaultFFmpegPolicy().ValidateArgs(plan->Args));
    }
    EXPECT_EQ(call.materialized, c.materialized);
    EXPECT_THAT(call.ffmpegRuns, IsEmpty());  // a plan only plans
}

const Value kVideo = {{"video_url", "/out/trim-video.mp4"}};

TEST(TrimPlans, CutWithSeekBeforeTheInputAndLengthAfterIt) {
    const Args copyTail{"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "/out/trim-video.mp4"};
    const Args aacTail{"-vn", "-c:a", "aac", "-b:a", "128k", "/out/trim-audio.m4a"};
    auto video = [&](Args head) {
        head.insert(head.end(), copyTail.begin(), copyTail.end());
        return head;
    };
    const PlanCase cases[] = {
        {"whole video", buildTrimVideoPlan, {{"video_url", "clip.mov"}},
         video({"-y", "-hide_banner", "-i", "/work/clip.mov"}), kVideo, "", {"clip.mov"}},
        {"end only", buildTrimVideoPlan, {{"video_url", "/m/clip.mp4"}, {"end_time", 5}},
         video({"-y", "-hide_banner", "-i", "/m/clip.mp4", "-t", "5"}), kVideo, "", {"/m/clip.mp4"}},
        {"start and end", buildTrimVideoPlan, {{"video_url", "a.mp4"}, {"start_time", 1.5}, {"end_time", "4"}},
         video({"-y", "-hide_banner", "-ss", "1.5", "-i", "/work/a.mp4", "-t", "2.5"}), kVideo, "", {"a.mp4"}},
        {"explicit zero start", buildTrimVideoPlan, {{"video_url", "a.mp4"}, {"start_time", 0}},
         video({"-y", "-hide_banner", "-ss", "0", "-i", "/work/a.mp4"}), kVideo, "", {"a.mp4"}},
        {"a third", buildTrimVideoPlan, {{"video_url", "a.mp4"}, {"end_time", 1.0 / 3}},
         video({"-y", "-hide_banner", "-i", "/work/a.mp4", "-t", "0.3333333333333333"}), kVideo, "", {"a.mp4"}},
        {"remote input", buildTrimVideoPlan, {{"video_url", " https://h/v/clip.mp4?x=1 "}},
         video({"-y", "-hide_banner", "-i", "/tmp/call/clip.mp4?x=1"}), kVideo, "", {"https://h/v/clip.mp4?x=1"}},
        {"audio cut", buildTrimAudioPlan, {{"audio_url", "s.mp3"}, {"start_time", 2}, {"end_time", 3.5}},
         {"-y", "-hide_banner", "-ss", "2", "-i", "/work/s.mp3", "-t", "1.5", "-vn", "-c:a", "aac", "-b:a", "128k",
          "/out/trim-audio.m4a"},
         {{"audio_url", "/out/trim-audio.m4a"}}, "", {"s.mp3"}},
        {"audio whole", buildTrimAudioPlan, {{"audio_url", "s.mp3"}},
         [&] {
             Args args{"-y", "-hide_banner", "-i", "/work/s.mp3"};
             args.insert(args.end(), aacTail.begin(), aacTail.end());
             return args;
         }(),
         {{"audio_url", "/out/trim-audio.m4a"}}, "", {"s.mp3"}},
        {"missing input", buildTrimVideoPlan, {{"end_time", 5}}, {}, {}, "video_url 是必填参数"},
        {"blank input", buildTrimAudioPlan, {{"audio_url", "  "}}, {}, {}, "audio_url 是必填参数"},
        {"equal times after materialising", buildTrimAudioPlan,
         {{"audio_url", "s.mp3"}, {"start_time", 3}, {"end_time", 3}}, {}, {}, "end_time 必须大于 start_time",
         {"s.mp3"}},
        {"negative start", buildTrimAudioPlan, {{"audio_url", "s.mp3"}, {"start_time", -1}}, {}, {},
         "start_time 必须大于等于 0", {"s.mp3"}},
        {"zero end", buildTrimVideoPlan, {{"video_url", "a.mp4"}, {"end_time", "0"}}, {}, {}, "end_time 必须大于 0",
         {"a.mp4"}},
        {"time not a number", buildTrimVideoPlan, {{"video_url", "a.mp4"}, {"start_time", "soon"}}, {}, {},
         "start_time 必须是数字", {"a.mp4"}},
    };
    for (const PlanCase& c : cases) expectPlan(c);
}

TEST(JoinPlans, ConcatThroughAListInTheTemporaryFolder) {
    const PlanCase cases[] = {
        {"video", buildConcatVideoPlan, {{"video_urls", {"a.mp4", "https://h/intro.mp4"}}, {"transitions", Value::array()}},
         {"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", "/tmp/call/concat-1.txt", "-map", "0:v:0", "-map",
          "0:a:0?", "-c", "copy", "/out/concat-video.mp4"},
         {{"video_url", "/out/concat-video.mp4"}}, "", {"a.mp4", "https://h/intro.mp4"}},
        {"audio, blanks dropped", buildConcatAudioPlan, {{"audio_urls", {" ", "/m/one.mp3"}}},
         {"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", "/tmp/call/concat-1.txt", "-vn", "-c:a", "aac",
          "-b:a", "128k", "/out/concat-audio.m4a"},
         {{"audio_url", "/out/concat-audio.m4a"}}, "", {"/m/one.mp3"}},
        {"a transition refused first", buildConcatVideoPlan,
         {{"video_urls", {"a.mp4"}}, {"transitions", {"fade"}}}, {}, {},
         "transitions 当前不支持本地执行，请使用 cloud 模式"},
        {"no list", buildConcatVideoPlan, {}, {}, {}, "video_urls 是必填参数"},
        {"not a list", buildConcatAudioPlan, {{"audio_urls", "a.mp3"}}, {}, {}, "audio_urls 必须是字符串数组"},
        {"only blanks", buildConcatAudioPlan, {{"audio_urls", {"", " "}}}, {}, {}, "audio_urls 至少需要 1 个元素"},
    };
    for (const PlanCase& c : cases) expectPlan(c);
}

TEST(JoinPlans, ListLinesQuoteEveryPathLiterally) {
    testkit::FakeCallSupport call;
    auto plan = buildConcatVideoPlan(Value{{"video_urls", {"/m/it's a, [b] & c%d.mp4", "/m/x:\\y.mp4"}}}, call);
    ASSERT_TRUE(plan);
    EXPECT_EQ(call.tempFiles.at("/tmp/call/concat-1.txt"),
              "file '/m/it'\\''s a, [b] & c%d.mp4'\nfile '/m/x:\\y.mp4'\n");
    EXPECT_EQ(escapeConcatPath("a'b'"), "a'\\''b'\\''");
    EXPECT_EQ(concatListFile(call, {}).error().message(), "至少需要 1 个输入文件");
}

TEST(JoinPlans, AFailedInputStopsBeforeTheNextOneIsRead) {
    testkit::FakeCallSupport call;
    call.failingInputs.emplace("https://h/a.mp4", Error("download failed: HTTP 404"));
    auto plan = buildConcatAudioPlan(Value{{"audio_urls", {"https://h/a.mp4", "https://h/b.mp4"}}}, call);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "download failed: HTTP 404");
    EXPECT_THAT(call.materialized, ElementsAre("https://h/a.mp4"));
    EXPECT_THAT(call.tempFiles, IsEmpty());
}

TEST(MuxAndExtractPlans, ReplaceTheSoundOrTakeItOut) {
    const PlanCase cases[] = {
        {"mux", buildMuxAudioVideoPlan, {{"video_url", "v.mp4"}, {"audio_url", "https://h/s.m4a"}, {"sync_mode", "x"}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-i", "/tmp/call/s.m4a", "-map", "0:v:0", "-map", "1:a:0", "-c:v",
          "copy", "-c:a", "aac", "-b:a", "128k", "-shortest", "/out/mux-audio-video.mp4"},
         {{"video_url", "/out/mux-audio-video.mp4"}}, "", {"v.mp4", "https://h/s.m4a"}},
        {"mux without audio", buildMuxAudioVideoPlan, {{"video_url", "v.mp4"}}, {}, {}, "audio_url 是必填参数"},
        {"extract default", buildExtractAudioPlan, {{"video_url", "v.mp4"}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-map", "0:a:0", "-c:a", "aac", "/out/extract-audio.m4a"},
         {{"audio_url", "/out/extract-audio.m4a"}}, "", {"v.mp4"}},
        {"extract MP3", buildExtractAudioPlan, {{"video_url", "v.mp4"}, {"format", " MP3 "}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-map", "0:a:0", "-c:a", "libmp3lame", "/out/extract-audio.mp3"},
         {{"audio_url", "/out/extract-audio.mp3"}}, "", {"v.mp4"}},
        {"extract M4A", buildExtractAudioPlan, {{"video_url", "v.mp4"}, {"format", "M4a"}},
         {"-y", "-hide_banner", "-i", "/work/v.mp4", "-map", "0:a:0", "-c:a", "aac", "/out/extract-audio.m4a"},
         {{"audio_url", "/out/extract-audio.m4a"}}, "", {"v.mp4"}},
        {"extract wav", buildExtractAudioPlan, {{"video_url", "v.mp4"}, {"format", "wav"}}, {}, {},
         "format 仅支持 mp3 或 m4a", {"v.mp4"}},
        {"format not a string", buildExtractAudioPlan, {{"video_url", "v.mp4"}, {"format", 3}}, {}, {},
         "format 必须是字符串", {"v.mp4"}},
    };
    for (const PlanCase& c : cases) expectPlan(c);
}

// Whatever the parameters hold, an argument list passes the whitelist: inputs are local absolute
// paths (addresses are downloaded first), numbers are formatted, and nothing else is taken over.
TEST(PlanSafety, HostileParametersNeverReachFFmpegAsOptionsOrAddresses) {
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
        testkit::FakeCallSupport call;
        auto plan = build(params, call);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_TRUE(DefaultFFmpegPolicy().ValidateArgs(plan->Args));
    }
}

}  // namespace
}  // namespace kestrova::local
