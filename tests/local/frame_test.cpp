/*
 * Drives runHandler through small plan functions and a fake call, so no real ffmpeg or ffprobe run
 * is needed. A plan supplies ffmpeg arguments and a result value; the tests then check the
 * argument adjustment, the probing of the output file and the result or error that comes back.
 * Canned outputs are stored under complete argument lists, so each key also states the exact
 * command expected. The later tests call the probe helpers and the H.264 argument builder
 * directly.
 */
#include "local/frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/media.hpp"
#include "support/fake_call.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

// Serves as a lookup key, so it has to match the ffprobe command token for token, including order;
// a changed option there must be repeated here.
Args probeArgs(const std::string& path) {
    return {"-v", "error", "-show_entries", "format=duration:stream=width,height", "-of", "json", path};
}

Result<FFmpegPlan> planVideo(const Value&, CallSupport&) {
    return FFmpegPlan{{"-y", "-i", "/in.mp4", "/out/v.mp4"}, Value{{"video_url", "/out/v.mp4"}}};
}
Result<FFmpegPlan> planAudio(const Value&, CallSupport&) {
    return FFmpegPlan{{"-y", "-i", "/in.mp4", "/out/a.m4a"}, Value{{"audio_url", "/out/a.m4a"}}};
}
// The empty result value is what makes runHandler fall back to returning ffmpeg's printed text.
Result<FFmpegPlan> planWithoutResult(const Value&, CallSupport&) {
    return FFmpegPlan{{"-y", "-i", "/in.mp4", "/o"}, {}};
}
Result<FFmpegPlan> planOutsideTheWhitelist(const Value&, CallSupport&) {
    return FFmpegPlan{{"-y", "-i", "/in.mp4", "-vcodec", "h264", "/o"}, {}};
}
Result<FFmpegPlan> planFailing(const Value&, CallSupport&) { return fail("video_url 是必填参数"); }
// Returns a finished Value instead of a plan, which makes runHandler hand over params and call
// directly.
Result<Value> ownHandler(const Value& params, CallSupport& call) {
    return Value{{"echo", params}, {"encoder", call.h264Encoder()}};
}

TEST(FFmpegFrame, RunsThePlanAndEnrichesAVideoResult) {
    testkit::FakeCallSupport call;
    // The plan itself has no -movflags; the key shows the pair being inserted just before the .mp4
    // output path.
    call.ffmpegOutputs[{"-y", "-i", "/in.mp4", "-movflags", "+faststart", "/out/v.mp4"}] =
        std::string("frame=  25 fps=0.0\n");
    // The first stream has no size, so the dimensions must come from the second. For 1080x1920 the
    // label is 1080p, not 1920p, and the duration string "4.016000" becomes the number 4.016.
    call.ffprobeOutputs[probeArgs("/out/v.mp4")] =
        std::string(R"({"streams": [{}, {"width": 1080, "height": 1920}], "format": {"duration": "4.016000"}})");
    auto result = runHandler(planVideo, Value::object(), call);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (Value{{"video_url", "/out/v.mp4"}, {"duration", 4.016}, {"resolution", "1080p"}}));
}

TEST(FFmpegFrame, AudioResultsGetNoResolutionAndAnOutputWithoutMediaIsNoSuccess) {
    testkit::FakeCallSupport call;
    call.ffmpegOutputs[{"-y", "-i", "/in.mp4", "-movflags", "+faststart", "/out/a.m4a"}] = std::string("");
    // The probe reports 640x480 here, yet the audio result must carry only the duration.
    call.ffprobeOutputs[probeArgs("/out/a.m4a")] =
        std::string(R"({"streams": [{"width": 640, "height": 480}], "format": {"duration": "2.5"}})");
    EXPECT_EQ(runHandler(planAudio, Value::object(), call).value(),
              (Value{{"audio_url", "/out/a.m4a"}, {"duration", 2.5}}));

    // A failed probe, unparsable JSON and a duration that is non-numeric, zero or infinite all end
    // in the same error, even though ffmpeg itself succeeded. The probe's own "exit status 1" is
    // not passed on.
    for (const Result<std::string>& probe :
         {Result<std::string>(fail("exit status 1")), Result<std::string>("not json"),
          Result<std::string>(R"({"format": {"duration": "N/A"}})"),
          Result<std::string>(R"({"format": {"duration": "0.000000"}})"),
          Result<std::string>(R"({"format": {"duration": "inf"}})")}) {
        call.ffprobeOutputs[probeArgs("/out/a.m4a")] = probe;
        auto result = runHandler(planAudio, Value::object(), call);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "输出文件不含可解码的媒体");
    }
}

Result<FFmpegPlan> planExplainingAnEmptyOutput(const Value&, CallSupport&) {
    FFmpegPlan plan{{"-y", "-i", "/in.mp4", "/out/c.mkv"}, Value{{"video_url", "/out/c.mkv"}}};
    // Replaces the general no-media message when the output turns out empty, here because a start
    // at 25 s lies past the 20 s input.
    plan.WhenEmpty = [](CallSupport&) { return Error("start_time 25 超出输入媒体时长 20 秒"); };
    return plan;
}

