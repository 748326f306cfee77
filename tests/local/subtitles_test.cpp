#include "local/plans/subtitles.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/plans/filter_text.hpp"
#include "support/fake_call.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The style when no subtitle parameter is given. The order of the fields is part of the
// expectation, as the tests compare the whole string.
const std::string kDefaultStyle = "FontName=Source Han Sans,FontSize=50,PrimaryColour=&H00FFFFFF,Alignment=2";
// The leading comma lets this be appended to a style. The plan adds the canvas;
// buildSubtitleForceStyle returns the style without it.
const std::string kCanvas = ",PlayResX=320,PlayResY=240";  // the fake call's picture size

// The full list for the default encoder, libx264, which is steered by preset and CRF. The filter
// sits at index 5 and the output path comes last; tests below rely on both places. The question
// mark in "0:a:0?" makes the audio stream optional, so a clip without sound does not stop ffmpeg.
std::vector<std::string> expectedArgs(const std::string& video, const std::string& filter) {
    return {"-y",
            "-hide_banner",
            "-i",
            video,
            "-vf",
            filter,
            "-map",
            "0:v:0",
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
            "/out/add-subtitle-to-video.mp4"};
}

// Takes untyped values so that a test can also pass a number as text or a string as time.
Value cue(const Value& text, const Value& start, const Value& end) {
    return Value{{"subtitle_text", text}, {"start_time", start}, {"end_time", end}};
}

// The padded " clip.mp4 " must reach the call trimmed, and client_token must leave no trace in the
// arguments or the result. The video is materialized before the subtitle file, and with a file
// given nothing is written to the temporary folder.
TEST(SubtitlePlan, BurnsInAGivenSubtitleFile) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    const auto plan = buildAddSubtitleToVideoPlan(
        Value{{"video_url", " clip.mp4 "}, {"subtitle_url", "subs/talk.ass"}, {"client_token", "t"}}, call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->Args, expectedArgs("/work/clip.mp4",
                                       "subtitles=/work/subs/talk.ass:force_style='" + kDefaultStyle + kCanvas + "'"));
    EXPECT_EQ(plan->Result, (Value{{"video_url", "/out/add-subtitle-to-video.mp4"}}));
    EXPECT_THAT(call.materialized, ElementsAre("clip.mp4", "subs/talk.ass"));
    EXPECT_THAT(call.tempFiles, IsEmpty());
}

// Downloaded inputs are used under their temporary paths, in the video argument as well as inside
// the filter. ElementsAre also fixes the order: video first, then subtitles.
TEST(SubtitlePlan, DownloadsRemoteInputsInParameterOrder) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    const auto plan = buildAddSubtitleToVideoPlan(
        Value{{"video_url", "https://media.test/v/clip.mp4"}, {"subtitle_url", "http://media.test/s/cues.srt"}}, call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->Args, expectedArgs("/tmp/call/clip.mp4",
                                       "subtitles=/tmp/call/cues.srt:force_style='" + kDefaultStyle + kCanvas + "'"));
    EXPECT_THAT(call.downloads, ElementsAre("https://media.test/v/clip.mp4", "http://media.test/s/cues.srt"));
}

