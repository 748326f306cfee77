#include "local/admission/install_guide.hpp"

#include <gtest/gtest.h>

#include "config/env_cache.hpp"
#include "support/platform/platform.hpp"

namespace kestrova::local::admission {
namespace {

// Keeps empty lines and the piece after the last line feed, so "a\n\nb" gives "a", "" and "b", and
// the indices below match the printed lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    out.push_back(text.substr(start));
    return out;
}

TEST(InstallGuide, DarwinTextIsTheHomebrewGuide) {
    EXPECT_EQ(
        installGuideTextFor("darwin", {"ffmpeg", "ffprobe"}),
        "缺失依赖: ffmpeg, ffprobe\n"
        "当前平台: darwin\n"
        "\n"
        "安装命令（推荐全量）:\n"
        "  brew install ffmpeg --with-openh264\n"
        "\n"
        "说明: --with-openh264 触发源码编译，自动启用 libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。\n"
        "如不需要 openh264: brew install ffmpeg\n"
        "\n"
        "安装后执行 `ffmpeg -version` 和 `ffprobe -version` 验证。");

    Value guide = installGuideFor("darwin", {"ffprobe"});
    EXPECT_EQ(guide, Value::parse(R"({
        "platform": "darwin",
        "commands": ["brew install ffmpeg --with-openh264"],
        "note": "--with-openh264 会触发源码编译，自动启用 libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。如不需要 openh264 可直接: brew install ffmpeg",
        "missing": ["ffprobe"]
    })"));
}

TEST(InstallGuide, LinuxKeepsTheStructureWithAptCommands) {
    const auto darwinLines = lines(installGuideTextFor("darwin", {"ffmpeg"}));
    const auto linuxLines = lines(installGuideTextFor("linux", {"ffmpeg"}));
    const InstallTexts& apt = installTextsFor("linux");
    // Asserted because the fixed indices below would read past the end of a shorter text.
    ASSERT_EQ(linuxLines.size(), 10u);
    // Indices 2, 5 and 8 are the blank separators, 3 is the heading of the commands and 9 is the
    // closing advice to verify. Nothing in these depends on the platform.
    for (size_t i : {2u, 3u, 5u, 8u, 9u}) EXPECT_EQ(linuxLines[i], darwinLines[i]) << "line " << i + 1;
    EXPECT_EQ(linuxLines[0], "缺失依赖: ffmpeg");
    EXPECT_EQ(linuxLines[1], "当前平台: linux");
    EXPECT_EQ(linuxLines[4], "  " + std::string(apt.fullCommand));
    EXPECT_TRUE(linuxLines[6].starts_with("说明: ")) << linuxLines[6];
    EXPECT_TRUE(linuxLines[7].ends_with(apt.basicCommand)) << linuxLines[7];

    const std::string full(apt.fullCommand);
    EXPECT_TRUE(full.starts_with("sudo apt-get install -y ffmpeg pkg-config ")) << full;
    for (const char* package :
         {"libass-dev", "libfreetype-dev", "libfontconfig-dev", "libfribidi-dev", "libharfbuzz-dev", "zlib1g-dev"}) {
        EXPECT_NE(full.find(package), std::string::npos) << package;
    }
    Value guide = installGuideFor("linux", {});
    EXPECT_EQ(guide["platform"], "linux");
    EXPECT_EQ(guide["commands"], Value::array({full}));
    EXPECT_TRUE(guide["note"].get<std::string>().ends_with(apt.basicCommand));
}

TEST(InstallGuide, MissingListOnlyWhenNotEmptyAndBuildSystemByDefault) {
    EXPECT_FALSE(installGuideFor("darwin", {}).contains("missing"));
    EXPECT_EQ(InstallGuide({"ffmpeg"}), installGuideFor(platform::osName(), {"ffmpeg"}));
    EXPECT_EQ(InstallGuideText({"ffmpeg"}), installGuideTextFor(platform::osName(), {"ffmpeg"}));
}

}  // namespace
}  // namespace kestrova::local::admission
