#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/http.hpp"

namespace kestrova::cloud {

// Client headers every cloud request carries (Authorization only when an API key is set).
inline constexpr std::string_view kHeaderAccept = "Accept";
inline constexpr std::string_view kHeaderContentType = "Content-Type";
inline constexpr std::string_view kHeaderSurface = "x-surface";
inline constexpr std::string_view kHeaderRuntime = "X-Zaq-Cli-Runtime";
inline constexpr std::string_view kHeaderTaskSource = "X-Zaq-Task-Source";
inline constexpr std::string_view kHeaderVersion = "X-Zaq-Cli-Version";
inline constexpr std::string_view kHeaderAuthorization = "Authorization";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kTaskSourceCli = "cli";

// Some variable whose name starts with `prefix` (case-sensitive) has a non-blank value.
bool hasNonEmptyEnvPrefix(const Environment& env, std::string_view prefix);

// The variable `envName` trimmed if not empty, else `configured` trimmed if not empty, else
// `fallback`.
std::string resolveHeaderValue(const Environment& env, std::string_view envName, std::string_view configured,
                               std::string_view fallback);

// "cli", or "cli/<label>": KESTROVA_SURFACE over the configured surface.
std::string resolveSurface(const Environment& env, std::string_view configured);

// The runtime label from KESTROVA_RUNTIME, the configured runtime, the agent/editor detection
// table and IDENTITY_NAME / OPENCLAW_*, else "unknown".
std::string resolveRuntime(const Environment& env, std::string_view configured);

// The agent or editor the environment reveals, or "".
std::string detectClientEnv(const Environment& env);

// A configured runtime mapped onto the known labels by substring, else trimmed and lower-cased.
std::string normalizeRuntime(std::string_view value);

// The client headers of a cloud request, without Authorization, in the order they are sent;
// the surface and runtime labels resolved from `env` now.
http::Headers clientHeaders(const Environment& env, std::string_view configuredSurface,
                            std::string_view configuredRuntime);

// The headers a cloud call would carry, never Authorization, under their exact names.
std::map<std::string, std::string> PreviewHeaders(const Environment& env, std::string_view configuredSurface,
                                                  std::string_view configuredRuntime);

}  // namespace kestrova::cloud
