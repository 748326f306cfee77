#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::config {

// Base URL of the cloud API when neither KESTROVA_ENDPOINT nor config.json names one.
inline constexpr std::string_view kDefaultEndpoint = "https://api.kestrova.com";
// The web console page where users create API keys (shown by `init`).
inline constexpr std::string_view kAPIKeyConsoleURL = "https://console.kestrova.com/api-keys";

inline constexpr std::string_view kModeLocalFirst = "local-first";
inline constexpr std::string_view kModeCloudFirst = "cloud-first";
inline constexpr std::string_view kDefaultSurface = "cli";

// The persisted record of ~/.kestrova/config.json, fields in file order.
struct Config {
    std::string Mode;
    std::string APIKey;
    std::string Endpoint;
    std::string CredentialStore;  // config, shell or export: where `init` put the API key
    std::string OutputPath;       // may start with ~
    std::string Surface;
    std::string Runtime;
    bool DisableUpdateCheck = false;
};

// The effective configuration: environment over config.json over built-in defaults.
struct ResolvedConfig {
    std::string Mode;
    std::string APIKey;            // may be empty
    std::string Endpoint;          // never empty
    std::string OutputPath;        // absolute and cleaned
    std::string APIKeySource;      // env or config
    std::string EndpointSource;    // env, config or default
    std::string OutputPathSource;  // env, config or default
    std::string ConfigPath;
    std::string EnvCachePath;
    std::string CredentialStore;
    std::string Surface;
    std::string Runtime;  // may be empty
    bool DisableUpdateCheck = false;
};

// The output folder with the label of where it came from: env, config or default.
struct OutputPathChoice {
    std::string Path;
    std::string Source;
};

// The user's home folder (HOME); "unable to resolve user home directory" when unset or empty.
Result<std::string> ResolveHomeDir(const Environment& env);

// Paths under ~/.kestrova; pure path building, nothing is created.
std::string ConfigDir(const std::string& home);
std::string ConfigFile(const std::string& home);
std::string EnvCacheFile(const std::string& home);
std::string UploadCacheFile(const std::string& home);
std::string DefaultOutputPath(const std::string& home);

// mkdir -p with 0755.
Status EnsureConfigDir(const std::string& home);
Status EnsureOutputDir(const std::string& path);

// Exactly "local-first" or "cloud-first"; otherwise "unsupported mode: <mode>".
Status ValidateMode(std::string_view mode);

// Reads config.json: missing or empty file gives the defaults (mode cloud-first, surface cli);
// an invalid stored mode reads as cloud-first; unreadable or malformed files are errors.
Result<Config> LoadConfig(const std::string& home);

// Writes the whole record (mode always, other fields only when set) atomically with 0600.
Status SaveConfig(const std::string& home, const Config& config);

Result<ResolvedConfig> ResolveConfig(const Environment& env, const std::string& home);

// KESTROVA_OUTPUT_PATH, else a non-blank stored output_path, else DefaultOutputPath.
Result<OutputPathChoice> ResolveOutputPath(const Environment& env, const std::string& home);

// Trims, expands a leading "~" or "~/", cleans and makes the path absolute against the working
// folder. A blank value fails with "KESTROVA_OUTPUT_PATH 不能为空".
Result<std::string> expandUserPath(std::string_view value, const std::string& home);

// True only when config.json loads and sets disable_update_check; unreadable counts as false.
bool UpdateCheckDisabledByConfig(const std::string& home);

// Display form of a secret: "" for "", "***" up to 6 bytes, else first 3 + '*'s + last 3.
std::string MaskSecret(std::string_view secret);

// The largest file under ~/.kestrova that is read: far above any file the program writes (the
// upload cache holds ~200 bytes per upload), and low enough that a link to a device or a huge
// file cannot exhaust memory.
inline constexpr std::size_t kMaxFileBytes = 16 << 20;

// Reads a JSON file under ~/.kestrova: std::nullopt when it is missing or empty (the defaults
// apply), the platform's or the decoder's error when it cannot be read or parsed, and "read PATH:
// not a regular file" or "read PATH: file too large (more than 16777216 bytes)" for anything but
// a regular file of at most 16 MiB. A number beyond the double range reads as ±infinity.
Result<std::optional<Value>> readJsonFile(const std::string& path);

// Writes a record (ordered members) or map (sorted keys) as an indented, HTML-escaped JSON file
// without a trailing newline, replaced atomically and ending with mode 0600. Creates the parent.
Status WriteJSONAtomic(const std::string& path, const OrderedValue& value);
Status WriteJSONAtomic(const std::string& path, const Value& value);

}  // namespace kestrova::config
