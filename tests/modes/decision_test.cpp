#include "modes/decision.hpp"

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "modes/override.hpp"
#include "modes/readiness.hpp"

namespace kestrova::modes {
namespace {

// Throws on an unknown name, so a renamed or removed command fails the test with a clear message.
const catalog::CapabilityMeta& entry(const std::string& name) {
    for (const auto& meta : catalog::capabilityList()) {
        if (meta.Name == name) return meta;
    }
    throw std::runtime_error("not in the catalog: " + name);
}

// A tool left out of the list has no entry at all, which readiness treats as missing, just like an
// entry marked unavailable. If a name is given twice, the later status wins.
config::EnvCache cacheWith(std::initializer_list<std::pair<std::string, config::ToolStatus>> tools) {
    config::EnvCache cache;
    cache.CheckedAt = "2026-01-02T03:04:05Z";
    for (const auto& [name, status] : tools) cache.Tools[name] = status;
    return cache;
}

const config::ToolStatus kOk{true, "detected", ""};

TEST(LocalReadiness, ReasonsInTheirOrder) {
    const config::EnvCache empty = cacheWith({});
    EXPECT_EQ(evaluateLocalReadiness(entry("fetch-file"), empty).ready, true);
    EXPECT_EQ(evaluateLocalReadiness(entry("query-task"), empty).reason, "该命令不支持本地执行");
    EXPECT_EQ(evaluateLocalReadiness(entry("enhance-video"), empty).reason, "该命令不支持本地执行");

    catalog::CapabilityRuntimeMeta unregistered = entry("enhance-video");
    unregistered.LocalSupported = true;
    EXPECT_EQ(evaluateLocalReadiness(unregistered, empty).reason, "本地处理器未实现");

    // The allow-list is checked in catalog order and stops at once; earlier missing ones are not told.
    catalog::CapabilityRuntimeMeta offList = entry("trim-video");
    static constexpr std::string_view offListDeps[] = {"ffmpeg", " x264 ", "zlib"};
    offList.LocalDeps = offListDeps;
    EXPECT_EQ(evaluateLocalReadiness(offList, empty).reason, "本地依赖不在白名单内: x264");

    const Readiness overlay = evaluateLocalReadiness(
        entry("add-image-to-video"),
        cacheWith({{"ffmpeg", kOk}, {"openh264", {false, "", "neither libopenh264 nor h264_videotoolbox detected"}}}));
    EXPECT_FALSE(overlay.ready);
    EXPECT_EQ(overlay.reason,
              "本地依赖缺失: openh264, libpng；详情: openh264(neither libopenh264 nor h264_videotoolbox detected)，"
              "请安装或切换到包含 libopenh264 或 h264_videotoolbox 编码器的 FFmpeg；libpng，请安装或切换到包含 PNG "
              "解码能力的 FFmpeg");

    // An available entry counts whatever its version says; zlib has no hint.
    catalog::CapabilityRuntimeMeta zlib = entry("trim-video");
    static constexpr std::string_view zlibDeps[] = {"ffmpeg", "zlib"};
    zlib.LocalDeps = zlibDeps;
    EXPECT_EQ(evaluateLocalReadiness(zlib, cacheWith({{"ffmpeg", {true, "weird", ""}}})).reason,
              "本地依赖缺失: zlib；详情: zlib");
    EXPECT_TRUE(evaluateLocalReadiness(entry("trim-video"), cacheWith({{"ffmpeg", kOk}})).ready);
}

// With a key, cloud-first goes to the cloud without looking for local tools. Without one it falls
// back to local execution if that is ready, and warns. local-first prefers a ready local tool and
// falls back to the cloud if there is a key. A command without local support goes to the cloud
// silently in local-first mode, as no fallback takes place. Mode names are matched exactly, so
// Local-First is an error even though both ways are open.
TEST(ResolveDecision, TheTableRowByRow) {
    struct Case {
        const char* row;
        std::string capability;
        std::string mode;
        bool key;
        bool ffmpeg;
        std::string decided;  // "local", "cloud" or empty for an error
        std::string text;     // the warning, or the error's message
    };
    // The readiness reason is embedded unchanged: as a warning in row 10 and as part of the error
    // in rows 6 and 11.
    const std::string missing = "本地依赖缺失: ffmpeg；详情: ffmpeg，请安装 ffmpeg >= 5.1";
    const std::vector<Case> cases{
        {"1", "fetch-file", "hybrid", false, false, "local", ""},
        {"3", "trim-video", "cloud-first", true, true, "cloud", ""},
        {"3 cloud-only", "query-task", "cloud-first", true, false, "cloud", ""},
        {"4", "query-task", "cloud-first", false, true, "", "云端凭据未配置，query-task 不支持本地执行"},
        {"5", "trim-video", "cloud-first", false, true, "local", "云端凭据未配置，降级到本地执行"},
        {"6", "enhance-video", "cloud-first", false, true, "", "云端凭据未配置；该命令不支持本地执行"},
        {"6 missing", "trim-video", "cloud-first", false, false, "", "云端凭据未配置；" + missing},
        {"7", "query-task", "local-first", true, true, "cloud", ""},
        {"8", "query-task", "local-first", false, true, "",
         "query-task 仅支持 cloud 执行，但当前未配置 KESTROVA_API_KEY"},
        {"9", "trim-video", "local-first", true, true, "local", ""},
        {"10", "trim-video", "local-first", true, false, "cloud", missing + "，降级到云端执行"},
        {"11", "trim-video", "local-first", false, false, "", missing + "；且云端凭据未配置，无法降级"},
        {"12", "trim-video", "Local-First", true, true, "", "unsupported config mode: Local-First"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("row ") + c.row);
        config::ResolvedConfig resolved;
        resolved.Mode = c.mode;
        resolved.APIKey = c.key ? "sk" : "";
        const config::EnvCache cache = c.ffmpeg ? cacheWith({{"ffmpeg", kOk}}) : cacheWith({});
        auto decision = resolveDecision(entry(c.capability), resolved, cache);
        // An empty decision marks an error row, and text then holds the error message instead of
        // the warning.
        if (c.decided.empty()) {
            ASSERT_FALSE(decision);
            EXPECT_EQ(decision.error().message(), c.text);
        } else {
            ASSERT_TRUE(decision) << decision.error().message();
            EXPECT_EQ(decision->Mode, c.decided);
            EXPECT_EQ(decision->Warning, c.text);
        }
    }
}

// The flags are given in the order local, cloud. Without a flag the configured mode is passed
// through as it is. Both flags together are an error here, but forcedMode has no way to report one
// and must choose.
TEST(ModeOverride, FlagsOverTheConfiguredMode) {
    EXPECT_EQ(resolveCommandModeOverride({}, "hybrid").value(), "hybrid");
    EXPECT_EQ(resolveCommandModeOverride({true, false}, "cloud-first").value(), "local-first");
    EXPECT_EQ(resolveCommandModeOverride({false, true}, "local-first").value(), "cloud-first");
    EXPECT_EQ(resolveCommandModeOverride({true, true}, "local-first").error().message(),
              "`--local` 与 `--cloud` 不能同时使用");
    EXPECT_EQ(forcedMode({true, true}), "local-first");  // where nothing can fail, --local wins
    EXPECT_EQ(forcedMode({}), std::nullopt);
}

}  // namespace
}  // namespace kestrova::modes
