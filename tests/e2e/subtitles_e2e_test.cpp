// Subtitles burned in and images laid over through the binary, from local paths (and, once for
// each, from a loopback file server: every input passes the same fetch): each output frame is
// compared with the source's frame of the same moment and must differ where the text or the image
// belongs, when it belongs there, and nowhere else.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testkit::changedPixels;
using testkit::CliRun;
using testkit::entriesOf;
using testkit::expectClipLikeOutput;
using testkit::frameAt;
using testkit::Frame;
using testkit::Inputs;
using testkit::kBlackClip;
using testkit::kestrova;
using testkit::leftoverCallFolders;
using testkit::makeClip;
using testkit::makeImage;
using testkit::Region;
using testkit::serveFolder;
namespace fs = std::filesystem;

constexpr int kWidth = testkit::kClipWidth;
constexpr int kHeight = testkit::kClipHeight;
constexpr Region kWhole{0, 0, kWidth, kHeight};
// The thirds of the frame: the position presets put a line of text in one of them.
constexpr Region kTop{0, 0, kWidth, kHeight / 3};
constexpr Region kMiddle{0, kHeight / 3, kWidth, kHeight / 3};
constexpr Region kBottom{0, 2 * kHeight / 3, kWidth, kHeight / 3};
// A short line of text changes at least this many pixels.
constexpr int kTextPixels = 150;

// The characters the filter graph reads, in the names of the subtitle and image files.
const std::string kGraphName = "it's: a, [b]; c=d 100% 字幕";

const std::string kSRT = "1\n00:00:00,500 --> 00:00:01,500\nHello\n";

// Its own style says white text at the top; the call's style decides.
const std::string kASS =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,8,10,10,10,"
    "1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,ASS\n";

class BurnInAndOverlay : public testkit::MediaCallTest {
protected:
    BurnInAndOverlay() { makeClip(sandbox_, "media/clip.mp4", kBlackClip); }

    // Runs a capability on the clip (given as `inputs` says) locally and expects an H.264 copy of
    // it in out/, with the clip's duration and resolution in the document and nothing left
    // behind; gives its path.
    std::string succeed(const std::string& capability, std::vector<std::string> args, Inputs inputs = Inputs::Local) {
        args.insert(args.begin(), {"--local", "editing", capability, "--video-url", input("clip.mp4", inputs)});
        const CliRun run = kestrova(sandbox_, args);
        EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "");
        const std::string path(stringMember(run.document, "video_url").value_or(""));
        EXPECT_THAT(path, StartsWith(fs::canonical(sandbox_.path("out")).string() + "/clip_" + capability));
        EXPECT_NEAR(numberMember(run.document, "duration").value_or(0), 2, 0.1);
        EXPECT_EQ(run.document["resolution"], "240p");
        if (!path.empty()) expectClipLikeOutput(sandbox_, path);
        EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
        return path;
    }

    // At `seconds`, the output differs from the source in `region` by at least `least` pixels,
    // and nowhere outside it.
    void expectMarkedIn(const std::string& output, const std::string& seconds, const Region& region, int least) {
        SCOPED_TRACE("at " + seconds + " s");
        const Frame before = frameAt(sandbox_, source_, seconds);
        const Frame after = frameAt(sandbox_, output, seconds);
        const int inside = changedPixels(before, after, region);
        EXPECT_GE(inside, least);
        EXPECT_EQ(changedPixels(before, after, kWhole), inside) << "pixels changed outside the region";
    }

    void expectUnmarked(const std::string& output, const std::string& seconds) {
        const Frame before = frameAt(sandbox_, source_, seconds);
        const Frame after = frameAt(sandbox_, output, seconds);
        EXPECT_EQ(changedPixels(before, after, kWhole), 0) << "at " << seconds << " s";
    }

    int redPixels(const std::string& output, const std::string& seconds, const Region& region) {
        return testkit::countPixels(frameAt(sandbox_, output, seconds), region, testkit::isRed);
    }

    const std::string source_ = sandbox_.path("media/clip.mp4");
};

