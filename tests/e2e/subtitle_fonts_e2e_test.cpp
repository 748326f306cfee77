// Subtitles burned in by the binary with the real ffmpeg, measured in the frames: a font size is
// in pixels of the picture as shown, whatever its size or rotation; Chinese cues are drawn with
// the installed CJK font; and where no installed font has the characters (fontconfig limited to
// DejaVu here) the call warns, as doctor does.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/text.hpp"

namespace kestrova::testkit {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Bright text on black: the rows and columns where the drawn text is.
struct Box {
    int top = -1, bottom = -1, left = -1, right = -1;
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
    int width() const { return left < 0 ? 0 : right - left + 1; }
};

Box brightBox(const Frame& frame) {
    Box box;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 3;
            if (std::min({static_cast<unsigned char>(frame.rgb[at]), static_cast<unsigned char>(frame.rgb[at + 1]),
                          static_cast<unsigned char>(frame.rgb[at + 2])}) < 160) {
                continue;
            }
            if (box.top < 0) box.top = y;
            box.bottom = y;
            box.left = box.left < 0 ? x : std::min(box.left, x);
            box.right = std::max(box.right, x);
        }
    }
    return box;
}

// A black clip of a few frames in H.264, without sound; `rotation` is written into the container
// (ffmpeg 5.1 keeps it only when remuxing), so the picture is shown turned.
std::string blackClip(const Sandbox& sandbox, const std::string& name, int width, int height, int rotation = 0) {
    const ClipSpec spec{.seconds = 0.4,
                        .sound = false,
                        .picture = "color=c=black",
                        .width = width,
                        .height = height,
                        .rate = "10",
                        .videoCodec = "libx264",
                        .pixelFormat = "yuv420p"};
    if (rotation == 0) return makeClip(sandbox, name, spec);
    const std::string upright = makeClip(sandbox, "upright-" + name, spec);
    const std::string path = sandbox.path(name);
    runTool(sandbox, "ffmpeg",
            {"-v", "error", "-y", "-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(rotation),
             path});
    return path;
}

std::string cueList(const std::string& text) {
    return R"([{"subtitle_text": ")" + text + R"(", "start_time": 0, "end_time": 5}])";
}

// The subtitle call on `clip`; its output, with the standard error it wrote.
struct BurnedIn {
    std::string path;
    std::string err;
};

BurnedIn burnIn(const Sandbox& sandbox, const std::string& clip, const std::string& text,
                const std::map<std::string, std::string>& env = {}) {
    const CliRun run =
        kestrova(sandbox,
                 {"--local", "editing", "add-subtitle-to-video", "--video-url", clip, "--subtitles", cueList(text)},
                 env);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
    return {std::string(stringMember(run.document, "video_url").value_or("")), run.result.err};
}

// Fontconfig that knows only the DejaVu fonts, which have no Chinese.
std::map<std::string, std::string> latinFontsOnly(const Sandbox& sandbox) {
    sandbox.writeFile("fonts/fonts.conf",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      "<fontconfig>\n  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                      "  <cachedir>" +
                          sandbox.path("fonts/cache") + "</cachedir>\n</fontconfig>\n");
    return {{"FONTCONFIG_FILE", sandbox.path("fonts/fonts.conf")}};
}

// The default size, 50, on pictures from 360p to a rotated phone video: capitals stand the same
// height in pixels everywhere, a 30-letter cue stays on one line even on the phone's narrow
// picture, and the output is the picture as shown.
TEST(SubtitleSizes, AFontSizeIsInPixelsOfThePictureAsShown) {
    Sandbox sandbox;
    const std::string thirtyLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD";
    const struct {
        const char* name;
        int width, height, rotation;
        int shownWidth, shownHeight;
        std::string cue;  // what fits on one line
    } cases[] = {
        {"360p.mp4", 640, 360, 0, 640, 360, thirtyLetters.substr(0, 15)},
        {"720p.mp4", 1280, 720, 0, 1280, 720, thirtyLetters},
        {"1080p.mp4", 1920, 1080, 0, 1920, 1080, thirtyLetters},
        {"phone.mp4", 1920, 1080, 90, 1080, 1920, thirtyLetters},
    };
    std::vector<int> heights;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = blackClip(sandbox, c.name, c.width, c.height, c.rotation);
        const BurnedIn output = burnIn(sandbox, clip, c.cue);
        EXPECT_EQ(output.err, "");
        EXPECT_THAT(probe(sandbox, output.path).summaries(),
                    ::testing::ElementsAre("video h264 " + std::to_string(c.shownWidth) + "x" +
                                           std::to_string(c.shownHeight)));
        const Box text = brightBox(frameAt(sandbox, output.path, "0.2", c.shownWidth, c.shownHeight));
        // Capitals of a 50-pixel font: about two thirds of it, and a single line.
        EXPECT_GE(text.height(), 30);
        EXPECT_LE(text.height(), 45);
        EXPECT_LT(text.width(), c.shownWidth);
        EXPECT_GT(text.top, c.shownHeight * 3 / 4) << "at the bottom";
        heights.push_back(text.height());
    }
    ASSERT_EQ(heights.size(), 4u);
    EXPECT_LE(std::ranges::max(heights) - std::ranges::min(heights), 2) << ::testing::PrintToString(heights);
}

