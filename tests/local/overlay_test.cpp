#include "local/plans/overlay.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_call.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Takes the parameters by value and sets both required inputs, overwriting them if a case already
// had them, so that cases need to list just the options they are about.
Value withInputs(Value params) {
    params["video_url"] = "clip.mp4";
    params["sub_image_url"] = "logo.png";
    return params;
}

TEST(OverlayPlan, PlacesTheImageWithTheDefaults) {
    testkit::FakeCallSupport call("add-image-to-video");
    // callback_args has no counterpart in the arguments or the result expected below, so an
    // unrelated parameter must pass without an error and leave no trace.
    const auto plan = buildAddImageToVideoPlan(withInputs(Value{{"callback_args", "x"}}), call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->Args, (std::vector<std::string>{"-y",
                                                    "-hide_banner",
                                                    "-i",
                                                    "/work/clip.mp4",
                                                    "-i",
                                                    "/work/logo.png",
                                                    "-filter_complex",
                                                    "[0:v][1:v]overlay=W*0.85:H*0.9[outv]",
                                                    "-map",
                                                    "[outv]",
                                                    "-map",
                                                    "0:a:0?",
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
                                                    "/out/add-image-to-video.mp4"}));
    EXPECT_EQ(plan->Result, (Value{{"video_url", "/out/add-image-to-video.mp4"}}));
    // The order matters as well as the names: the video becomes input 0 and the image input 1,
    // which is what [0:v] and [1:v] in the graph refer to.
    EXPECT_THAT(call.materialized, ElementsAre("clip.mp4", "logo.png"));
}

