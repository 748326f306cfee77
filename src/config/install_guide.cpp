#include "config/install_guide.hpp"

#include "config/envcheck.hpp"
#include "support/format.hpp"

namespace kestrova::config {

namespace {

// The texts that differ between systems; everything else is shared word for word.
struct InstallTexts {
    std::string_view fullCommand;
    std::string_view basicCommand;
    std::string_view guideNote;      // the `note` of the guide map
    std::string_view textNote;       // the explanation line of the text form
    std::string_view textBasicLine;  // the line naming the plain install
};

constexpr InstallTexts kHomebrewTexts{
    "brew install ffmpeg --with-openh264",
    "brew install ffmpeg",
    "--with-openh264 会触发源码编译，自动启用 libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。"
    "如不需要 openh264 可直接: brew install ffmpeg",
    "说明: --with-openh264 触发源码编译，自动启用 libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。",
    "如不需要 openh264: brew install ffmpeg",
};

// Debian/Ubuntu: the distribution's ffmpeg already carries libx264, libass and the font
// libraries; the -dev packages add the pkg-config files the library probes read.
constexpr InstallTexts kAptTexts{
    "sudo apt-get install -y ffmpeg pkg-config libass-dev libfreetype-dev libfontconfig-dev libfribidi-dev "
    "libharfbuzz-dev zlib1g-dev",
    "sudo apt-get install -y ffmpeg",
    "Debian/Ubuntu 的 ffmpeg 软件包自带 libx264 与 libass/freetype/fontconfig/harfbuzz/libmp3lame 等依赖，"
    "-dev 软件包提供库版本检测所需的 pkg-config 文件。如只需基础能力可直接: sudo apt-get install -y ffmpeg",
    "说明: Debian/Ubuntu 的 ffmpeg 软件包自带 libx264 与 libass/freetype/fontconfig/harfbuzz/libmp3lame 等依赖，"
    "-dev 软件包提供库版本检测所需的 pkg-config 文件。",
    "如只需基础能力: sudo apt-get install -y ffmpeg",
};

const InstallTexts& textsFor(std::string_view os) { return os == "darwin" ? kHomebrewTexts : kAptTexts; }

std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

}  // namespace

std::string_view fullInstallCommand(std::string_view os) { return textsFor(os).fullCommand; }
std::string_view basicInstallCommand(std::string_view os) { return textsFor(os).basicCommand; }

Value installGuideFor(std::string_view os, const std::vector<std::string>& missing) {
    const InstallTexts& texts = textsFor(os);
    Value guide = Value::object();
    guide["platform"] = os;
    guide["commands"] = Value::array({texts.fullCommand});
    guide["note"] = texts.guideNote;
    if (!missing.empty()) guide["missing"] = missing;
    return guide;
}

std::string installGuideTextFor(std::string_view os, const std::vector<std::string>& missing) {
    const InstallTexts& texts = textsFor(os);
    return textf("缺失依赖: %s\n当前平台: %s\n\n安装命令（推荐全量）:\n  %s\n\n%s\n%s\n\n"
                 "安装后执行 `ffmpeg -version` 和 `ffprobe -version` 验证。",
                 joinNames(missing), os, texts.fullCommand, texts.textNote, texts.textBasicLine);
}

Value InstallGuide(const std::vector<std::string>& missing) { return installGuideFor(BuildOS(), missing); }

std::string InstallGuideText(const std::vector<std::string>& missing) {
    return installGuideTextFor(BuildOS(), missing);
}

}  // namespace kestrova::config
