#include "local/admission/policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::local::admission {
namespace {

TEST(Admission, AllowListOrderAndMembership) {
    const std::vector<std::string>& names = AllowedDependencyNames();
    EXPECT_THAT(names, ::testing::ElementsAre("ffmpeg", "ffprobe", "openh264", "h264_videotoolbox", "demuxer",
                                              "libmp3lame", "prores_ks", "libass", "libfreetype", "libfontconfig",
                                              "libfribidi", "libharfbuzz", "zlib", "libpng", "libjpeg-turbo"));
    for (const auto& name : names) EXPECT_TRUE(IsAllowedDependency(name)) << name;
    for (const char* name : {"FFmpeg", "x264", " ffmpeg", "", "libjpeg"}) {
        EXPECT_FALSE(IsAllowedDependency(name)) << name;
    }
    EXPECT_THAT(requiredDependencyNames(), ::testing::ElementsAre("ffmpeg", "ffprobe"));
    EXPECT_THAT(featureDependencyNames(), ::testing::ElementsAreArray(names.begin() + 2, names.end()));
}

TEST(Admission, PolicyRowsFollowTheAllowList) {
    const auto& policies = CurrentPolicies();
    const auto& names = AllowedDependencyNames();
    // The loop reads names with an index bounded by the policies, so unequal sizes must stop the
    // test before it reads past the end.
    ASSERT_EQ(policies.size(), names.size());
    for (size_t i = 0; i < policies.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(policies[i].Binary, names[i]);
        EXPECT_EQ(policies[i].Required, i < 2);
        EXPECT_TRUE(policies[i].CommercialUse);
        EXPECT_FALSE(policies[i].Role.empty());
        EXPECT_FALSE(policies[i].ApprovalRequiredFor.empty());
        if (i >= 2) {
            EXPECT_EQ(policies[i].Name, names[i]);
            EXPECT_TRUE(policies[i].Boundary.starts_with("仅作为 FFmpeg 能力检查项，")) << policies[i].Boundary;
            EXPECT_EQ(policies[i].LicenseURL, "");
            EXPECT_EQ(policies[i].ApprovalRequiredFor, "新增或替换本地能力依赖");
        }
    }
    // Only the ffmpeg row goes on with the GPL and non-free clause. The ffprobe row has to end
    // before it, so the second ends_with also shows that the clause is absent there.
    EXPECT_TRUE(policies[0].Boundary.ends_with(
        "，不静态链接、不动态链接、不修改源码；默认不启用 GPL 模式且不引入 non-free 组件"));
    EXPECT_TRUE(policies[1].Boundary.ends_with("，不静态链接、不动态链接、不修改源码"));
    EXPECT_EQ(policies[0].ApprovalRequiredFor, "新增编译依赖、启用 GPL、引入 non-free 组件");
    EXPECT_EQ(policies[1].ApprovalRequiredFor, "替换媒体探测工具或新增外部探测依赖");
    EXPECT_EQ(policies[0].LicenseURL, policies[1].LicenseURL);
    EXPECT_FALSE(policies[0].LicenseURL.empty());
}

TEST(Admission, PolicyLines) {
    const auto& policies = CurrentPolicies();
    const std::map<std::string, std::string> want = {
        {"ffmpeg",
         "- FFmpeg >= 5.1 (ffmpeg): required=true, version=>= 5.1, license=LGPL v2.1 or later, commercial=true"},
        {"ffprobe",
         "- FFprobe >= 5.1 (ffprobe): required=true, version=>= 5.1, license=LGPL v2.1 or later, commercial=true"},
        {"libass",
         "- libass (libass): required=false, version=FFmpeg >= 5.1 build feature; approved anchor 0.17.3, "
         "license=system package / upstream license, commercial=true"},
        {"libharfbuzz",
         "- libharfbuzz (libharfbuzz): required=false, version=FFmpeg >= 5.1 build feature; approved "
         "anchor 10.2.0, license=system package / upstream license, commercial=true"},
        {"zlib",
         "- zlib (zlib): required=false, version=FFmpeg >= 5.1 build feature, license=system package / "
         "upstream license, commercial=true"},
    };
    // Rows without an expected line are passed over, so this samples the two tools, two anchored
    // features and one plain feature.
    for (const auto& policy : policies) {
        if (auto line = want.find(policy.Binary); line != want.end()) {
            EXPECT_EQ(PolicyLine(policy), line->second);
        }
    }
    const std::map<std::string, std::string> anchors = {{"libass", "0.17.3"},
                                                        {"libfreetype", "2.13.3"},
                                                        {"libfontconfig", "2.15.0"},
                                                        {"libfribidi", "1.0.16"},
                                                        {"libharfbuzz", "10.2.0"}};
    // Starts behind the two tools, whose versions take another form. libass must end in "approved
    // anchor 0.17.3", while zlib, which has no anchor, keeps the bare build feature text.
    for (auto it = policies.begin() + 2; it != policies.end(); ++it) {
        auto anchor = anchors.find(it->Binary);
        EXPECT_EQ(it->Version, anchor == anchors.end()
                                   ? "FFmpeg >= 5.1 build feature"
                                   : "FFmpeg >= 5.1 build feature; approved anchor " + anchor->second);
    }
}

TEST(Admission, ApprovalTexts) {
    EXPECT_THAT(ApprovalTemplate(),
                ::testing::ElementsAre("组件", "版本", "License", "是否可商用", "License 链接", "用途", "接入边界"));
    EXPECT_EQ(ApprovalPrompt(), "新增 local 工具或新增 FFmpeg 编译依赖前，必须先向用户提交组件清单并获得确认。");
}

}  // namespace
}  // namespace kestrova::local::admission