TEST(SubtitlePlan, WritesTheCuesAsAnSRTFileInTheTemporaryFolder) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    // With this encoder the plan gives a bit rate, "-b:v 1300k", in place of the preset, CRF and
    // pixel format arguments used for libx264.
    call.encoder = "libopenh264";
    // The second cue starts at 3, exactly where the first ends: cues may touch. Its start is an
    // integer and its end a fraction, so both kinds of number pass through one list.
    const Value params{{"video_url", "/media/clip.mov"},
                       {"subtitles", Value::array({cue("Hello", 1.5, 3.0), cue("你好，世界", 3, 4.25)})},
                       {"subtitle_font_type", "ali_puhui"},
                       {"subtitle_font_size", 72},
                       {"subtitle_font_color", "#FF000080"},
                       {"subtitle_pos_preset", "top_center"}};
    const auto plan = buildAddSubtitleToVideoPlan(params, call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    // In #FF000080 the last byte is opacity, while ASS stores transparency: 0xFF - 0x80 = 0x7F.
    // The colour bytes are reversed from FF 00 00 to 00 00 FF, which gives &H7F0000FF.
    const std::string style = "FontName=Alibaba PuHuiTi,FontSize=72,PrimaryColour=&H7F0000FF,Alignment=6";
    EXPECT_EQ(plan->Args,
              (std::vector<std::string>{"-y", "-hide_banner", "-i", "/media/clip.mov", "-vf",
                                        "subtitles=/tmp/call/subtitles-1.srt:force_style='" + style + kCanvas + "'",
                                        "-map", "0:v:0", "-map", "0:a:0?", "-c:a", "aac", "-b:a", "128k", "-c:v",
                                        "libopenh264", "-b:v", "1300k", "/out/add-subtitle-to-video.mp4"}));
    // Comparing the whole map proves that one file was written and no other. Cues are numbered
    // from 1 and parted by a blank line; the last one ends in a single line break.
    EXPECT_EQ(call.tempFiles, (std::map<std::string, std::string>{{"/tmp/call/subtitles-1.srt",
                                                                   "1\n00:00:01,500 --> 00:00:03,000\nHello\n\n"
                                                                   "2\n00:00:03,000 --> 00:00:04,250\n你好，世界\n"}}));
}

// The text "not a list" would be refused if it were read, as the table in the next test shows.
// Success here therefore proves that subtitle_url is looked at first and ends the search.
TEST(SubtitlePlan, AGivenFileWinsAndTheCueListIsNotRead) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    const auto plan = buildAddSubtitleToVideoPlan(
        Value{{"video_url", "clip.mp4"}, {"subtitle_url", "talk.srt"}, {"subtitles", "not a list"}}, call);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->Args[5], "subtitles=/work/talk.srt:force_style='" + kDefaultStyle + kCanvas + "'");
    EXPECT_THAT(call.tempFiles, IsEmpty());
}

TEST(SubtitlePlan, RefusesMissingOrBrokenInputs) {
    const struct {
        const char* name;
        Value params;
        std::string message;
    } cases[] = {
        {"no video", Value{{"subtitle_url", "a.srt"}}, "video_url 是必填参数"},
        {"blank video", Value{{"video_url", "  "}, {"subtitle_url", "a.srt"}}, "video_url 是必填参数"},
        {"subtitle_url not a string", Value{{"video_url", "v.mp4"}, {"subtitle_url", 3}}, "subtitle_url 必须是字符串"},
        {"no subtitles at all", Value{{"video_url", "v.mp4"}}, "subtitle_url 和 subtitles 至少需要提供一个"},
        {"blank subtitle_url, no list", Value{{"video_url", "v.mp4"}, {"subtitle_url", " "}},
         "subtitle_url 和 subtitles 至少需要提供一个"},
        {"list is a text", Value{{"video_url", "v.mp4"}, {"subtitles", "Hello"}}, "subtitles 至少需要 1 个元素"},
        {"list is null", Value{{"video_url", "v.mp4"}, {"subtitles", nullptr}}, "subtitles 至少需要 1 个元素"},
        {"list is empty", Value{{"video_url", "v.mp4"}, {"subtitles", Value::array()}}, "subtitles 至少需要 1 个元素"},
        {"element not an object", Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({cue("a", 0, 1), "b"})}},
         "subtitles[1] 必须是对象"},
        {"start equals end", Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({cue("a", 2, 2)})}},
         "subtitles[0].end_time 必须大于 start_time"},
        {"start after end",
         Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({cue("a", 0, 1), cue("b", 3, 2)})}},
         "subtitles[1].end_time 必须大于 start_time"},
        {"blank text", Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({cue(" \t", 0, 1)})}},
         "subtitles[0].subtitle_text 是必填参数"},
        {"text not a string", Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({cue(5, 0, 1)})}},
         "subtitles[0].subtitle_text 必须是字符串"},
        {"time as text", Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({cue("a", "0", 1)})}},
         "subtitles[0].start_time 必须是数字"},
        {"time missing",
         Value{{"video_url", "v.mp4"}, {"subtitles", Value::array({Value{{"subtitle_text", "a"}, {"end_time", 1}}})}},
         "subtitles[0].start_time 是必填参数"},
        {"end missing",
         Value{{"video_url", "v.mp4"},
               {"subtitles", Value::array({cue("a", 0, 1), Value{{"subtitle_text", "b"}, {"start_time", 1}}})}},
         "subtitles[1].end_time 是必填参数"},
        {"a colour that is no RGBA",
         Value{{"video_url", "v.mp4"}, {"subtitle_url", "a.srt"}, {"subtitle_font_color", "red"}},
         "subtitle_font_color 必须是十六进制 RGBA 颜色（如 #FFFFFFFF）"},
        {"a size of 0", Value{{"video_url", "v.mp4"}, {"subtitle_url", "a.srt"}, {"subtitle_font_size", 0}},
         "subtitle_font_size 必须大于 0"},
        {"a size that is no whole number",
         Value{{"video_url", "v.mp4"}, {"subtitle_url", "a.srt"}, {"subtitle_font_size", 12.5}},
         "subtitle_font_size 必须是整数"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call("add-subtitle-to-video");
        const auto plan = buildAddSubtitleToVideoPlan(c.params, call);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), c.message);
        EXPECT_THAT(call.tempFiles, IsEmpty());
    }
}

