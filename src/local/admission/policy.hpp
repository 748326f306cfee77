#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::local::admission {

// One reviewed external tool or FFmpeg build feature and the terms under which it may be used.
struct ToolPolicy {
    std::string Name;    // display name of the component
    std::string Binary;  // its name on the allow-list, the key of the environment cache
    bool Required = false;
    std::string Version;  // version requirement or approved version
    std::string License;
    bool CommercialUse = false;
    std::string LicenseURL;  // may be empty
    std::string Role;
    std::string Boundary;
    std::string ApprovalRequiredFor;
};

// The 15 allow-listed tool names in their fixed order (ffmpeg, ffprobe, then the 13 features);
// also the order of probing and of every report. Built once, valid for the whole run.
const std::vector<std::string>& AllowedDependencyNames();

// The head of the allow-list that local execution cannot do without: ffmpeg and ffprobe.
std::span<const std::string> requiredDependencyNames();

// The 13 FFmpeg build features that follow the required tools.
std::span<const std::string> featureDependencyNames();

// Exact, case-sensitive membership in the allow-list (callers trim first).
bool IsAllowedDependency(std::string_view name);

// One row per allow-listed name, in list order; only ffmpeg and ffprobe are required. Built
// once, valid for the whole run.
const std::vector<ToolPolicy>& CurrentPolicies();

// The column headings of the component list shown to the user before a new dependency is added.
std::vector<std::string> ApprovalTemplate();

// The rule that a new local tool or build dependency needs the user's approval first.
std::string_view ApprovalPrompt();

// "- <Name> (<Binary>): required=<bool>, version=<Version>, license=<License>, commercial=<bool>"
std::string PolicyLine(const ToolPolicy& policy);

}  // namespace kestrova::local::admission
