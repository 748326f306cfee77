#include "cloud/request.hpp"

#include <algorithm>
#include <array>

#include "build/version.hpp"
#include "support/context.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

constexpr std::string_view kSurfaceFallback = "cli";
constexpr std::string_view kSurfacePrefix = "cli/";
constexpr std::string_view kUnknownRuntime = "unknown";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A variable of the parsed environment; unset reads as empty.
std::string_view lookup(const EnvironMap& env, const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string_view() : std::string_view(it->second);
}

std::string trimmedVar(const EnvironMap& env, const std::string& name) {
    return std::string(trimSpace(lookup(env, name)));
}

std::string detectClientEnv(const EnvironMap& env) {
    const std::string termProgram = trimmedVar(env, "TERM_PROGRAM");
    const std::string termProgramLower = lowerUnicode(termProgram);
    if (trimmedVar(env, "CLAUDECODE") == "1") return "claude-code";
    if (!trimmedVar(env, "CLAUDE_CODE_ENTRYPOINT").empty()) return "claude-code";
    if (hasNonEmptyEnvPrefix(env, "CODEX_")) return "codex";
    if (contains(lowerUnicode(lookup(env, "TERMINAL_EMULATOR")), "jetbrains")) return "jetbrains";
    if (termProgramLower == "warpterminal") return "warp";
    if (!trimmedVar(env, "CURSOR_TRACE_ID").empty() || hasNonEmptyEnvPrefix(env, "CURSOR_")) return "cursor";
    if (hasNonEmptyEnvPrefix(env, "VUTO_")) return "vuto";
    if (hasNonEmptyEnvPrefix(env, "WINDSURF_")) return "windsurf";
    for (const char* hint : {"VSCODE_GIT_ASKPASS_MAIN", "VSCODE_GIT_ASKPASS_NODE", "__CFBundleIdentifier"}) {
        if (contains(lowerUnicode(trimmedVar(env, hint)), "windsurf")) return "windsurf";
    }
    if (termProgramLower == "vscode") return "vscode";
    return termProgramLower;
}

std::string headerValueFrom(const EnvironMap& env, const std::string& envName, std::string_view configured,
                            std::string_view fallback) {
    if (std::string fromEnv = trimmedVar(env, envName); !fromEnv.empty()) return fromEnv;
    if (std::string_view value = trimSpace(configured); !value.empty()) return std::string(value);
    return std::string(fallback);
}

std::string surfaceFrom(const EnvironMap& env, std::string_view configured) {
    std::string value = headerValueFrom(env, "KESTROVA_SURFACE", configured, kSurfaceFallback);
    if (value.empty() || value == kSurfaceFallback) return std::string(kSurfaceFallback);
    if (value.starts_with(kSurfacePrefix)) return value;
    return std::string(kSurfacePrefix) + value;
}

std::string runtimeFrom(const EnvironMap& env, std::string_view configured) {
    if (std::string fromEnv = trimmedVar(env, "KESTROVA_RUNTIME"); !fromEnv.empty()) return normalizeRuntime(fromEnv);
    if (!trimSpace(configured).empty()) return normalizeRuntime(configured);
    if (std::string detected = detectClientEnv(env); !detected.empty()) return detected;
    const std::string identity = trimmedVar(env, "IDENTITY_NAME");
    if (contains(lowerUnicode(identity), "vesprin")) return "vesprin";
    if (hasNonEmptyEnvPrefix(env, "OPENCLAW_")) return "openclaw";
    if (!identity.empty()) return identity;
    return std::string(kUnknownRuntime);
}

EnvironMap processEnviron() { return parseEnviron(currentProcessEnvironment().entries()); }

}  // namespace

EnvironMap parseEnviron(const std::vector<std::string>& environ) {
    EnvironMap env;
    for (const auto& entry : environ) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

bool hasNonEmptyEnvPrefix(const EnvironMap& env, std::string_view prefix) {
    return std::ranges::any_of(env, [&](const auto& entry) {
        return entry.first.starts_with(prefix) && !trimSpace(entry.second).empty();
    });
}

std::string resolveHeaderValue(std::string_view envName, std::string_view configured, std::string_view fallback) {
    return headerValueFrom(processEnviron(), std::string(envName), configured, fallback);
}

std::string resolveSurface(std::string_view configured) { return surfaceFrom(processEnviron(), configured); }

std::string resolveRuntime(std::string_view configured) { return runtimeFrom(processEnviron(), configured); }

std::string resolveRuntimeFrom(std::string_view configured, const std::vector<std::string>& environ) {
    return runtimeFrom(parseEnviron(environ), configured);
}

std::string detectClientEnvFrom(const std::vector<std::string>& environ) {
    return detectClientEnv(parseEnviron(environ));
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
    for (const auto& [marker, label] : kKnownRuntimes) {
        if (contains(lowered, marker)) return std::string(label);
    }
    return lowered;
}

std::map<std::string, std::string> PreviewHeaders(std::string_view configuredSurface,
                                                  std::string_view configuredRuntime) {
    // One reading of the environment serves every header.
    const EnvironMap env = processEnviron();
    return {
        {std::string(kHeaderAccept), std::string(kJsonContentType)},
        {std::string(kHeaderContentType), std::string(kJsonContentType)},
        {std::string(kHeaderTaskSource), std::string(kTaskSourceCli)},
        {std::string(kHeaderSurface), surfaceFrom(env, configuredSurface)},
        {std::string(kHeaderRuntime), runtimeFrom(env, configuredRuntime)},
        {std::string(kHeaderVersion), build::Version},
    };
}

}  // namespace kestrova::cloud
