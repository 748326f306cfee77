#include "local/frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/media.hpp"
#include "local/plans/length.hpp"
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
    plan.whenEmpty = [](CallSupport&) { return Error("start_time 25 超出输入媒体时长 20 秒"); };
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

// A join by stream copy whose output is not as long as its inputs together.
Result<FFmpegPlan> planCheckedWithAFallback(const Value&, CallSupport&) {
    FFmpegPlan plan{{"-y", "-f", "concat", "-i", "/l.txt", "/out/j.mkv"}, Value{{"video_url", "/out/j.mkv"}}};
    plan.checkLength = lengthWithin({3.9, 4.1});
    plan.fallback = [](CallSupport&) -> Result<FFmpegPlan> {
        FFmpegPlan filtered{{"-y", "-i", "/a", "-i", "/b", "-filter_complex", "concat", "/out/again.mkv"},
                            Value{{"video_url", "/out/again.mkv"}}};
        filtered.checkLength = lengthWithin({3.9, 4.1});
        return filtered;
    };
    return plan;
}

TEST(FFmpegFrame, AnOutputOfTheWrongLengthIsRunAgainOrNoSuccess) {
    const std::string copyProbe = R"({"format": {"duration": "23.461"}})";
    for (const std::string filteredProbe :
         {R"({"format": {"duration": "4.02"}})", R"({"format": {"duration": "177"}})"}) {
        SCOPED_TRACE(filteredProbe);
        testkit::FakeCallSupport call;
        call.ffmpegOutputs[{"-y", "-f", "concat", "-i", "/l.txt", "/out/j.mkv"}] = std::string("");
        call.ffmpegOutputs[{"-y", "-i", "/a", "-i", "/b", "-filter_complex", "concat", "/out/again.mkv"}] =
            std::string("");
        call.ffprobeOutputs[probeArgs("/out/j.mkv")] = copyProbe;
        call.ffprobeOutputs[probeArgs("/out/again.mkv")] = filteredProbe;
        auto result = runHandler(planCheckedWithAFallback, Value::object(), call);
        EXPECT_EQ(call.ffmpegRuns.size(), 2u);
        if (filteredProbe.find("4.02") != std::string::npos) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ((*result)["duration"], 4.02);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), "输出时长 177 秒不在预期的 3.9 到 4.1 秒之内");
        }
    }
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

// What the joins compare and the plans measure, from one ffprobe of each input.
TEST(MediaProbes, StreamsWithWhatACopyMustAgreeIn) {
    testkit::FakeCallSupport call;
    const Args args{"-v",
                    "error",
                    "-show_data_hash",
                    "CRC32",
                    "-show_entries",
                    "format=format_name,duration:stream=codec_type,codec_name,profile,codec_tag_string,extradata_hash,"
                    "time_base,width,height,pix_fmt,sample_aspect_ratio,avg_frame_rate,r_frame_rate,sample_rate,"
                    "channels,channel_layout,sample_fmt,duration:stream_side_data=rotation",
                    "-of",
                    "json",
                    "/phone.mov"};
    call.ffprobeOutputs[args] = std::string(R"({"streams": [
        {"codec_type": "audio", "codec_name": "aac", "profile": "LC", "codec_tag_string": "mp4a",
         "extradata_hash": "CRC32:11", "time_base": "1/48000", "sample_rate": "48000", "channels": 2,
         "channel_layout": "stereo", "sample_fmt": "fltp", "duration": "3.001000"},
        {"codec_type": "video", "codec_name": "hevc", "profile": "Main 10", "codec_tag_string": "hvc1",
         "extradata_hash": "CRC32:22", "time_base": "1/600", "width": 1920, "height": 1080, "pix_fmt": "yuv420p10le",
         "sample_aspect_ratio": "2:2", "avg_frame_rate": "1800/61", "r_frame_rate": "30/1", "duration": "3.05",
         "side_data_list": [{"rotation": -90}]},
        {"codec_type": "data"}],
        "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "3.050000"}})");
    auto streams = probeMediaStreams(call, "/phone.mov");
    ASSERT_TRUE(streams) << streams.error().message();
    EXPECT_EQ(streams->container, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_THAT(streams->streamTypes, ElementsAre("audio", "video", "data"));
    EXPECT_EQ(streams->duration, 3.05);
    ASSERT_TRUE(streams->picture && streams->sound);
    const MediaStreams::Picture& picture = *streams->picture;
    EXPECT_EQ(picture.coding, (StreamCoding{"Main 10", "hvc1", "CRC32:22", "1/600"}));
    EXPECT_EQ(picture.rotation, 90);
    EXPECT_EQ(picture.sampleAspect, (SampleAspect{1, 1}));
    EXPECT_EQ(picture.baseRate, "30/1");
    EXPECT_EQ(picture.frameRate, "1800/61");
    EXPECT_EQ(picture.displayWidth(), 1080);
    EXPECT_EQ(picture.displayHeight(), 1920);
    EXPECT_EQ(streams->sound->coding, (StreamCoding{"LC", "mp4a", "CRC32:11", "1/48000"}));
    EXPECT_EQ(streams->sound->sampleFormat, "fltp");
    EXPECT_EQ(streams->lengthOf(streams->sound), 3.001);

    EXPECT_EQ(parseSampleAspect("40:33"), (SampleAspect{40, 33}));
    for (const char* square : {"0:1", "N/A", "", "4:0", "-4:3"}) EXPECT_EQ(parseSampleAspect(square), SampleAspect{});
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