// The error of the failing input comes back word for word, with no prefix added by the plan.
TEST(SubtitlePlan, AFailedInputStopsThePlan) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    call.failingInputs.emplace("https://media.test/cues.srt", Error("download failed: HTTP 404"));
    const auto plan =
        buildAddSubtitleToVideoPlan(Value{{"video_url", "clip.mp4"}, {"subtitle_url", "https://media.test/cues.srt"}},
                                    call);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), "download failed: HTTP 404");
}

TEST(SubtitleSRT, WritesCueTextsUnchangedAndTimesAsGiven) {
    // Whole numbers (integer flags) read like fractions; a start before 0 is shown from 0.
    testkit::FakeCallSupport call;
    // The cue text goes into a file and not into the filter graph, so quotes, brackets,
    // backslashes and outer spaces must stay unescaped and untrimmed. The second end time splits
    // as 3725.5 = 1 * 3600 + 2 * 60 + 5.5, giving 01:02:05,500.
    const auto path = writeSubtitleObjectsAsSRT(
        Value{{"subtitles", Value::array({cue(" 字幕 'a:b', [c]; 100% \\ ", -1.5, 2), cue("late", 3600, 3725.5)})}},
        call);
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, "/tmp/call/subtitles-1.srt");
    EXPECT_EQ(call.tempFiles[*path],
              "1\n00:00:00,000 --> 00:00:02,000\n 字幕 'a:b', [c]; 100% \\ \n\n"
              "2\n01:00:00,000 --> 01:02:05,500\nlate\n");
}

// Milliseconds are cut, not rounded: 3661.0456 gives 045, and 59.9999 stays in its minute instead
// of becoming 00:01:00,000. Hours have at least two digits and grow when needed, as 360000 / 3600
// = 100 shows. Huge values are capped: the text expected for 1e300 equals 1e15 seconds, which as
// milliseconds still fits a 64-bit integer.
TEST(SubtitleSRT, FormatsTimesWithMillisecondsCutTowardZero) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00,000"},         {1.5, "00:00:01,500"},
        {3661.0456, "01:01:01,045"}, {59.9999, "00:00:59,999"},
        {360000, "100:00:00,000"},   {-0.5, "00:00:00,000"},
        {0.0009, "00:00:00,000"},    {1e300, "277777777777:46:40,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatSRTTime(c.seconds), c.text);
    }
}

