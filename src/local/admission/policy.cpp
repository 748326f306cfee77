#include "local/admission/policy.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "support/format.hpp"

namespace kestrova::local::admission {

namespace {

// The required tools come first; the build features follow.
constexpr size_t kRequiredCount = 2;
constexpr std::array<std::string_view, 15> kAllowedNames = {
    "ffmpeg",   "ffprobe",       "openh264",   "h264_videotoolbox", "demuxer",
    "libmp3lame", "prores_ks",   "libass",     "libfreetype",       "libfontconfig",
    "libfribidi", "libharfbuzz", "zlib",       "libpng",            "libjpeg-turbo",
};

constexpr std::string_view kFFmpegLicenseURL = "https://ffmpeg.org/legal.html";
constexpr std::string_view kFeatureVersion = "FFmpeg >= 5.1 build feature";

// Versions of the subtitle-rendering libraries that were reviewed and approved.
const std::map<std::string_view, std::string_view>& approvedAnchors() {
    static const std::map<std::string_view, std::string_view> anchors = {
        {"libass", "0.17.3"},      {"libfreetype", "2.13.3"}, {"libfontconfig", "2.15.0"},
        {"libfribidi", "1.0.16"},  {"libharfbuzz", "10.2.0"},
    };
    return anchors;
}

ToolPolicy featurePolicy(std::string_view name) {
    ToolPolicy policy{
        .Name = std::string(name),
        .Binary = std::string(name),
        .Required = false,
        .Version = std::string(kFeatureVersion),
        .License = "system package / upstream license",
        .CommercialUse = true,
        .LicenseURL = "",
        .Role = "FFmpeg 本地能力白名单项",
        .Boundary = "仅作为 FFmpeg 能力检查项，不链接进 kestrova-cli 可执行文件",
        .ApprovalRequiredFor = "新增或替换本地能力依赖",
    };
    if (auto anchor = approvedAnchors().find(name); anchor != approvedAnchors().end()) {
        policy.Version = textf("%s; approved anchor %s", kFeatureVersion, anchor->second);
    }
    return policy;
}

std::vector<ToolPolicy> buildPolicies() {
    std::vector<ToolPolicy> policies = {
        {
            .Name = "FFmpeg >= 5.1",
            .Binary = "ffmpeg",
            .Required = true,
            .Version = ">= 5.1",
            .License = "LGPL v2.1 or later",
            .CommercialUse = true,
            .LicenseURL = std::string(kFFmpegLicenseURL),
            .Role = "本地音视频处理执行引擎",
            .Boundary = "仅通过系统进程调用以独立进程方式运行 FFmpeg，"
                        "不静态链接、不动态链接、不修改源码；默认不启用 GPL 模式且不引入 non-free 组件",
            .ApprovalRequiredFor = "新增编译依赖、启用 GPL、引入 non-free 组件",
        },
        {
            .Name = "FFprobe >= 5.1",
            .Binary = "ffprobe",
            .Required = true,
            .Version = ">= 5.1",
            .License = "LGPL v2.1 or later",
            .CommercialUse = true,
            .LicenseURL = std::string(kFFmpegLicenseURL),
            .Role = "本地音视频信息查询工具",
            .Boundary = "仅通过系统进程调用以独立进程方式运行 FFprobe，不静态链接、不动态链接、不修改源码",
            .ApprovalRequiredFor = "替换媒体探测工具或新增外部探测依赖",
        },
    };
    for (const std::string& name : FeatureDependencyNames()) policies.push_back(featurePolicy(name));
    return policies;
}

}  // namespace

// The tables below are built on first use and never destroyed, so references handed out stay
// valid until the process ends, even in code that runs during exit.
const std::vector<std::string>& AllowedDependencyNames() {
    static const auto& names = *new std::vector<std::string>(kAllowedNames.begin(), kAllowedNames.end());
    return names;
}

std::span<const std::string> RequiredDependencyNames() {
    return std::span(AllowedDependencyNames()).first(kRequiredCount);
}

std::span<const std::string> FeatureDependencyNames() {
    return std::span(AllowedDependencyNames()).subspan(kRequiredCount);
}

bool IsAllowedDependency(std::string_view name) {
    return std::ranges::find(kAllowedNames, name) != kAllowedNames.end();
}

const std::vector<ToolPolicy>& CurrentPolicies() {
    static const auto& policies = *new std::vector<ToolPolicy>(buildPolicies());
    return policies;
}

std::vector<std::string> ApprovalTemplate() {
    return {"组件", "版本", "License", "是否可商用", "License 链接", "用途", "接入边界"};
}

std::string_view ApprovalPrompt() {
    return "新增 local 工具或新增 FFmpeg 编译依赖前，必须先向用户提交组件清单并获得确认。";
}

std::string PolicyLine(const ToolPolicy& policy) {
    return textf("- %s (%s): required=%t, version=%s, license=%s, commercial=%t", policy.Name, policy.Binary,
                 policy.Required, policy.Version, policy.License, policy.CommercialUse);
}

}  // namespace kestrova::local::admission
