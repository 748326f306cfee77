#include "local/admission/install_guide.hpp"

#include "config/env_cache.hpp"
#include "local/admission/tools.hpp"
#include "support/format.hpp"
#include "support/platform/platform.hpp"
#include "support/text.hpp"

namespace kestrova::local::admission {

namespace {

// Designated initializers must follow the declaration order of InstallTexts, so a new field goes
// in the same position here and in aptTexts.
InstallTexts homebrewTexts() {
    return {
        .fullCommand = "brew install ffmpeg --with-openh264",
        .basicCommand = "brew install ffmpeg",
        .guideNote =
            "--with-openh264 会触发源码编译，自动启用 libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。"
            "如不需要 openh264 可直接: brew install ffmpeg",
        .textNote =
            "说明: --with-openh264 触发源码编译，自动启用 libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。",
        .textBasicLine = "如不需要 openh264: brew install ffmpeg",
        .doctorFullHeading = "macOS 全量安装（推荐，含 openh264 + 字幕渲染全链路）:",
        .doctorNote =
            "说明: --with-openh264 会触发源码编译（约 5-10 分钟），编译时自动启用 "
            "libass/freetype/fontconfig/harfbuzz/libmp3lame 等默认依赖。",
        .doctorBasicHeading = "如果不需要 openh264（x264 可替代大部分 H.264 编码场景）:",
        .doctorEncoderCheck = "  ffmpeg -hide_banner -encoders | grep libopenh264",
        .chineseFontFix = "macOS 自带覆盖中文的字体（如 PingFang SC），请在“字体册”中确认它们没有被停用",
    };
}

// Debian/Ubuntu: the distribution's ffmpeg already carries libx264, libass and the font
// libraries; the -dev packages add the pkg-config files the library probes read.
constexpr std::string_view kAptNote =
    "说明: Debian/Ubuntu 的 ffmpeg 软件包自带 libx264 与 libass/freetype/fontconfig/harfbuzz/libmp3lame 等依赖，"
    "-dev 软件包提供库版本检测所需的 pkg-config 文件。";
// ffmpeg, pkg-config for the library probes, and the package of every tool that has its own.
std::string aptFullCommand() {
    std::string command = "sudo apt-get install -y ffmpeg pkg-config";
    for (const LocalTool& tool : localTools()) {
        if (!tool.debianPackage.empty()) command += " " + std::string(tool.debianPackage);
    }
    return command;
}

// Only fullCommand owns its characters, because it is joined at run time. The other fields are
// views, so they must keep pointing at literals or constants such as kAptNote.
InstallTexts aptTexts() {
    return {
        .fullCommand = aptFullCommand(),
        .basicCommand = "sudo apt-get install -y ffmpeg",
        .guideNote =
            "Debian/Ubuntu 的 ffmpeg 软件包自带 libx264 与 libass/freetype/fontconfig/harfbuzz/libmp3lame 等依赖，"
            "-dev 软件包提供库版本检测所需的 pkg-config 文件。如只需基础能力可直接: sudo apt-get install -y ffmpeg",
        .textNote = kAptNote,
        .textBasicLine = "如只需基础能力: sudo apt-get install -y ffmpeg",
        .doctorFullHeading = "Debian/Ubuntu 全量安装（推荐，含 H.264 编码 + 字幕渲染全链路）:",
        .doctorNote = kAptNote,
        .doctorBasicHeading = "如果只需要基础能力:",
        .doctorEncoderCheck = "  ffmpeg -hide_banner -encoders | grep -E 'libopenh264|libx264'",
        .chineseFontFix = "请安装覆盖中文的字体: sudo apt-get install -y fonts-noto-cjk",
    };
}

}  // namespace

const InstallTexts& installTextsFor(std::string_view os) {
    // Both sets are built on the first call, whichever system is asked for, and then reused.
    // Callers therefore get a reference to a shared object that outlives the call.
    static const InstallTexts homebrew = homebrewTexts();
    static const InstallTexts apt = aptTexts();
    return os == "darwin" ? homebrew : apt;
}

Value installGuideFor(std::string_view os, const std::vector<std::string>& missing) {
    const InstallTexts& texts = installTextsFor(os);
    Value guide = Value::object();
    guide["platform"] = os;
    guide["commands"] = Value::array({texts.fullCommand});
    guide["note"] = texts.guideNote;
    // With nothing missing the key is left out altogether, so readers must not expect an empty
    // array.
    if (!missing.empty()) guide["missing"] = missing;
    return guide;
}

// The arguments fill the placeholders strictly in order: names, system, command, explanation,
// plain install. For ffmpeg and ffprobe the first line ends in "ffmpeg, ffprobe". Unlike the JSON
// form, an empty list still prints its label.
std::string installGuideTextFor(std::string_view os, const std::vector<std::string>& missing) {
    const InstallTexts& texts = installTextsFor(os);
    return textf(
        "缺失依赖: %s\n当前平台: %s\n\n安装命令（推荐全量）:\n  %s\n\n%s\n%s\n\n"
        "安装后执行 `ffmpeg -version` 和 `ffprobe -version` 验证。",
        join(missing, ", "), os, texts.fullCommand, texts.textNote, texts.textBasicLine);
}

Value InstallGuide(const std::vector<std::string>& missing) { return installGuideFor(platform::osName(), missing); }

std::string InstallGuideText(const std::vector<std::string>& missing) {
    return installGuideTextFor(platform::osName(), missing);
}

}  // namespace kestrova::local::admission