TEST(SubtitleStyle, PresetsSizeAndColour) {
    const struct {
        Value params;
        const char* style;
    } cases[] = {
        {Value::object(), "FontName=Source Han Sans,FontSize=50,PrimaryColour=&H00FFFFFF,Alignment=2"},
        {Value{{"subtitle_font_type", "pm_zhengdao"}, {"subtitle_pos_preset", "center"}},
         "FontName=PangMenZhengDao,FontSize=50,PrimaryColour=&H00FFFFFF,Alignment=10"},
        {Value{{"subtitle_font_type", "zhanku_kuaile"}, {"subtitle_pos_preset", "lower_third"}},
         "FontName=ZhanKu KuaiLe,FontSize=50,PrimaryColour=&H00FFFFFF,Alignment=2"},
        // Exact names only: another case, a padded name or a blank value gives the default row.
        {Value{{"subtitle_font_type", "SY_BLACK"}, {"subtitle_pos_preset", "Top_Center"}}, kDefaultStyle.c_str()},
        {Value{{"subtitle_font_type", " ali_puhui"}, {"subtitle_pos_preset", "  "}}, kDefaultStyle.c_str()},
        // A whole number, as a flag gives it or as JSON does.
        {Value{{"subtitle_font_size", 72}},
         "FontName=Source Han Sans,FontSize=72,PrimaryColour=&H00FFFFFF,Alignment=2"},
        {Value{{"subtitle_font_size", 72.0}},
         "FontName=Source Han Sans,FontSize=72,PrimaryColour=&H00FFFFFF,Alignment=2"},
        {Value{{"subtitle_font_color", " #FF000080 "}},
         "FontName=Source Han Sans,FontSize=50,PrimaryColour=&H7F0000FF,Alignment=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(buildSubtitleForceStyle(c.params).value_or(""), c.style);
    }
    EXPECT_EQ(buildSubtitleForceStyle(Value{{"subtitle_font_size", "72"}}).error().message(),
              "subtitle_font_size 必须是整数");
}

// The input is red, green, blue, opacity; the output is transparency, blue, green, red. For
// 11223300 the opacity 00 becomes FF - 00 = FF and the rest turns into 332211. One leading # is
// optional and outer spaces are trimmed. Colour digits keep their case, as in c0b0a0. Input that
// is not exactly eight hex digits after that gives opaque white.
TEST(SubtitleStyle, RGBAColoursBecomeASSColours) {
    const struct {
        const char* rgba;
        const char* ass;
    } cases[] = {
        {"#FF000080", "&H7F0000FF"},   {"#FFFFFFFF", "&H00FFFFFF"}, {"11223300", "&HFF332211"},
        {" #a0b0c0ff ", "&H00c0b0a0"}, {"#FF00008", "&H00FFFFFF"},  {"#FF0000800", "&H00FFFFFF"},
        {"##FF000080", "&H00FFFFFF"},  {"#GG000080", "&H00FFFFFF"}, {"", "&H00FFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rgba);
        EXPECT_EQ(rgbaToASS(c.rgba), c.ass);
    }
}

// A path is read twice by ffmpeg, first as part of the graph and then as an option value, so
// escaping is applied in the reverse order. A colon is special to the option parser: it becomes \:
// and the graph level then doubles the backslash, giving \\: in all. A comma matters to the graph
// alone and gets one backslash. A quote matters to both, hence three. A leading space is no longer
// first after the inner escape, so it gets two backslashes, while a trailing one is still last and
// gets three.
TEST(FilterText, EscapesBothLevelsOfTheGraphSyntax) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"/media/My Clips/talk.srt", "/media/My Clips/talk.srt"},
        {"/a:b", R"(/a\\:b)"},
        {"/it's", R"(/it\\\'s)"},
        {"/a,b", R"(/a\,b)"},
        {"/[x];[y]", R"(/\[x\]\;\[y\])"},
        {R"(/a\b)", R"(/a\\\\b)"},
        {"/100%/%d.srt", "/100%/%d.srt"},
        {"/字幕/ü.srt", "/字幕/ü.srt"},
        // "=" would make the text before it the name of another option.
        {"/a=b", R"(/a\\=b)"},
        // The parsers trim white space around a value; at the ends it is kept by escaping.
        {"/a ", R"(/a\\\ )"},
        {" a", R"(\\ a)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escapeFilterPath(c.text), c.escaped);
    }
}