TEST(OverlayPlan, BuildsTheGraphFromSizesPositionsAndTimes) {
    const struct {
        const char* name;
        Value params;
        const char* graph;
    } cases[] = {
        {"width only", Value{{"sub_image_width", "20%"}},
         "[1:v][0:v]scale2ref=w=iw*0.2:h=ih*0.05[wm][base];[base][wm]overlay=W*0.85:H*0.9[outv]"},
        {"height only", Value{{"sub_image_height", " 10% "}},
         "[1:v][0:v]scale2ref=w=iw*0.1:h=ih*0.1[wm][base];[base][wm]overlay=W*0.85:H*0.9[outv]"},
        // -1 keeps the image's aspect ratio from the other side, or the image's size on both.
        {"width from the height", Value{{"sub_image_width", "-1"}, {"sub_image_height", "10%"}},
         "[1:v][0:v]scale2ref=w=oh*mdar:h=ih*0.1[wm][base];[base][wm]overlay=W*0.85:H*0.9[outv]"},
        {"height from the default width", Value{{"sub_image_height", " -1 "}},
         "[1:v][0:v]scale2ref=w=iw*0.1:h=ow/mdar[wm][base];[base][wm]overlay=W*0.85:H*0.9[outv]"},
        {"the image's own size", Value{{"sub_image_width", "-1"}, {"sub_image_height", "-1"}},
         "[1:v][0:v]scale2ref=w=main_w:h=main_h[wm][base];[base][wm]overlay=W*0.85:H*0.9[outv]"},
        {"blank sizes do not scale", Value{{"sub_image_width", " "}, {"sub_image_height", ""}},
         "[0:v][1:v]overlay=W*0.85:H*0.9[outv]"},
        {"pixels", Value{{"sub_image_pos_x", "0"}, {"sub_image_pos_y", "0"}}, "[0:v][1:v]overlay=0:0[outv]"},
        {"fractional percentages", Value{{"sub_image_pos_x", "12.5%"}, {"sub_image_pos_y", "-3%"}},
         "[0:v][1:v]overlay=W*0.125:H*-0.03[outv]"},
        {"a window", Value{{"start_time", 2}, {"end_time", 5.0}},
         "[0:v][1:v]overlay=W*0.85:H*0.9:enable='between(t,2,5)'[outv]"},
        {"from a start", Value{{"start_time", 2.5}}, "[0:v][1:v]overlay=W*0.85:H*0.9:enable='gte(t,2.5)'[outv]"},
        {"up to an end", Value{{"end_time", 5}}, "[0:v][1:v]overlay=W*0.85:H*0.9:enable='lte(t,5)'[outv]"},
        {"scaled and windowed", Value{{"sub_image_width", "100"}, {"sub_image_pos_x", "10"}, {"end_time", 0.1}},
         "[1:v][0:v]scale2ref=w=100:h=ih*0.05[wm][base];[base][wm]overlay=10:H*0.9:enable='lte(t,0.1)'[outv]"},
        {"numbers in any notation are written plainly", Value{{"sub_image_width", "1e2"}, {"sub_image_pos_y", "16.50"}},
         "[1:v][0:v]scale2ref=w=100:h=ih*0.05[wm][base];[base][wm]overlay=W*0.85:16.5[outv]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call("add-image-to-video");
        const auto plan = buildAddImageToVideoPlan(withInputs(c.params), call);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        EXPECT_EQ(plan->Args[7], c.graph);
    }
}

// Sizes, positions and times are read before anything runs; what is not a value of its parameter
// is that parameter's error, so that no text of theirs reaches the filter graph.
TEST(OverlayPlan, RefusesValuesThatAreNotPixelsPercentagesOrTimes) {
    const std::string size = " 必须是大于 0 的像素值或百分比（如 160、10%），或 -1（按图片宽高比）";
    const std::string position = " 必须是像素值或百分比（如 20、85%）";
    const struct {
        Value params;
        std::string message;
    } cases[] = {
        {Value{{"sub_image_width", "abc"}}, "sub_image_width" + size},
        {Value{{"sub_image_height", "0"}}, "sub_image_height" + size},
        {Value{{"sub_image_width", "-5%"}}, "sub_image_width" + size},
        {Value{{"sub_image_height", "main_h/4"}}, "sub_image_height" + size},
        {Value{{"sub_image_width", "inf%"}}, "sub_image_width" + size},
        {Value{{"sub_image_pos_x", "1x%"}}, "sub_image_pos_x" + position},
        {Value{{"sub_image_pos_y", "0,drawbox=c=blue:t=fill"}}, "sub_image_pos_y" + position},
        {Value{{"sub_image_pos_x", "0[x];[x]null"}}, "sub_image_pos_x" + position},
        {Value{{"sub_image_pos_y", "W-w-10"}}, "sub_image_pos_y" + position},
        {Value{{"start_time", "soon"}}, "start_time 必须是数字"},
        {Value{{"end_time", "nan"}}, "end_time 必须是数字"},
        {Value{{"start_time", 5}, {"end_time", 2}}, "end_time 必须大于 start_time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        testkit::FakeCallSupport call("add-image-to-video");
        const auto plan = buildAddImageToVideoPlan(withInputs(c.params), call);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), c.message);
        EXPECT_THAT(call.probed, IsEmpty());
    }
}

// The cases bypass withInputs because it would fill in the very parameters they leave out or
// spoil.
TEST(OverlayPlan, ChecksBothInputsBeforeFetchingEither) {
    const struct {
        const char* name;
        Value params;
        const char* message;
    } cases[] = {
        {"no video", Value{{"sub_image_url", "https://media.test/logo.png"}}, "video_url 是必填参数"},
        {"no image", Value{{"video_url", "https://media.test/clip.mp4"}}, "sub_image_url 是必填参数"},
        {"blank image", Value{{"video_url", "https://media.test/clip.mp4"}, {"sub_image_url", " "}},
         "sub_image_url 是必填参数"},
        {"image not a string", Value{{"video_url", "https://media.test/clip.mp4"}, {"sub_image_url", 1}},
         "sub_image_url 必须是字符串"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call("add-image-to-video");
        const auto plan = buildAddImageToVideoPlan(c.params, call);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), c.message);
        // In the image cases the video is fine, so an empty list proves that the image was checked
        // before the video was fetched, not merely before its own fetch.
        EXPECT_THAT(call.materialized, IsEmpty());
    }
}

