#include "commands/doctor.hpp"

#include <algorithm>
#include <future>
#include <utility>

#include "config/config.hpp"
#include "local/admission/install_guide.hpp"
#include "local/admission/policy.hpp"
#include "local/plans/subtitles.hpp"
#include "local/probe/fonts.hpp"
#include "local/probe/probe.hpp"
#include "support/format.hpp"
#include "support/platform/platform.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

namespace {

using local::admission::AllowedDependencyNames;

// "ok (<version>)" or "missing (<reason>)", each without its parentheses when there is nothing
// to put in them; "missing" without a status.
std::string summarizeStatus(const config::ToolStatus* status) {
    if (status != nullptr && status->Available) return status->Version.empty() ? "ok" : "ok (" + status->Version + ")";
    if (status != nullptr && !status->Reason.empty()) return "missing (" + status->Reason + ")";
    return "missing";
}

// A tool the cache has no entry for is passed on as null and reads as "missing" without a reason.
std::string summarizeTool(const config::EnvCache& cache, const std::string& name) {
    auto entry = cache.Tools.find(name);
    return summarizeStatus(entry == cache.Tools.end() ? nullptr : &entry->second);
}

// No entry and an entry marked unavailable count the same.
bool isAvailable(const config::EnvCache& cache, const std::string& name) {
    auto entry = cache.Tools.find(name);
    return entry != cache.Tools.end() && entry->second.Available;
}

Status runDoctor(Context& ctx) {
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(ctx.env));
    // The font questions need nothing of the tool probe, so they are asked while it runs.
    auto fontChecks =
        std::async(std::launch::async | std::launch::deferred, [&ctx] { return probeSubtitleFonts(ctx); });
    local::probe::ToolProber prober(ctx.runner, ctx.env);
    KESTROVA_TRY_ASSIGN(cache, local::probe::refreshEnvCacheRenewingMemo(ctx, home, prober));
    KESTROVA_TRY_ASSIGN(resolved, config::ResolveConfig(ctx.env, home));
    const std::vector<FontCheck> fonts = fontChecks.get();
    std::vector<std::string> missing{renderMissingLocalDependencyInstallList(cache)};
    for (std::string& line : renderFontInstallHint(platform::osName(), fonts)) missing.push_back(std::move(line));

    auto report = textf(
        "doctor 检查完成\n- mode: %s\n- cloud_ready: %t\n- local_ready: %t\n- cache_file: %s\n\n"
        "=== Local Dependencies ===\n%s\n\n=== Missing Local Dependencies ===\n%s\n\n"
        "=== Local Tool Admission ===\n%s\n\n审批要求:\n- %s\n- 标准清单: %s\n",
        resolved.Mode, cache.CloudReady, cache.LocalReady, config::EnvCacheFile(home),
        renderLocalDependencyStatus(cache) + "\n" + renderFontStatus(fonts), join(missing, "\n"),
        renderAdmissionPolicies(), local::admission::ApprovalPrompt(),
        join(local::admission::ApprovalTemplate(), " / "));
    KESTROVA_TRY(writeText(*ctx.streams.out, report));

    // Only local-first depends on the local tools; in cloud-first the report is all there is.
    return requireLocalFirstTools(resolved.Mode, cache);
}

}  // namespace

std::unique_ptr<cli::Command> newDoctorCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "doctor";
    cmd->shortDescription = "Inspect local and cloud runtime readiness";
    cmd->run = [&ctx](cli::Command&, const std::vector<std::string>&) { return runDoctor(ctx); };
    return cmd;
}

// Walks the allowed names and not the cache, so the order is fixed, a tool the cache lacks still
// gets a line, and other cache entries are left out.
std::string renderLocalDependencyStatus(const config::EnvCache& cache) {
    std::vector<std::string> lines;
    for (const std::string& name : AllowedDependencyNames()) {
        lines.push_back(textf("- %s: %s", name, summarizeTool(cache, name)));
    }
    return join(lines, "\n");
}

std::vector<FontCheck> probeSubtitleFonts(Context& ctx) {
    // One fontconfig run per question, independent of each other, so they run side by side;
    // launch::async|deferred runs one inline when no thread can be started.
    constexpr auto policy = std::launch::async | std::launch::deferred;
    // Holds each question's label next to its pending answer, so the results can be matched up
    // whatever order the probes finish in.
    std::vector<std::pair<std::string, std::future<config::ToolStatus>>> asked;
    // The label "zh" is also what renderFontInstallHint searches for, so the two must change
    // together.
    asked.emplace_back("zh",
                       std::async(policy, [&ctx] { return local::probe::probeChineseFont(ctx.runner, ctx.env); }));
    for (const local::FontPreset& preset : local::fontPresets()) {
        // The family is copied into the task, while the context is shared by reference with the
        // others; the futures are drained before this function returns.
        asked.emplace_back(preset.fontType, std::async(policy, [&ctx, family = preset.fontName] {
                               return local::probe::probeFontFamily(ctx.runner, ctx.env, family);
                           }));
    }
    std::vector<FontCheck> fonts;
    // Collects in the order asked, with the Chinese check first and then the presets, which keeps
    // the report stable between runs. A deferred task runs at its get call.
    for (auto& [name, status] : asked) fonts.push_back({name, status.get()});
    return fonts;
}

