/*
 * Builds the client headers of cloud requests from constants, configured labels and the
 * environment. clientHeaders asks resolveSurface and resolveRuntime for the two labels; in both, a
 * non-blank KESTROVA_ variable beats the configured value. Without either, the runtime is worked
 * out from variables that point to an agent, editor or terminal. No result is kept between calls,
 * so each call resolves the labels again.
 */
#include "cloud/request.hpp"

#include <algorithm>
#include <array>

#include "build/version.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

constexpr std::string_view kSurfaceFallback = "cli";
constexpr std::string_view kSurfacePrefix = "cli/";
constexpr std::string_view kUnknownRuntime = "unknown";

std::string trimmedVar(const Environment& env, std::string_view name) { return std::string(env.trimmed(name)); }

}  // namespace

bool hasNonEmptyEnvPrefix(const Environment& env, std::string_view prefix) {
    return std::ranges::any_of(env.variables(), [&](const auto& entry) {
        return entry.first.starts_with(prefix) && !trimSpace(entry.second).empty();
    });
}

std::string detectClientEnv(const Environment& env) {
    const std::string termProgram = trimmedVar(env, "TERM_PROGRAM");
    std::string termProgramLower = lowerUnicode(termProgram);
    // The order of the tests decides when several match: this one comes before the plain vscode
    // test, so CLAUDECODE=1 with TERM_PROGRAM=vscode gives "claude-code".
    if (trimmedVar(env, "CLAUDECODE") == "1") return "claude-code";
    if (!trimmedVar(env, "CLAUDE_CODE_ENTRYPOINT").empty()) return "claude-code";
    if (hasNonEmptyEnvPrefix(env, "CODEX_")) return "codex";
    if (lowerUnicode(env.get("TERMINAL_EMULATOR")).contains("jetbrains")) return "jetbrains";
    if (termProgramLower == "warpterminal") return "warp";
    if (!trimmedVar(env, "CURSOR_TRACE_ID").empty() || hasNonEmptyEnvPrefix(env, "CURSOR_")) return "cursor";
    if (hasNonEmptyEnvPrefix(env, "VUTO_")) return "vuto";
    if (hasNonEmptyEnvPrefix(env, "WINDSURF_")) return "windsurf";
    // These are searched before the vscode test below, so a value containing "windsurf" wins even
    // when TERM_PROGRAM is "vscode".
    for (const char* hint : {"VSCODE_GIT_ASKPASS_MAIN", "VSCODE_GIT_ASKPASS_NODE", "__CFBundleIdentifier"}) {
        if (lowerUnicode(trimmedVar(env, hint)).contains("windsurf")) return "windsurf";
    }
    if (termProgramLower == "vscode") return "vscode";
    // An unlisted terminal is reported under its own lower-cased name, so "iTerm.app" gives
    // "iterm.app"; resolveRuntime then does not get as far as IDENTITY_NAME.
    return termProgramLower;
}

std::string resolveHeaderValue(const Environment& env, std::string_view envName, std::string_view configured,
                               std::string_view fallback) {
    // A blank variable counts as unset and does not hide the configured value.
    if (std::string fromEnv = trimmedVar(env, envName); !fromEnv.empty()) return fromEnv;
    if (std::string_view value = trimSpace(configured); !value.empty()) return std::string(value);
    return std::string(fallback);
}

std::string resolveSurface(const Environment& env, std::string_view configured) {
    std::string value = resolveHeaderValue(env, "KESTROVA_SURFACE", configured, kSurfaceFallback);
    if (value.empty() || value == kSurfaceFallback) return std::string(kSurfaceFallback);
    // A value that has the prefix is kept, so "cli/ide" does not become "cli/cli/ide", while "ide"
    // becomes "cli/ide". The match is case-sensitive.
    if (value.starts_with(kSurfacePrefix)) return value;
    return std::string(kSurfacePrefix) + value;
}

std::string resolveRuntime(const Environment& env, std::string_view configured) {
    // Explicit values go through normalizeRuntime; detected labels and IDENTITY_NAME below do not.
    if (std::string fromEnv = trimmedVar(env, "KESTROVA_RUNTIME"); !fromEnv.empty()) return normalizeRuntime(fromEnv);
    if (!trimSpace(configured).empty()) return normalizeRuntime(configured);
    if (std::string detected = detectClientEnv(env); !detected.empty()) return detected;
    // Only the comparison is lower-cased: an IDENTITY_NAME without "vesprin" is returned in its
    // own case, and only if no OPENCLAW_ variable has a value.
    std::string identity = trimmedVar(env, "IDENTITY_NAME");
    if (lowerUnicode(identity).contains("vesprin")) return "vesprin";
    if (hasNonEmptyEnvPrefix(env, "OPENCLAW_")) return "openclaw";
    if (!identity.empty()) return identity;
    return std::string(kUnknownRuntime);
}

std::string normalizeRuntime(std::string_view value) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kKnownRuntimes = {{
        {"claude", "claude-code"},
        {"codex", "codex"},
        {"openclaw", "openclaw"},
        {"vesprin", "vesprin"},
        {"jetbrains", "jetbrains"},
        {"warp", "warp"},
        {"cursor", "cursor"},
        {"vuto", "vuto"},
        {"windsurf", "windsurf"},
        {"vscode", "vscode"},
    }};
    std::string lowered = lowerUnicode(trimSpace(value));
    // The first marker found wins, so the table order matters: "vscode-cursor" gives "cursor".
    for (const auto& [marker, label] : kKnownRuntimes) {
        if (lowered.contains(marker)) return std::string(label);
    }
    return lowered;
}

http::Headers clientHeaders(const Environment& env, std::string_view configuredSurface,
                            std::string_view configuredRuntime) {
    return {
        {std::string(kHeaderAccept), std::string(kJsonContentType)},
        {std::string(kHeaderContentType), std::string(kJsonContentType)},
        {std::string(kHeaderSurface), resolveSurface(env, configuredSurface)},
        {std::string(kHeaderRuntime), resolveRuntime(env, configuredRuntime)},
        {std::string(kHeaderTaskSource), std::string(kTaskSourceCli)},
        {std::string(kHeaderVersion), build::Version},
    };
}

std::map<std::string, std::string> PreviewHeaders(const Environment& env, std::string_view configuredSurface,
                                                  std::string_view configuredRuntime) {
    const http::Headers headers = clientHeaders(env, configuredSurface, configuredRuntime);
    // The map sorts by name, so the sending order is lost and "x-surface" comes last, lower case
    // sorting after upper case.
    return {headers.begin(), headers.end()};
}

}  // namespace kestrova::cloud
