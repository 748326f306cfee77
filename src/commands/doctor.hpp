#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "config/env_cache.hpp"
#include "support/context.hpp"

namespace kestrova::commands {

// `doctor`: probes the local tools afresh and prints the readiness report.
std::unique_ptr<cli::Command> newDoctorCmd(Context& ctx);

// "- <tool>: ok (<version>)" / "- <tool>: missing (<reason>)", one line per allow-listed tool.
std::string renderLocalDependencyStatus(const config::EnvCache& cache);

// One font fact of the report: "zh" (a font covering Chinese is installed) or a subtitle font
// preset ("sy_black": its font is installed), with what fontconfig answered.
struct FontCheck {
    std::string name;
    config::ToolStatus status;
};

// The fonts subtitles are drawn with, asked of fontconfig: "zh", then every font preset in order.
std::vector<FontCheck> probeSubtitleFonts(Context& ctx);

// "- font <name>: ok (<family>)" / "- font <name>: missing (<reason>)", one line per check.
std::string renderFontStatus(const std::vector<FontCheck>& fonts);

// The fix on `os` when fontconfig found no font covering Chinese, as an empty line and one line
// of advice; nothing otherwise.
std::vector<std::string> renderFontInstallHint(std::string_view os, const std::vector<FontCheck>& fonts);

// What is missing (required tools, then optional FFmpeg features) with the install guide,
// or "无缺失依赖。".
std::string renderMissingLocalDependencyInstallList(const config::EnvCache& cache);

// The install guide for the system the program was built for, and for a named one.
std::vector<std::string> renderLocalInstallGuide(const std::vector<std::string>& missingRequired,
                                                 const std::vector<std::string>& missingOptional);
std::vector<std::string> renderLocalInstallGuideFor(std::string_view os,
                                                    const std::vector<std::string>& missingRequired,
                                                    const std::vector<std::string>& missingOptional);

// Four lines per allow-listed tool: its policy line, role, boundary and approval rule.
std::string renderAdmissionPolicies();

// Local-first cannot run without its required tools: "local-first 依赖缺失: ffmpeg, ffprobe" when
// `mode` is local-first and `cache` lacks one of them; every other case passes.
Status requireLocalFirstTools(std::string_view mode, const config::EnvCache& cache);

}  // namespace kestrova::commands
