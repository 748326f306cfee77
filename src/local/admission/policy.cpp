#include "local/admission/policy.hpp"

#include "local/admission/tools.hpp"

#include <algorithm>
#include <array>

#include "support/format.hpp"

namespace kestrova::local::admission {

namespace {

constexpr std::string_view kFFmpegLicenseURL = "https://ffmpeg.org/legal.html";
constexpr std::string_view kFeatureVersion = "FFmpeg >= 5.1 build feature";

// Required can be fixed to false because buildPolicies passes in only tools that isRequiredTool
// rejects.
ToolPolicy featurePolicy(const LocalTool& tool) {
    ToolPolicy policy{
        .Name = std::string(tool.name),
        .Binary = std::string(tool.name),
        .Required = false,
        .Version = std::string(kFeatureVersion),
        .License = "system package / upstream license",
        .CommercialUse = true,
        .LicenseURL = "",
        .Role = "FFmpeg 本地能力白名单项",
        .Boundary = "仅作为 FFmpeg 能力检查项，不链接进 kestrova-cli 可执行文件",
        .ApprovalRequiredFor = "新增或替换本地能力依赖",
    };
    // An anchor of 1.2 would give "FFmpeg >= 5.1 build feature; approved anchor 1.2"; without one
    // the plain feature text stays.
    if (!tool.approvedAnchor.empty())
        policy.Version = textf("%s; approved anchor %s", kFeatureVersion, tool.approvedAnchor);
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
    for (const LocalTool& tool : localTools()) {
        if (!isRequiredTool(tool)) policies.push_back(featurePolicy(tool));
    }
    return policies;
}

}  // namespace

// The tables below are built on first use and never destroyed, so references handed out stay
// valid until the process ends, even in code that runs during exit.
const std::vector<std::string>& AllowedDependencyNames() {
    static const auto& names = *new std::vector<std::string>([] {
        std::vector<std::string> all;
        for (const LocalTool& tool : localTools()) all.emplace_back(tool.name);
        return all;
    }());
    return names;
}

std::span<const std::string> requiredDependencyNames() {
    const auto required = std::ranges::count_if(localTools(), isRequiredTool);
    return std::span(AllowedDependencyNames()).first(static_cast<std::size_t>(required));
}

std::span<const std::string> featureDependencyNames() {
    return std::span(AllowedDependencyNames()).subspan(requiredDependencyNames().size());
}

// Asks the table directly and does not need the name list to have been built.
bool IsAllowedDependency(std::string_view name) { return findLocalTool(name) != nullptr; }

const std::vector<ToolPolicy>& CurrentPolicies() {
    static const auto& policies = *new std::vector<ToolPolicy>(buildPolicies());
    return policies;
}

// Column headings for the component list that ApprovalPrompt asks for; their order is the column
// order.
std::vector<std::string> ApprovalTemplate() {
    return {"组件", "版本", "License", "是否可商用", "License 链接", "用途", "接入边界"};
}

std::string_view ApprovalPrompt() {
    return "新增 local 工具或新增 FFmpeg 编译依赖前，必须先向用户提交组件清单并获得确认。";
}

// Prints a one-line summary such as "- FFprobe >= 5.1 (ffprobe): required=true, ...". The licence
// link, role, boundary and approval condition are left out.
std::string PolicyLine(const ToolPolicy& policy) {
    return textf("- %s (%s): required=%t, version=%s, license=%s, commercial=%t", policy.Name, policy.Binary,
                 policy.Required, policy.Version, policy.License, policy.CommercialUse);
}

}  // namespace kestrova::local::admission
