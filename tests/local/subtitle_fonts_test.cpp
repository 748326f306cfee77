// The subtitle plan's canvas (the picture as shown) and its check of the installed fonts, and
// the fontconfig questions behind that check.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/admission/install_guide.hpp"
#include "local/plans/subtitles.hpp"
#include "local/probe/fonts.hpp"
#include "support/fake_call.hpp"
#include "support/fake_runner.hpp"
#include "support/platform/platform.hpp"
#include "support/test_context.hpp"

namespace kestrova::local {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testkit::FakeRunner;

// The short name "phone.mp4" is resolved to "/work/phone.mp4", the path under which the tests
// below register its streams.
const Value kCueParams{{"video_url", "phone.mp4"},
                       {"subtitles",
                        Value::array({Value{{"subtitle_text", "你好 Hi"}, {"start_time", 0}, {"end_time", 1}}})}};

// The phone's picture is coded 1921x1080 and turned a quarter: the canvas is the picture as shown,
// made even after the text is drawn.
TEST(SubtitleCanvas, IsThePictureAsShown) {
    // The number after the pixel format is the rotation in degrees. A quarter turn swaps the
    // sides, so 1921x1080 is shown as 1080x1921, while 180 degrees leaves them. The odd height of
    // 1921 brings in the pad step, where ceil(1921/2)*2 gives 1922; even sizes get no pad.
    const struct {
        const char* name;
        local::MediaStreams::Picture picture;
        std::string canvas;
    } cases[] = {
        {"upright", {"h264", 1920, 1080, "yuv420p", 0, "30/1"}, "PlayResX=1920,PlayResY=1080'"},
        {"phone",
         {"h264", 1921, 1080, "yuv420p", 90, "30/1"},
         "PlayResX=1080,PlayResY=1921',pad=ceil(iw/2)*2:ceil(ih/2)*2"},
        {"upside down", {"h264", 640, 360, "yuv420p", 180, "30/1"}, "PlayResX=640,PlayResY=360'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeCallSupport call("add-subtitle-to-video");
        // Keyed by the resolved path. The picture is the field under test; the other two values
        // stay the same in each row.
        call.streams.emplace("/work/phone.mp4", local::MediaStreams{c.picture, std::nullopt, 2});
        const auto plan = buildAddSubtitleToVideoPlan(kCueParams, call);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        // The style opens a single quote that the expected canvas text closes. For the phone the
        // pad filter therefore follows outside the quote, as a separate filter after the subtitles
        // have been drawn.
        EXPECT_EQ(plan->Args[5],
                  "subtitles=/tmp/call/subtitles-1.srt:force_style='FontName=Source Han Sans,FontSize=50,"
                  "PrimaryColour=&H00FFFFFF,Alignment=2," +
                      c.canvas);
    }
}

TEST(SubtitleCanvas, AnInputWithoutAPictureStopsThePlan) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    call.streams.emplace("/work/phone.mp4", local::MediaStreams{std::nullopt, std::nullopt, 2});
    const auto plan = buildAddSubtitleToVideoPlan(kCueParams, call);
    ASSERT_FALSE(plan.has_value());
    // The message gives the input as the caller wrote it, not its resolved path.
    EXPECT_EQ(plan.error().message(), "add-subtitle-to-video 的输入 phone.mp4 不含视频流");
    EXPECT_THAT(call.warnings, IsEmpty());

    testkit::FakeCallSupport unreadable("add-subtitle-to-video");
    // A probe that fails differs from a file without a picture: its error is passed on unchanged,
    // with no wording about missing video added.
    unreadable.streams.emplace("/work/phone.mp4", fail("exit status 1: phone.mp4: Invalid data found"));
    const auto failed = buildAddSubtitleToVideoPlan(kCueParams, unreadable);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "exit status 1: phone.mp4: Invalid data found");
}

