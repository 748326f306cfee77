#include "local/admission/tools.hpp"

#include <algorithm>
#include <array>

namespace kestrova::local::admission {

namespace {

constexpr std::string_view kSubtitleLibraryHint = "请安装或切换到包含字幕渲染相关库的 FFmpeg";

// Rows follow the field order of LocalTool, as designated initialisers demand. The size must match
// the rows: with one too few, the last element would have an empty name and probe value 0, which
// is SuiteVersion, and so count as required. The leading space in some needles keeps a match from
// starting inside a longer word: " png" is not found in "apng".
constexpr std::array<LocalTool, 15> kLocalTools{{
    {.name = "ffmpeg", .probe = ProbeKind::SuiteVersion, .installHint = "请安装 ffmpeg >= 5.1"},
    {.name = "ffprobe", .probe = ProbeKind::SuiteVersion, .installHint = "请安装 ffprobe >= 5.1"},
    {.name = "openh264",
     .probe = ProbeKind::H264Encoder,
     .listingOption = "-encoders",
     .needle = "libopenh264",
     .installHint = "请安装或切换到包含 libopenh264 或 h264_videotoolbox 编码器的 FFmpeg"},
    {.name = "h264_videotoolbox",
     .probe = ProbeKind::Listing,
     .listingOption = "-encoders",
     .needle = "h264_videotoolbox",
     .installHint = "请安装或切换到包含 h264_videotoolbox 编码器的 FFmpeg（macOS 可用）"},
    {.name = "demuxer",
     .probe = ProbeKind::Listing,
     .listingOption = "-demuxers",
     .needle = " concat",
     .installHint = "请安装或切换到包含 concat demuxer 的 FFmpeg"},
    {.name = "libmp3lame",
     .probe = ProbeKind::Listing,
     .listingOption = "-encoders",
     .needle = "libmp3lame",
     .installHint = "请安装或切换到包含 libmp3lame 编码器的 FFmpeg"},
    {.name = "prores_ks",
     .probe = ProbeKind::Listing,
     .listingOption = "-encoders",
     .needle = "prores_ks",
     .installHint = "请安装或切换到包含 prores_ks 编码器的 FFmpeg"},
    {.name = "libass",
     .probe = ProbeKind::Listing,
     .listingOption = "-filters",
     .needle = " ass",
     .pkgConfigModule = "libass",
     .debianPackage = "libass-dev",
     .installHint = "请安装或切换到包含 subtitles/ass 字幕滤镜的 FFmpeg",
     .approvedAnchor = "0.17.3"},
    {.name = "libfreetype",
     .probe = ProbeKind::BuildConfig,
     .pkgConfigModule = "freetype2",
     .debianPackage = "libfreetype-dev",
     .installHint = kSubtitleLibraryHint,
     .approvedAnchor = "2.13.3"},
    {.name = "libfontconfig",
     .probe = ProbeKind::BuildConfig,
     .pkgConfigModule = "fontconfig",
     .debianPackage = "libfontconfig-dev",
     .installHint = kSubtitleLibraryHint,
     .approvedAnchor = "2.15.0"},
    {.name = "libfribidi",
     .probe = ProbeKind::BuildConfig,
     .pkgConfigModule = "fribidi",
     .debianPackage = "libfribidi-dev",
     .installHint = kSubtitleLibraryHint,
     .approvedAnchor = "1.0.16"},
    {.name = "libharfbuzz",
     .probe = ProbeKind::BuildConfig,
     .pkgConfigModule = "harfbuzz",
     .debianPackage = "libharfbuzz-dev",
     .installHint = kSubtitleLibraryHint,
     .approvedAnchor = "10.2.0"},
    {.name = "zlib", .probe = ProbeKind::BuildConfig, .pkgConfigModule = "zlib", .debianPackage = "zlib1g-dev"},
    {.name = "libpng",
     .probe = ProbeKind::Listing,
     .listingOption = "-decoders",
     .needle = " png",
     .installHint = "请安装或切换到包含 PNG 解码能力的 FFmpeg"},
    {.name = "libjpeg-turbo",
     .probe = ProbeKind::Listing,
     .listingOption = "-decoders",
     .needle = " mjpeg",
     .installHint = "请安装或切换到包含 JPEG 解码能力的 FFmpeg"},
}};

}  // namespace

std::span<const LocalTool> localTools() { return kLocalTools; }

// Scans the rows in order and compares whole names: "libass" gives the eighth row, "ass" or
// "LibAss" gives nullptr.
const LocalTool* findLocalTool(std::string_view name) {
    const auto found = std::ranges::find(kLocalTools, name, &LocalTool::name);
    // The end test comes first because the end iterator must not be dereferenced. The pointer is
    // borrowed from the table, so callers never free it.
    return found == kLocalTools.end() ? nullptr : &*found;
}

// Derived from the probe kind, so a new row given SuiteVersion becomes required too; zlib, a
// BuildConfig row, gives false.
bool isRequiredTool(const LocalTool& tool) { return tool.probe == ProbeKind::SuiteVersion; }

}  // namespace kestrova::local::admission