TEST(FFmpegFrame, APlanExplainsItsEmptyOutputAndOtherContainersKeepTheirIndexWhereItIs) {
    testkit::FakeCallSupport call;
    // For .mkv the arguments stay exactly as planned, without -movflags.
    call.ffmpegOutputs[{"-y", "-i", "/in.mp4", "/out/c.mkv"}] = std::string("");
    call.ffprobeOutputs[probeArgs("/out/c.mkv")] = std::string(R"({"format": {"duration": "0"}})");
    EXPECT_EQ(runHandler(planExplainingAnEmptyOutput, Value::object(), call).error().message(),
              "start_time 25 超出输入媒体时长 20 秒");
}

TEST(FFmpegFrame, AnEmptyResultKeepsWhatFFmpegPrinted) {
    testkit::FakeCallSupport call;
    call.ffmpegOutputs[{"-y", "-i", "/in.mp4", "/o"}] = std::string("  done\n");
    // Surrounding whitespace is trimmed, so "  done\n" becomes "done", and with no media result
    // nothing is probed.
    EXPECT_EQ(runHandler(planWithoutResult, Value::object(), call).value(), (Value{{"ffmpeg_output", "done"}}));
    EXPECT_THAT(call.ffprobeRuns, IsEmpty());
}

TEST(FFmpegFrame, RefusesBeforeRunningAndPassesErrorsOn) {
    testkit::FakeCallSupport call;
    EXPECT_EQ(runHandler(planOutsideTheWhitelist, Value::object(), call).error().message(),
              "ffmpeg 参数不在白名单内: -vcodec");
    EXPECT_EQ(runHandler(planFailing, Value::object(), call).error().message(), "video_url 是必填参数");
    // Checked before the next case, which does run ffmpeg.
    EXPECT_THAT(call.ffmpegRuns, IsEmpty());

    call.ffmpegOutputs[{"-y", "-i", "/in.mp4", "-movflags", "+faststart", "/out/v.mp4"}] =
        fail("exit status 1: No such file");
    // An ffmpeg failure keeps its message unchanged and stops the handler before any probe.
    EXPECT_EQ(runHandler(planVideo, Value::object(), call).error().message(), "exit status 1: No such file");
    EXPECT_THAT(call.ffprobeRuns, IsEmpty());
}

TEST(FFmpegFrame, OwnHandlersAreCalledAsTheyAre) {
    testkit::FakeCallSupport call;
    call.encoder = "h264_videotoolbox";
    EXPECT_EQ(runHandler(ownHandler, Value{{"k", 1}}, call).value(),
              (Value{{"echo", {{"k", 1}}}, {"encoder", "h264_videotoolbox"}}));
}

TEST(MediaProbes, AudioStreamsAndDurations) {
    testkit::FakeCallSupport call;
    const Args audioArgs{"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type", "-of", "csv=p=0"};
    auto audioOf = [&](const std::string& path) {
        Args args = audioArgs;
        args.push_back(path);
        return args;
    };
    call.ffprobeOutputs[audioOf("/two")] = std::string("audio\naudio\n");
    // A lone newline counts as no audio stream, whereas a failed probe is an error rather than
    // false.
    call.ffprobeOutputs[audioOf("/none")] = std::string("\n");
    call.ffprobeOutputs[audioOf("/broken")] = fail("exit status 1");
    EXPECT_TRUE(probeHasAudioStream(call, "/two").value());
    EXPECT_FALSE(probeHasAudioStream(call, "/none").value());
    EXPECT_EQ(probeHasAudioStream(call, "/broken").error().message(), "exit status 1");

    // Padding around the number is tolerated: " 10.5 " reads as 10.5. Zero is refused with an
    // error about the input, unlike the output check in runHandler.
    call.ffprobeOutputs[probeArgs("/ok")] = std::string(R"({"format": {"duration": " 10.5 "}})");
    call.ffprobeOutputs[probeArgs("/zero")] = std::string(R"({"format": {"duration": "0"}})");
    EXPECT_EQ(probeMediaDuration(call, "/ok").value(), 10.5);
    EXPECT_EQ(probeMediaDuration(call, "/zero").error().message(), "无法读取输入媒体时长");
}

TEST(H264Output, PixelFormatForTheEncodersThatNeedIt) {
    EXPECT_THAT(h264OutputArgs("libopenh264", "1300k"), ElementsAre("-c:v", "libopenh264", "-b:v", "1300k"));
    EXPECT_THAT(h264OutputArgs("h264_videotoolbox", "1200k"),
                ElementsAre("-c:v", "h264_videotoolbox", "-b:v", "1200k", "-pix_fmt", "yuv420p"));
    // libx264 works by quality (-crf 20), so the 1200k passed in does not appear; libopenh264 is
    // the one that gets no -pix_fmt.
    EXPECT_THAT(h264OutputArgs("libx264", "1200k"),
                ElementsAre("-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p"));
}

}  // namespace
}  // namespace kestrova::local