// The file the filter reads is the one checked: the written cues, or the given file.
TEST(SubtitleFonts, CharactersNoFontHasAreWarnedOfAndTheCallGoesOn) {
    testkit::FakeCallSupport call("add-subtitle-to-video");
    // Both files have uncovered characters of their own, so the text of a warning shows which file
    // was checked.
    call.fontlessCharacters.emplace("/tmp/call/subtitles-1.srt", U"你好");
    call.fontlessCharacters.emplace("/work/talk.srt", U"\U0001F99C");
    ASSERT_TRUE(buildAddSubtitleToVideoPlan(kCueParams, call).has_value());
    Value fileParams = kCueParams;
    // The cues stay in the parameters beside the given file. The second warning names only the
    // character from talk.srt, so the file takes precedence over the cues.
    fileParams["subtitle_url"] = "talk.srt";
    ASSERT_TRUE(buildAddSubtitleToVideoPlan(fileParams, call).has_value());
    // Two plans were built on the same call, so two warnings mean one for each plan, in the order
    // of building.
    ASSERT_EQ(call.warnings.size(), 2u);
    EXPECT_EQ(call.warnings[0], probe::missingFontWarning(U"你好"));
    EXPECT_EQ(call.warnings[1], probe::missingFontWarning(U"\U0001F99C"));

    testkit::FakeCallSupport covered("add-subtitle-to-video");
    ASSERT_TRUE(buildAddSubtitleToVideoPlan(kCueParams, covered).has_value());
    EXPECT_THAT(covered.warnings, IsEmpty());
}

TEST(SubtitleFonts, WarningNamesTheCharactersTheirCountAndTheFix) {
    EXPECT_EQ(probe::missingFontWarning(U"你好"),
              "没有已安装的字体能显示字幕中的中文等 CJK 字符 你 好（共 2 个），它们会显示为方框；" +
                  std::string(admission::installTextsFor(platform::osName()).chineseFontFix));
    EXPECT_EQ(probe::missingFontWarning(U"αβγδεζηθικ"),
              "没有已安装的字体能显示字幕中的字符 α β γ δ ε ζ η θ …（共 10 个），它们会显示为方框；"
              "请安装包含这些字符的字体");
    EXPECT_THAT(admission::installTextsFor("linux").chineseFontFix,
                HasSubstr("sudo apt-get install -y fonts-noto-cjk"));
    EXPECT_THAT(admission::installTextsFor("darwin").chineseFontFix, HasSubstr("macOS 自带"));
}

class FontconfigTest : public ::testing::Test {
protected:
    // Installing the two tools only makes them findable; what they answer is scripted in each test
    // for an exact argument list. Absence is tested with a separate runner that has neither.
    FontconfigTest() { runner_.install({"fc-list", "fc-match"}); }

    std::u32string uncovered(std::string_view text) {
        return probe::uncoveredCharacters(runner_, context_.ctx().env, text);
    }

    FakeRunner runner_;
    testkit::TestContext context_{runner_};
};

TEST_F(FontconfigTest, OneFontWithEveryCharacterAnswersAtOnce) {
    // Each drawn character once, neighbours as a range; blanks, line breaks, controls and invisible
    // marks are not asked for.
    runner_.on({"fc-list", "--format=%{family[0]}\\n", ":charset=30-31 3a 41 4f60 597d"},
               FakeRunner::exited(0, "Noto Sans CJK SC\n"));
    // The text boils down to 0 and 1 (30-31), the colon (3a), A (41) and the two Chinese
    // characters (4f60, 597d). The one that appears twice is asked for once, and the invalid byte
    // \xff is left out along with the invisible marks.
    EXPECT_THAT(uncovered("1\n00:00\n你好 \t你\u200bA\r\n\x01\xff"), IsEmpty());
    // Since a family was named, the slower look at the charsets of the installed fonts is not
    // needed.
    EXPECT_EQ(runner_.calls().size(), 1u);
    // Nothing drawable is left in this text, so the answer comes without running a program and the
    // count stays at 1.
    EXPECT_THAT(uncovered(" \n\u200d"), IsEmpty());
    EXPECT_EQ(runner_.calls().size(), 1u);
}

TEST_F(FontconfigTest, OtherwiseTheFontsAreTakenTogether) {
    // An empty answer with status 0 means that no single font has the four characters, which leads
    // to the second query.
    runner_.on({"fc-list", "--format=%{family[0]}\\n", ":charset=41 3b1 4f60 1f99c"}, FakeRunner::exited(0, ""));
    // One font has Latin, another Chinese in two ranges that meet; nobody has the parrot.
    runner_.on({"fc-list", "--format=%{charset}\\n"},
               FakeRunner::exited(0, "20-7e a0-17f\n3000-4fff 5000-9fff\n391-3a1 3a3-3a9\n\n"));
    // A (41) lies in 20-7e and the Chinese character (4f60) in 3000-4fff. The Greek letter is 3b1,
    // past the end of 3a3-3a9, so it is uncovered although that font has other Greek letters.
    EXPECT_EQ(uncovered("A你α\U0001F99C"), U"α\U0001F99C");
}