// Clip and file are addresses here: fetched into the call's folder, the file under the name its
// address ends in.
TEST_F(BurnInAndOverlay, ARemoteSRTFileShowsAtTheBottomDuringItsCue) {
    sandbox_.writeFile("media/" + kGraphName + ".srt", kSRT);
    const std::string output = succeed("add-subtitle-to-video",
                                       {"--subtitle-url", input(kGraphName + ".srt", Inputs::Remote)}, Inputs::Remote);
    expectMarkedIn(output, "1", kBottom, kTextPixels);
    expectUnmarked(output, "0.2");
    expectUnmarked(output, "1.8");
}

// The call's style wins over the file's own: red in the middle rather than white at the top.
TEST_F(BurnInAndOverlay, AnASSFileShowsInTheCallsStyle) {
    sandbox_.writeFile("media/" + kGraphName + ".ass", kASS);
    const std::string output =
        succeed("add-subtitle-to-video", {"--subtitle-url", input(kGraphName + ".ass"), "--subtitle-pos-preset",
                                          "center", "--subtitle-font-color", "#FF0000FF"});
    expectMarkedIn(output, "1", kMiddle, kTextPixels);
    EXPECT_GT(redPixels(output, "1", kMiddle), kTextPixels / 2);
    expectUnmarked(output, "0.2");
    expectUnmarked(output, "1.8");
}

// Each cue shows during its own times only; text with the graph's characters is text.
TEST_F(BurnInAndOverlay, AnEnglishCueListShowsEachCueInTurn) {
    const std::string output =
        succeed("add-subtitle-to-video",
                {"--subtitles", R"([{"subtitle_text": "Hi, it's 100%", "start_time": 0.2, "end_time": 0.8},
                            {"subtitle_text": "[b]; c=d", "start_time": 1.2, "end_time": 1.8}])"});
    expectMarkedIn(output, "0.5", kBottom, kTextPixels);
    expectUnmarked(output, "1");
    expectMarkedIn(output, "1.5", kBottom, kTextPixels);
    expectUnmarked(output, "1.9");
}

// No Chinese font is needed to see the burn-in: a missing glyph is drawn as a box.
TEST_F(BurnInAndOverlay, AChineseCueListShowsAtTheTop) {
    const std::string output =
        succeed("add-subtitle-to-video",
                {"--subtitles", R"([{"subtitle_text": "你好，世界", "start_time": 0, "end_time": 1.5}])",
                 "--subtitle-pos-preset", "top_center", "--subtitle-font-size", "40"});
    expectMarkedIn(output, "0", kTop, kTextPixels);
    expectMarkedIn(output, "1", kTop, kTextPixels);
    expectUnmarked(output, "1.8");
}

// Unscaled, the 32x32 image's corner sits at 85 % and 90 % of the frame, cut off at the bottom.
// Clip and image are addresses here.
TEST_F(BurnInAndOverlay, ARemoteImageSitsAtItsDefaultPlaceThroughout) {
    makeImage(sandbox_, "media/" + kGraphName + ".png");
    const std::string output =
        succeed("add-image-to-video", {"--sub-image-url", input(kGraphName + ".png", Inputs::Remote)}, Inputs::Remote);
    const Region image{272, 216, 32, 24};
    for (const std::string seconds : {"0", "1", "1.9"}) {
        expectMarkedIn(output, seconds, {image.x - 2, image.y - 2, image.width + 4, image.height + 4},
                       image.width * image.height * 9 / 10);
        EXPECT_GE(redPixels(output, seconds, image), image.width * image.height * 9 / 10);
    }
}

// Sizes are shares of the video, positions pixels or shares, and the image shows only in its window.
TEST_F(BurnInAndOverlay, AScaledImageShowsInItsWindowOnly) {
    makeImage(sandbox_, "media/logo.png");
    const std::string output =
        succeed("add-image-to-video",
                {"--sub-image-url", input("logo.png"), "--sub-image-width", "25%", "--sub-image-height", "25%",
                 "--sub-image-pos-x", "10", "--sub-image-pos-y", "10%", "--start-time", "1", "--end-time", "1.6"});
    const Region image{10, 24, 80, 60};
    expectUnmarked(output, "0.5");
    expectMarkedIn(output, "1.2", {image.x - 2, image.y - 2, image.width + 4, image.height + 4},
                   image.width * image.height * 9 / 10);
    EXPECT_GE(redPixels(output, "1.2", image), image.width * image.height * 9 / 10);
    expectUnmarked(output, "1.8");
}