std::string renderFontStatus(const std::vector<FontCheck>& fonts) {
    std::vector<std::string> lines;
    for (const FontCheck& font : fonts)
        lines.push_back(textf("- font %s: %s", font.name, summarizeStatus(&font.status)));
    return join(lines, "\n");
}

// Returns no lines unless the Chinese font check ran and found nothing. The other fonts' results
// do not influence the hint.
std::vector<std::string> renderFontInstallHint(std::string_view os, const std::vector<FontCheck>& fonts) {
    const auto chinese = std::ranges::find(fonts, "zh", &FontCheck::name);
    if (chinese == fonts.end() || chinese->status.Available) return {};
    // When fontconfig cannot be asked, the status line's reason says so; nothing is known to fix.
    if (chinese->status.Reason != local::probe::kNoChineseFont) return {};
    // The leading empty string becomes a blank line between the install list and this hint once
    // the lines are joined.
    return {"", textf("字幕字体: 未检测到覆盖中文的字体，中文字幕会显示为方框；%s",
                      local::admission::installTextsFor(os).chineseFontFix)};
}

std::string renderMissingLocalDependencyInstallList(const config::EnvCache& cache) {
    const std::vector<std::string> missingRequired = local::probe::MissingRequiredLocalDependencies(cache);
    std::vector<std::string> missingOptional;
    for (const std::string& name : local::admission::featureDependencyNames()) {
        if (!isAvailable(cache, name)) missingOptional.push_back(name);
    }
    if (missingRequired.empty() && missingOptional.empty()) return "无缺失依赖。";

    std::vector<std::string> lines;
    if (!missingRequired.empty()) {
        lines.emplace_back("请用户自行安装以下必需本地工具后重试：");
        for (const std::string& name : missingRequired) lines.push_back("- " + name);
    }
    // Without ffmpeg every feature is missing as a consequence, so listing them says nothing.
    if (!missingOptional.empty() && isAvailable(cache, "ffmpeg")) {
        if (!lines.empty()) lines.emplace_back("");
        lines.emplace_back("以下为可选 FFmpeg 能力未检测到；如需相关本地能力，请安装包含对应能力的 FFmpeg 构建：");
        for (const std::string& name : missingOptional) lines.push_back("- " + name);
    }
    for (std::string& line : renderLocalInstallGuide(missingRequired, missingOptional))
        lines.push_back(std::move(line));
    return join(lines, "\n");
}

std::vector<std::string> renderLocalInstallGuide(const std::vector<std::string>& missingRequired,
                                                 const std::vector<std::string>& missingOptional) {
    return renderLocalInstallGuideFor(platform::osName(), missingRequired, missingOptional);
}

// The platform selects the headings, commands and notes, while the frame around them stays the
// same. The first line is empty so that the guide stands apart from the list it is appended to.
std::vector<std::string> renderLocalInstallGuideFor(std::string_view os,
                                                    const std::vector<std::string>& missingRequired,
                                                    const std::vector<std::string>& missingOptional) {
    const local::admission::InstallTexts& texts = local::admission::installTextsFor(os);
    std::vector<std::string> lines{
        "",
        textf("当前平台: %s", os),
        "安装要求: 请安装 FFmpeg/FFprobe >= 5.1；如需可选能力，请确保 FFmpeg 构建包含对应白名单能力。",
        std::string(texts.doctorFullHeading),
        "  " + std::string(texts.fullCommand),
        "",
        std::string(texts.doctorNote),
        std::string(texts.doctorBasicHeading),
        "  " + std::string(texts.basicCommand),
        "",
        "验证:",
        std::string(texts.doctorEncoderCheck),
        "  ffmpeg -hide_banner -filters | grep subtitles",
    };
    // The closing remark fits one case: the required tools are there and only optional features
    // are absent. With a required tool missing, it would contradict the list above.
    if (missingRequired.empty() && !missingOptional.empty()) {
        lines.emplace_back("当前必需工具已满足；可选能力是否安装取决于你要运行的本地方法。");
    }
    return lines;
}

// Any mode other than local-first passes, whatever the cache says. In local-first, absent optional
// features do not fail the command; required tools do, and the error names them, as in "a, b" for
// two missing tools a and b.
Status requireLocalFirstTools(std::string_view mode, const config::EnvCache& cache) {
    if (mode != config::kModeLocalFirst) return {};
    const std::vector<std::string> missing = local::probe::MissingRequiredLocalDependencies(cache);
    if (missing.empty()) return {};
    return fail(textf("local-first 依赖缺失: %s", join(missing, ", ")));
}

// Each policy adds its summary followed by three indented detail entries, in the order
// CurrentPolicies gives them.
std::string renderAdmissionPolicies() {
    std::vector<std::string> lines;
    for (const auto& policy : local::admission::CurrentPolicies()) {
        lines.push_back(local::admission::PolicyLine(policy));
        lines.push_back("  role: " + policy.Role);
        lines.push_back("  boundary: " + policy.Boundary);
        lines.push_back("  approval: " + policy.ApprovalRequiredFor);
    }
    return join(lines, "\n");
}

}  // namespace kestrova::commands