TEST(OverlayPlan, AFailedVideoStopsBeforeTheImage) {
    testkit::FakeCallSupport call("add-image-to-video");
    // The failure is keyed by the input's own text, so it strikes the video and leaves the image
    // fetchable. Only the order of the two fetches can keep the image out of the list below.
    call.failingInputs.emplace("https://media.test/clip.mp4", Error("download failed: HTTP 500"));
    const auto plan = buildAddImageToVideoPlan(
        Value{{"video_url", "https://media.test/clip.mp4"}, {"sub_image_url", "https://media.test/logo.png"}}, call);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), "download failed: HTTP 500");
    // The failed attempt is recorded too, which is why the video is listed although it was not
    // obtained.
    EXPECT_THAT(call.materialized, ElementsAre("https://media.test/clip.mp4"));
    EXPECT_THAT(call.downloads, IsEmpty());
}

class OverlayRun : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::makeClip(sandbox_, "clip.mp4", testkit::kBlackClip);
        // The quote, space and brackets would all need escaping inside a filter graph. They do no
        // harm here because the path travels as an argument of its own, after -i.
        testkit::makeImage(sandbox_, "it's [logo].png");
    }

    // The plan's own argument list with the output in the sandbox, run by the real ffmpeg.
    testkit::RunResult runPlan(Value params) {
        params["video_url"] = clip_;
        params["sub_image_url"] = image_;
        testkit::FakeCallSupport call("add-image-to-video");
        auto plan = buildAddImageToVideoPlan(params, call);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded here and the next line keeps the missing plan from being dereferenced.
        EXPECT_TRUE(plan.has_value()) << plan.error().message();
        if (!plan) return {};
        // Relies on the output path being the last argument, as the full list in
        // PlacesTheImageWithTheDefaults shows.
        plan->Args.back() = output_;
        return testkit::run("ffmpeg", plan->Args, sandbox_.env());
    }

    // Must stay the first member: the three paths below are initialized from it, and members are
    // initialized in order of declaration.
    testkit::Sandbox sandbox_;
    const std::string clip_ = sandbox_.path("clip.mp4");
    const std::string image_ = sandbox_.path("it's [logo].png");
    const std::string output_ = sandbox_.path("out.mp4");
};

// Sizes are shares of the video, -1 keeps the (square) image square, positions are pixels or
// shares. Red shows in the box and nowhere else.
TEST_F(OverlayRun, ScalesAndPlacesTheImage) {
    const struct {
        const char* name;
        Value params;
        testkit::Region box;
    } cases[] = {
        {"shares of the video",
         Value{{"sub_image_width", "20%"},
               {"sub_image_height", "10%"},
               {"sub_image_pos_x", "40"},
               {"sub_image_pos_y", "20"},
               {"start_time", 0.5}},
         {40, 20, 64, 24}},
        {"aspect kept",
         Value{{"sub_image_width", "-1"},
               {"sub_image_height", "10%"},
               {"sub_image_pos_x", "100"},
               {"sub_image_pos_y", "50%"},
               {"start_time", 0.5}},
         {100, 120, 24, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ran = runPlan(c.params);
        ASSERT_EQ(ran.status, 0) << ran.err;
        testkit::expectClipLikeOutput(sandbox_, output_);

        const auto& box = c.box;
        const auto shown = testkit::frameAt(sandbox_, output_, "1");
        const auto red = [&](const testkit::Region& region) {
            return testkit::countPixels(shown, region, testkit::isRed);
        };
        const int inner = (box.width - 4) * (box.height - 4);
        EXPECT_GE(red({box.x + 2, box.y + 2, box.width - 4, box.height - 4}), inner * 9 / 10);
        EXPECT_EQ(red({0, 0, box.x - 2, testkit::kClipHeight}), 0);
        EXPECT_EQ(red({box.x + box.width + 2, 0, testkit::kClipWidth, testkit::kClipHeight}), 0);
        EXPECT_EQ(red({0, 0, testkit::kClipWidth, box.y - 2}), 0);
        EXPECT_EQ(red({0, box.y + box.height + 2, testkit::kClipWidth, testkit::kClipHeight}), 0);
        // Before the start time the frame is the video's own.
        const auto hidden = testkit::frameAt(sandbox_, output_, "0.2");
        EXPECT_EQ(testkit::countPixels(hidden, {0, 0, testkit::kClipWidth, testkit::kClipHeight}, testkit::isRed), 0);
    }
}

}  // namespace
}  // namespace kestrova::local