// The failures of both capabilities, each in its document with status 1, with neither an output
// nor a call folder left behind (a download made before the failure goes with the folder).
TEST(BurnInAndOverlayErrors, FailuresAreDocumentedAndLeaveNothing) {
    testkit::Sandbox sandbox;
    testkit::LoopbackServer server;
    serveFolder(server, sandbox.path("media"));
    const std::string clip = makeClip(sandbox, "media/clip.mp4", kBlackClip);
    makeImage(sandbox, "media/logo.png");
    sandbox.writeFile("media/garbage.srt", "this is not a subtitle file\n");
    sandbox.writeFile("media/text.png", "this is not an image\n");
    const std::string remoteClip = server.url("/files/clip.mp4");
    const std::string subtitle = "local 执行失败(add-subtitle-to-video/generated): ";
    const std::string overlay = "local 执行失败(add-image-to-video/generated): ";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::string code;
        std::string detail = "";  // what the message holds further on
    } cases[] = {
        {"missing subtitle file",
         {"add-subtitle-to-video", "--video-url", clip, "--subtitle-url", sandbox.path("media/none.srt")},
         subtitle + "exit status 1: ",
         "ExecutionFailed"},
        {"not a subtitle file",
         {"add-subtitle-to-video", "--video-url", remoteClip, "--subtitle-url", sandbox.path("media/garbage.srt")},
         subtitle + "exit status 1: ",
         "ExecutionFailed"},
        {"subtitle file not served",
         {"add-subtitle-to-video", "--video-url", remoteClip, "--subtitle-url", server.url("/files/none.srt")},
         subtitle + "download failed: HTTP 404",
         "DownloadFailed"},
        {"no subtitles",
         {"add-subtitle-to-video", "--video-url", clip},
         subtitle + "subtitle_url 和 subtitles 至少需要提供一个",
         "ParamInsufficient"},
        {"empty cue list",
         {"add-subtitle-to-video", "--video-url", clip, "--subtitles", "[]"},
         subtitle + "subtitles 至少需要 1 个元素",
         "ParamInsufficient"},
        {"cue not an object",
         {"add-subtitle-to-video", "--video-url", clip, "--subtitles", R"(["Hello"])"},
         subtitle + "subtitles[0] 必须是对象",
         "InvalidParamType"},
        {"cue ending before it starts",
         {"add-subtitle-to-video", "--video-url", remoteClip, "--subtitles",
          R"([{"subtitle_text": "a", "start_time": 0, "end_time": 1}, {"subtitle_text": "b", "start_time": 2, "end_time": 1}])"},
         subtitle + "subtitles[1].end_time 必须大于 start_time",
         "ParamOutOfRange"},
        {"blank image",
         {"add-image-to-video", "--video-url", clip, "--sub-image-url", " "},
         overlay + "sub_image_url 是必填参数",
         "MissingRequiredParam"},
        {"image not served",
         {"add-image-to-video", "--video-url", remoteClip, "--sub-image-url", server.url("/files/none.png")},
         overlay + "download failed: HTTP 404",
         "DownloadFailed"},
        {"not an image",
         {"add-image-to-video", "--video-url", clip, "--sub-image-url", sandbox.path("media/text.png")},
         overlay + "exit status 1: ",
         "ExecutionFailed"},
        {"size that is no share",
         {"add-image-to-video", "--video-url", clip, "--sub-image-url", sandbox.path("media/logo.png"),
          "--sub-image-width", "1x%"},
         overlay + "sub_image_width 必须是大于 0 的像素值或百分比",
         "InvalidParamType"},
        // Read as graph syntax, this position would paint the frame blue and succeed.
        {"position that would add a filter",
         {"add-image-to-video", "--video-url", remoteClip, "--sub-image-url", server.url("/files/logo.png"),
          "--sub-image-pos-y", "0,drawbox=c=blue:t=fill"},
         overlay + "sub_image_pos_y 必须是像素值或百分比",
         "InvalidParamType"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--local", "editing"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = kestrova(sandbox, args);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.err, "");
        const std::string message(stringMember(run.document["error"], "message").value_or(""));
        EXPECT_THAT(message, StartsWith(c.message)) << run.result.out;
        EXPECT_THAT(message, HasSubstr(c.detail));
        EXPECT_EQ(run.document["error"]["code"], c.code) << run.result.out;
        EXPECT_THAT(entriesOf(sandbox.path("out")), IsEmpty());
        EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
    }
}

