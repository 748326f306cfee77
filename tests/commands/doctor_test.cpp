#include "commands/doctor.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/admission/policy.hpp"
#include "local/probe/fonts.hpp"
#include "support/fake_runner.hpp"
#include "support/platform/platform.hpp"
#include "support/test_context.hpp"
#include "support/text.hpp"

namespace kestrova::commands {
namespace {

using config::EnvCache;
using config::ToolStatus;
using testing::HasSubstr;

// The 13 optional features, in the order the status list prints them. Together with ffmpeg and
// ffprobe, which come first there, they make its 15 lines.
const std::vector<std::string> kFeatures{
    "openh264",      "h264_videotoolbox", "demuxer",     "libmp3lame", "prores_ks", "libass",       "libfreetype",
    "libfontconfig", "libfribidi",        "libharfbuzz", "zlib",       "libpng",    "libjpeg-turbo"};

// A cache in which every tool is available, except those named in `missing`.
EnvCache cacheWithout(const std::vector<std::string>& missing) {
    // The second loop overwrites entries made by the first, so the order of the two matters. An
    // entry holds the availability, the detected text and the reason for a failure.
    EnvCache cache;
    for (const auto& name : local::admission::AllowedDependencyNames()) cache.Tools[name] = {true, "detected", ""};
    for (const auto& name : missing) cache.Tools[name] = {false, "", name + " not detected"};
    return cache;
}

// A final line feed adds no empty element here, so a test that cares about the ending has to look
// at the raw text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string guide(std::string_view os, const std::vector<std::string>& required,
                  const std::vector<std::string>& optional) {
    return join(renderLocalInstallGuideFor(os, required, optional), "\n");
}

TEST(DoctorRenderTest, StatusListShowsEveryToolInListOrder) {
    // The four entries cover the forms of a line: available with a version, unavailable with a
    // reason that is shown in place of the version, available without text and unavailable without
    // a reason.
    EnvCache cache;
    cache.Tools["ffmpeg"] = {true, "ffmpeg version 6.1.1", ""};
    cache.Tools["ffprobe"] = {false, "ffprobe version 5.0", "requires ffprobe >= 5.1, got ffprobe version 5.0"};
    cache.Tools["openh264"] = {true, "", ""};
    cache.Tools["demuxer"] = {false, "", ""};
    const auto status = lines(renderLocalDependencyStatus(cache));
    // Has to hold before index 14 is read, hence the assertion that ends the test.
    ASSERT_EQ(status.size(), 15u);
    EXPECT_EQ(status[0], "- ffmpeg: ok (ffmpeg version 6.1.1)");
    EXPECT_EQ(status[1], "- ffprobe: missing (requires ffprobe >= 5.1, got ffprobe version 5.0)");
    EXPECT_EQ(status[2], "- openh264: ok");
    EXPECT_EQ(status[3], "- h264_videotoolbox: missing");  // no entry at all
    EXPECT_EQ(status[4], "- demuxer: missing");
    EXPECT_EQ(status[14], "- libjpeg-turbo: missing");
    EXPECT_FALSE(renderLocalDependencyStatus(cache).ends_with("\n"));
}

TEST(DoctorRenderTest, NothingMissing) {
    EXPECT_EQ(renderMissingLocalDependencyInstallList(cacheWithout({})), "无缺失依赖。");
}

TEST(DoctorRenderTest, WithoutFFmpegOnlyTheRequiredToolsAreListed) {
    // Also the shape of an empty cache: every tool counts as missing.
    for (const EnvCache& cache : {cacheWithout(local::admission::AllowedDependencyNames()), EnvCache{}}) {
        EXPECT_EQ(renderMissingLocalDependencyInstallList(cache),
                  "请用户自行安装以下必需本地工具后重试：\n- ffmpeg\n- ffprobe\n" +
                      guide(platform::osName(), {"x"}, {}));
    }
    auto onlyFFmpeg = cacheWithout(kFeatures);
    onlyFFmpeg.Tools["ffmpeg"] = {false, "", "not found"};
    EXPECT_EQ(renderMissingLocalDependencyInstallList(onlyFFmpeg),
              "请用户自行安装以下必需本地工具后重试：\n- ffmpeg\n" + guide(platform::osName(), {"x"}, {}));
}

TEST(DoctorRenderTest, OptionalFeaturesAreListedWhenFFmpegIsThere) {
    const std::string optionalHeading =
        "以下为可选 FFmpeg 能力未检测到；如需相关本地能力，请安装包含对应能力的 FFmpeg 构建：";
    EXPECT_EQ(renderMissingLocalDependencyInstallList(cacheWithout({"prores_ks", "libmp3lame"})),
              optionalHeading + "\n- libmp3lame\n- prores_ks\n" +
                  guide(platform::osName(), {}, {"libmp3lame", "prores_ks"}));
    EXPECT_EQ(renderMissingLocalDependencyInstallList(cacheWithout({"ffprobe", "zlib"})),
              "请用户自行安装以下必需本地工具后重试：\n- ffprobe\n\n" + optionalHeading + "\n- zlib\n" +
                  guide(platform::osName(), {"ffprobe"}, {"zlib"}));
}

TEST(DoctorRenderTest, DarwinGuideIsTheHomebrewText) {
    // The leading line feed makes the first guide line empty, which sets the guide apart from the
    // list printed above it.
    const std::string common =
        "\n"
        "当前平台: darwin\n"
        "安装要求: 请安装 FFmpeg/FFprobe >= 5.1；如需可选能力，请确保 FFmpeg 构建包含对应白名单能力。\n"
        "macOS 全量安装（推荐，含 openh264 + 字幕渲染全链路）:\n"
        "  brew install ffmpeg --with-openh264\n"
        "\n"
        "说明: --with-openh264 会触发源码编译（约 5-10 分钟），编译时自动启用 "
        "libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。\n"
        "如果不需要 openh264（x264 可替代大部分 H.264 编码场景）:\n"
        "  brew install ffmpeg\n"
        "\n"
        "验证:\n"
        "  ffmpeg -hide_banner -encoders | grep libopenh264\n"
        "  ffmpeg -hide_banner -filters | grep subtitles";
    // The closing remark depends on both lists: it is added when nothing required is missing and
    // something optional is. With a required tool missing, the optional list changes nothing.
    EXPECT_EQ(guide("darwin", {"ffmpeg"}, {}), common);
    EXPECT_EQ(guide("darwin", {"ffmpeg"}, {"zlib"}), common);
    EXPECT_EQ(guide("darwin", {}, {"zlib"}),
              common + "\n当前必需工具已满足；可选能力是否安装取决于你要运行的本地方法。");
}

TEST(DoctorRenderTest, LinuxGuideChangesOnlyThePlatformLines) {
    // Empty required and non-empty optional lists bring in the closing remark, so the comparison
    // covers it: 13 common lines plus 1 make 14.
    const auto darwin = renderLocalInstallGuideFor("darwin", {}, {"zlib"});
    const auto linux = renderLocalInstallGuideFor("linux", {}, {"zlib"});
    ASSERT_EQ(linux.size(), 14u);
    ASSERT_EQ(darwin.size(), 14u);
    EXPECT_EQ(linux[1], "当前平台: linux");
    EXPECT_THAT(linux[4], testing::StartsWith("  sudo apt-get install -y ffmpeg "));
    EXPECT_EQ(linux[8], "  sudo apt-get install -y ffmpeg");
    EXPECT_THAT(linux[11], HasSubstr("libx264"));
    // Lines 1, 3, 6, 10, 11, 13 and 14 are the same word for word.
    for (size_t i : {0u, 2u, 5u, 9u, 10u, 12u, 13u}) EXPECT_EQ(linux[i], darwin[i]) << "line " << i + 1;
}

TEST(DoctorRenderTest, AdmissionSectionHasFourLinesPerTool) {
    const auto section = lines(renderAdmissionPolicies());
    // 15 tools with 4 lines each. A multiple of 4 also keeps i + 3 inside the vector in the loop
    // below.
    ASSERT_EQ(section.size(), 60u);
    EXPECT_EQ(section[0],
              "- FFmpeg >= 5.1 (ffmpeg): required=true, version=>= 5.1, license=LGPL v2.1 or later, commercial=true");
    for (size_t i = 0; i < section.size(); i += 4) {
        EXPECT_THAT(section[i], testing::StartsWith("- "));
        EXPECT_THAT(section[i + 1], testing::StartsWith("  role: "));
        EXPECT_THAT(section[i + 2], testing::StartsWith("  boundary: "));
        EXPECT_THAT(section[i + 3], testing::StartsWith("  approval: "));
    }
}

// fontconfig asked through the context's runner: the Chinese font, then each preset's font.
TEST(DoctorFontsTest, ChecksTheChineseFontAndEveryPreset) {
    testkit::FakeRunner runner;
    runner.install({"fc-list", "fc-match"});
    // The format carries a backslash and an n rather than a real line feed; fontconfig turns the
    // pair into a line break itself.
    runner.on({"fc-list", "--format=%{family[0]}\\n", ":lang=zh"},
              testkit::FakeRunner::exited(0, "Noto Sans CJK SC\n"));
    for (const char* family : {"Source Han Sans", "PangMenZhengDao", "Alibaba PuHuiTi", "ZhanKu KuaiLe"}) {
        runner.on({"fc-match", "--format=%{family}", family}, testkit::FakeRunner::exited(0, "DejaVu Sans"));
    }
    // Must follow the loop, whose answer for the same command it replaces; otherwise this font
    // would be reported as missing like the other three.
    runner.on({"fc-match", "--format=%{family}", "Alibaba PuHuiTi"}, testkit::FakeRunner::exited(0, "Alibaba PuHuiTi"));
    testkit::TestContext context(runner);
    // fc-match exits with 0 and names a substitute when the family is absent, so the probe has to
    // compare the returned name with the requested one.
    const auto fonts = probeSubtitleFonts(context.ctx());
    EXPECT_EQ(renderFontStatus(fonts),
              "- font zh: ok (Noto Sans CJK SC)\n"
              "- font sy_black: missing (Source Han Sans not installed, fontconfig gives DejaVu Sans)\n"
              "- font pm_zhengdao: missing (PangMenZhengDao not installed, fontconfig gives DejaVu Sans)\n"
              "- font ali_puhui: ok (Alibaba PuHuiTi)\n"
              "- font zhanku_kuaile: missing (ZhanKu KuaiLe not installed, fontconfig gives DejaVu Sans)");
    // Three presets are missing, yet there is no hint, because the Chinese font was found.
    EXPECT_THAT(renderFontInstallHint("linux", fonts), testing::IsEmpty());
}

TEST(DoctorFontsTest, HintNamesTheFixOfEachSystem) {
    const auto hint = [](std::string_view os, config::ToolStatus chinese) {
        return join(renderFontInstallHint(os, {{"zh", std::move(chinese)}}), "\n");
    };
    // The reason text matters: the hint appears for this one, whereas "fc-list not found" at the
    // end of the test yields nothing.
    const config::ToolStatus none{false, "", std::string(local::probe::kNoChineseFont)};
    EXPECT_EQ(
        hint("linux", none),
        "\n字幕字体: 未检测到覆盖中文的字体，中文字幕会显示为方框；请安装覆盖中文的字体: sudo apt-get install -y fonts-noto-cjk");
    EXPECT_EQ(hint("darwin", none),
              "\n字幕字体: 未检测到覆盖中文的字体，中文字幕会显示为方框；"
              "macOS 自带覆盖中文的字体（如 PingFang SC），请在“字体册”中确认它们没有被停用");
    // Without fontconfig's tools nothing is known, and the status line says why.
    EXPECT_EQ(hint("linux", {false, "", "fc-list not found"}), "");
}

}  // namespace
}  // namespace kestrova::commands