// The real ffmpeg runs the plan for a subtitle file whose folder holds every character the graph
// syntax reads, with cues written by the plan: the red text shows, centred, in the band its
// preset names, and nowhere else.
TEST(SubtitleBurnIn, APathWithGraphCharactersIsBurnedInWhereThePresetSays) {
    testkit::Sandbox sandbox;
    // On a black clip the red pixels counted later can come from nothing but the subtitles.
    const std::string clip = testkit::makeClip(sandbox, "clip.mp4", testkit::kBlackClip);
    testkit::FakeCallSupport cueCall;
    // The cue runs from 0 to 2 seconds, so the frames taken at second 1 lie well inside it.
    const auto written =
        writeSubtitleObjectsAsSRT(Value{{"subtitles", Value::array({cue("Hi, 字幕", 0, 2)})}}, cueCall);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    const std::string folder = "it's a: [b], c; d=e %d 100% \\f 字幕 ";
    std::filesystem::create_directories(sandbox.path(folder));
    sandbox.writeFile(folder + "/cues %d=1.srt", cueCall.tempFiles[*written]);
    const auto before = testkit::frameAt(sandbox, clip, "1");

    constexpr int kBand = testkit::kClipHeight / 3;
    const struct {
        const char* preset;
        int band;  // 0 top, 1 middle, 2 bottom
    } cases[] = {{"top_center", 0}, {"center", 1}, {"bottom_center", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        testkit::FakeCallSupport call("add-subtitle-to-video");
        auto plan = buildAddSubtitleToVideoPlan(Value{{"video_url", clip},
                                                      {"subtitle_url", sandbox.path(folder + "/cues %d=1.srt")},
                                                      {"subtitle_font_color", "#FF0000FF"},
                                                      {"subtitle_pos_preset", c.preset}},
                                                call);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        const std::string output = sandbox.path(std::string(c.preset) + ".mp4");
        // The fake's output path lies under /out, so the last argument is replaced with a file in
        // the sandbox before ffmpeg runs.
        plan->Args.back() = output;
        const auto ran = testkit::run("ffmpeg", plan->Args, sandbox.env());
        ASSERT_EQ(ran.status, 0) << ran.err;
        testkit::expectClipLikeOutput(sandbox, output);

        const auto after = testkit::frameAt(sandbox, output, "1");
        for (int band = 0; band < 3; ++band) {
            const testkit::Region region{0, band * kBand, testkit::kClipWidth, kBand};
            // Guards the comparison itself: without this, red already in the source would count as
            // text.
            EXPECT_EQ(testkit::countPixels(before, region, testkit::isRed), 0);
            if (band == c.band) {
                // The threshold asks for real glyphs rather than a few stray pixels left by
                // encoding.
                EXPECT_GT(testkit::countPixels(after, region, testkit::isRed), 200) << "band " << band;
            } else {
                EXPECT_EQ(testkit::countPixels(after, region, testkit::isRed), 0) << "band " << band;
            }
        }
        // The bands prove the height of the text and these two outer fifths its centring: text
        // aligned to the left or right edge would leave red in one of them.
        const int sideColumns = testkit::kClipWidth / 5;
        const testkit::Region left{0, 0, sideColumns, testkit::kClipHeight};
        const testkit::Region right{testkit::kClipWidth - sideColumns, 0, sideColumns, testkit::kClipHeight};
        EXPECT_EQ(testkit::countPixels(after, left, testkit::isRed), 0);
        EXPECT_EQ(testkit::countPixels(after, right, testkit::isRed), 0);
    }
}

}  // namespace
}  // namespace kestrova::local