// Sizes, positions, times and colours that the plans would write into filter text are read first:
// a bad one is its parameter's error (the cue's index named), and no ffmpeg or ffprobe has looked
// at the input when the document comes, as a wrapper that logs every run on the PATH shows.
TEST(BurnInAndOverlayErrors, BadValuesAreRefusedBeforeAnythingRuns) {
    testkit::Sandbox sandbox;
    const std::string clip = makeClip(sandbox, "media/clip.mp4", kBlackClip);
    const std::string logo = makeImage(sandbox, "media/logo.png");
    const std::string path(testkit::processEnvironment().get("PATH"));
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
        const auto real = findInPath(tool, path);
        ASSERT_TRUE(real);
        sandbox.writeFile("bin/" + tool,
                          "#!/bin/sh\necho \"" + tool + " $*\" >> '" + sandbox.path("runs.log") + "'\nexec '" + *real +
                              "' \"$@\"\n",
                          0755);
    }
    const std::string size = " 必须是大于 0 的像素值或百分比（如 160、10%），或 -1（按图片宽高比）";
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string code;
    } cases[] = {
        {{"add-image-to-video", "--sub-image-width", "abc"}, "sub_image_width" + size, "InvalidParamType"},
        {{"add-image-to-video", "--sub-image-height", "0%"}, "sub_image_height" + size, "InvalidParamType"},
        {{"add-image-to-video", "--sub-image-pos-x", "10px"},
         "sub_image_pos_x 必须是像素值或百分比（如 20、85%）",
         "InvalidParamType"},
        {{"add-image-to-video", "--start-time", "5", "--end-time", "2"},
         "end_time 必须大于 start_time",
         "ParamOutOfRange"},
        {{"add-subtitle-to-video", "--subtitles", R"([{"subtitle_text": "a", "start_time": 0}])"},
         "subtitles[0].end_time 是必填参数",
         "MissingRequiredParam"},
        {{"add-subtitle-to-video", "--subtitles",
          R"([{"subtitle_text": "a", "start_time": 0, "end_time": 1}, {"subtitle_text": "b", "start_time": "x", "end_time": 2}])"},
         "subtitles[1].start_time 必须是数字",
         "InvalidParamType"},
        {{"add-subtitle-to-video", "--subtitle-url", logo, "--subtitle-font-color", "red"},
         "subtitle_font_color 必须是十六进制 RGBA 颜色（如 #FFFFFFFF）",
         "InvalidParamType"},
        {{"add-subtitle-to-video", "--subtitle-url", logo, "--subtitle-font-size", "0"},
         "subtitle_font_size 必须大于 0",
         "ParamOutOfRange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"--local", "editing", c.args[0], "--video-url", clip};
        if (c.args[0] == "add-image-to-video") args.insert(args.end(), {"--sub-image-url", logo});
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const CliRun run = kestrova(sandbox, args, {{"PATH", sandbox.path("bin") + ":" + path}});
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.document["error"]["message"], "local 执行失败(" + c.args[0] + "/generated): " + c.message);
        EXPECT_EQ(run.document["error"]["code"], c.code);
        EXPECT_EQ(run.document["error"]["type"], "InvalidParameter");
        EXPECT_THAT(testkit::readFile(sandbox.path("runs.log")), ::testing::Not(HasSubstr(clip)));
        EXPECT_THAT(entriesOf(sandbox.path("out")), IsEmpty());
    }
}

}  // namespace
}  // namespace kestrova::e2e