// The default preset's font is not installed; its Chinese comes from the CJK font fontconfig
// picks for those characters, exactly as when that font is named.
TEST(SubtitleFonts, ChineseIsDrawnWithTheInstalledCJKFont) {
    Sandbox sandbox;
    const std::string fallback(trimSpace(
        runTool(sandbox, "fc-match", {"--format=%{family[0]}", "Source Han Sans:charset=4f60 597d 4e16 754c"})));
    ASSERT_FALSE(trimSpace(runTool(sandbox, "fc-list", {":lang=zh", "family"})).empty())
        << "no CJK font installed: scripts/install-deps.sh brings fonts-noto-cjk";
    const std::string clip = blackClip(sandbox, "clip.mp4", 640, 360);
    const BurnedIn output = burnIn(sandbox, clip, "你好世界");
    EXPECT_EQ(output.err, "");

    sandbox.writeFile("cue.srt", "1\n00:00:00,000 --> 00:00:05,000\n你好世界\n");
    const std::string named = sandbox.path("named.mp4");
    runTool(sandbox, "ffmpeg",
            {"-v", "error", "-y", "-i", clip, "-vf",
             "subtitles=" + sandbox.path("cue.srt") + ":force_style='FontName=" + fallback +
                 ",FontSize=50,PrimaryColour=&H00FFFFFF,Alignment=2,PlayResX=640,PlayResY=360'",
             "-c:v", "libx264", "-b:v", "1300k", "-pix_fmt", "yuv420p", named});
    const Frame drawn = frameAt(sandbox, output.path, "0.2", 640, 360);
    const Frame reference = frameAt(sandbox, named, "0.2", 640, 360);
    const int textPixels = changedPixels(frameAt(sandbox, clip, "0.2", 640, 360), reference, {0, 0, 640, 360});
    EXPECT_GT(textPixels, 1000) << fallback << " drew no Chinese";
    EXPECT_LT(changedPixels(drawn, reference, {0, 0, 640, 360}), textPixels / 50);
}

// Without a font for Chinese the call still burns the cue in, and says which characters will
// not show and how to get them; doctor tells the same.
TEST(SubtitleFonts, CharactersNoFontHasAreWarnedOf) {
    Sandbox sandbox;
    const auto fonts = latinFontsOnly(sandbox);
    const std::string clip = blackClip(sandbox, "clip.mp4", 640, 360);
    const BurnedIn output = burnIn(sandbox, clip, "Hi 你好，你好", fonts);
    EXPECT_EQ(output.err,
              "Warning: 没有已安装的字体能显示字幕中的中文等 CJK 字符 你 好 ，（共 3 个），它们会显示为方框；"
              "请安装覆盖中文的字体: sudo apt-get install -y fonts-noto-cjk\n");
    EXPECT_GT(brightBox(frameAt(sandbox, output.path, "0.2", 640, 360)).width(), 0) << "Hi is drawn";

    const RunResult doctor = runCli({"doctor"}, cliEnv(sandbox, fonts));
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_THAT(doctor.out,
                HasSubstr("- libjpeg-turbo: ok (detected)\n- font zh: missing (no installed font covers Chinese)\n"
                          "- font sy_black: missing (Source Han Sans not installed, fontconfig gives DejaVu"));
    EXPECT_THAT(doctor.out,
                HasSubstr("\n\n字幕字体: 未检测到覆盖中文的字体，中文字幕会显示为方框；请安装覆盖中文的字体: "
                          "sudo apt-get install -y fonts-noto-cjk\n\n=== Local Tool Admission ===\n"));
}

}  // namespace
}  // namespace kestrova::testkit