TEST_F(FontconfigTest, WithoutFontconfigNothingIsKnown) {
    FakeRunner bare;
    // An empty result here means unknown, not covered. Reporting the characters as missing would
    // warn of boxes on systems where the fonts cannot be asked about.
    EXPECT_THAT(probe::uncoveredCharacters(bare, context_.ctx().env, "你好"), IsEmpty());
    EXPECT_THAT(bare.calls(), IsEmpty());
    const config::ToolStatus chinese = probe::probeChineseFont(bare, context_.ctx().env);
    EXPECT_FALSE(chinese.Available);
    EXPECT_EQ(chinese.Reason, "fc-list not found");
    // The two probes depend on different tools, and the reason names the one that was looked for.
    EXPECT_EQ(probe::probeFontFamily(bare, context_.ctx().env, "Source Han Sans").Reason, "fc-match not found");

    // Here the tool is found but fails, so the reason joins its name, the exit status and its
    // trimmed output.
    runner_.on({"fc-list", "--format=%{family[0]}\\n", ":lang=zh"}, FakeRunner::exited(1, "Fontconfig error\n"));
    EXPECT_EQ(probe::probeChineseFont(runner_, context_.ctx().env).Reason, "fc-list: exit status 1: Fontconfig error");
}

TEST_F(FontconfigTest, ChineseFontIsTheFirstFamilyCoveringIt) {
    const std::vector<std::string> listing{"fc-list", "--format=%{family[0]}\\n", ":lang=zh"};
    // The expected family is listed second but sorts first by name, so simply taking the first
    // line of output would fail here.
    runner_.on(listing, FakeRunner::exited(0, "Noto Serif CJK SC\nAR PL UMing\nNoto Sans CJK SC\n"));
    const config::ToolStatus found = probe::probeChineseFont(runner_, context_.ctx().env);
    EXPECT_TRUE(found.Available);
    EXPECT_EQ(found.Version, "AR PL UMing");
    // Scripting the same argument list again replaces the earlier answer; the loop in the next
    // test relies on this too.
    runner_.on(listing, FakeRunner::exited(0, ""));
    const config::ToolStatus none = probe::probeChineseFont(runner_, context_.ctx().env);
    EXPECT_FALSE(none.Available);
    EXPECT_EQ(none.Reason, probe::kNoChineseFont);
}

TEST_F(FontconfigTest, AFamilyIsInstalledWhenFontconfigMatchesItsName) {
    // fc-match offers a substitute when the wanted family is absent, so a zero exit status proves
    // nothing and the names must be compared. Its answer may hold several names split by commas,
    // and a match in any position and any case counts, as the second row shows. A backslash keeps
    // a comma inside a name, so the fourth row reports "Comma, Sans" and not "Comma".
    const struct {
        const char* matched;  // fc-match's %{family}
        bool available;
        const char* reason;
    } cases[] = {
        {"Source Han Sans", true, ""},
        {"Source Han Sans SC,source han sans", true, ""},
        {"DejaVu Sans", false, "Source Han Sans not installed, fontconfig gives DejaVu Sans"},
        {"Comma\\, Sans,Other", false, "Source Han Sans not installed, fontconfig gives Comma, Sans"},
        {"", false, "Source Han Sans not installed, fontconfig gives no font"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.matched);
        runner_.on({"fc-match", "--format=%{family}", "Source Han Sans"}, FakeRunner::exited(0, c.matched));
        const config::ToolStatus status = probe::probeFontFamily(runner_, context_.ctx().env, "Source Han Sans");
        EXPECT_EQ(status.Available, c.available);
        // On a match the version field holds the name asked for, not fontconfig's spelling: the
        // second row also gives "Source Han Sans".
        EXPECT_EQ(status.Version, c.available ? "Source Han Sans" : "");
        EXPECT_EQ(status.Reason, c.reason);
    }
}

}  // namespace
}  // namespace kestrova::local
