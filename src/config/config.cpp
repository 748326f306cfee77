#include "config/config.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "support/context.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace kestrova::config {

namespace {

// One setting: its config.json member and record field, the environment variable that overrides
// it, and where its resolved value and the label of its source go. The one table that loading,
// saving and resolving read.
struct SettingKey {
    std::string_view jsonKey;
    std::string Config::* stored;
    std::string_view envVar;                         // "" when no variable overrides it
    std::string ResolvedConfig::* resolved;          // nullptr: resolved on its own (the output folder)
    std::string ResolvedConfig::* source = nullptr;  // nullptr: no source label is kept
    std::string_view fallback = "";                  // used, labelled "default", when nothing is set
};

constexpr std::string_view kOutputPathEnv = "KESTROVA_OUTPUT_PATH";

constexpr std::array<SettingKey, 7> kSettingKeys{{
    {"mode", &Config::Mode, "", &ResolvedConfig::Mode},
    {"api_key", &Config::APIKey, "KESTROVA_API_KEY", &ResolvedConfig::APIKey, &ResolvedConfig::APIKeySource},
    {"endpoint", &Config::Endpoint, "KESTROVA_ENDPOINT", &ResolvedConfig::Endpoint, &ResolvedConfig::EndpointSource,
     kDefaultEndpoint},
    {"credential_store", &Config::CredentialStore, "", &ResolvedConfig::CredentialStore},
    {"output_path", &Config::OutputPath, kOutputPathEnv, nullptr},
    {"surface", &Config::Surface, "KESTROVA_SURFACE", &ResolvedConfig::Surface},
    {"runtime", &Config::Runtime, "KESTROVA_RUNTIME", &ResolvedConfig::Runtime},
}};
constexpr std::string_view kDisableUpdateCheckKey = "disable_update_check";

Config defaultConfig() {
    Config config;
    config.Mode = kModeCloudFirst;
    config.Surface = kDefaultSurface;
    return config;
}

// Decodes onto `config`, which holds the defaults: missing and null members keep them, unknown
// members are ignored, a member of the wrong type is an error.
Status decodeConfig(const Value& document, Config& config) {
    KESTROVA_TRY(checkRecordValue(document, "config.Config"));
    const RecordDecoder fields(document, "Config");
    for (const SettingKey& key : kSettingKeys) KESTROVA_TRY(fields.read(key.jsonKey, config.*key.stored));
    return fields.read(kDisableUpdateCheckKey, config.DisableUpdateCheck);
}

// The record as config.json holds it: mode always, other members only when set.
OrderedValue configToJson(const Config& config) {
    OrderedValue record = OrderedValue::object();
    for (const SettingKey& key : kSettingKeys) {
        const std::string& value = config.*key.stored;
        if (key.stored == &Config::Mode || !value.empty()) record[std::string(key.jsonKey)] = value;
    }
    if (config.DisableUpdateCheck) record[std::string(kDisableUpdateCheckKey)] = true;
    return record;
}

template <class Json>
Status writeJSONFile(const std::string& path, const Json& value) {
    KESTROVA_TRY(makeDirs(parentDir(path), 0755));
    KESTROVA_TRY_ASSIGN(encoded, writeJson(value, kFileJson));
    return writeFileAtomic(path, encoded, 0600);
}

// The environment variable when set, else the stored value, else the fallback; with the label
// of where the value came from.
void resolveSetting(const Environment& env, const SettingKey& key, const Config& config, ResolvedConfig& resolved) {
    std::string value = config.*key.stored;
    std::string_view source = "config";
    if (value.empty() && !key.fallback.empty()) {
        value = key.fallback;
        source = "default";
    }
    if (!key.envVar.empty()) {
        if (std::string_view fromEnv = env.trimmed(key.envVar); !fromEnv.empty()) {
            value = fromEnv;
            source = "env";
        }
    }
    resolved.*key.resolved = std::move(value);
    if (key.source != nullptr) resolved.*key.source = source;
}

// KESTROVA_OUTPUT_PATH, else the record's non-blank output_path, else the default folder.
Result<OutputPathChoice> outputPathFrom(const Environment& env, const std::string& home, const Config& config) {
    auto expandedWithSource = [&](std::string_view value, const char* source) -> Result<OutputPathChoice> {
        KESTROVA_TRY_ASSIGN(path, expandUserPath(value, home));
        return OutputPathChoice{std::move(path), source};
    };
    if (auto fromEnv = env.trimmed(kOutputPathEnv); !fromEnv.empty()) return expandedWithSource(fromEnv, "env");
    if (!trimSpace(config.OutputPath).empty()) return expandedWithSource(config.OutputPath, "config");
    return OutputPathChoice{DefaultOutputPath(home), "default"};
}

}  // namespace

Result<std::string> ResolveHomeDir(const Environment& env) {
    const std::string_view home = env.get("HOME");
    if (home.empty()) return fail("unable to resolve user home directory");
    return std::string(home);
}

std::string ConfigDir(const std::string& home) { return joinPath(home, ".kestrova"); }
std::string ConfigFile(const std::string& home) { return joinPath(ConfigDir(home), "config.json"); }
std::string EnvCacheFile(const std::string& home) { return joinPath(ConfigDir(home), "env_cache.json"); }
std::string UploadCacheFile(const std::string& home) { return joinPath(ConfigDir(home), "upload_cache.json"); }
std::string DefaultOutputPath(const std::string& home) { return joinPath(ConfigDir(home), "temp"); }

Status EnsureConfigDir(const std::string& home) { return makeDirs(ConfigDir(home), 0755); }
Status EnsureOutputDir(const std::string& path) { return makeDirs(path, 0755); }

Status ValidateMode(std::string_view mode) {
    if (mode == kModeLocalFirst || mode == kModeCloudFirst) return {};
    return fail("unsupported mode: " + escapeText(mode));
}

Result<Config> LoadConfig(const std::string& home) {
    Config config = defaultConfig();
    KESTROVA_TRY_ASSIGN(document, readJsonFile(ConfigFile(home)));
    if (!document) return config;
    KESTROVA_TRY(decodeConfig(*document, config));
    if (config.Mode.empty()) config.Mode = kModeCloudFirst;
    if (config.Surface.empty()) config.Surface = kDefaultSurface;
    // An unknown stored mode is not worth failing every command over; it reads as the default.
    if (!ValidateMode(config.Mode)) config.Mode = kModeCloudFirst;
    return config;
}

Status SaveConfig(const std::string& home, const Config& config) {
    Config record = config;
    if (record.Mode.empty()) record.Mode = kModeCloudFirst;
    if (record.Surface.empty()) record.Surface = kDefaultSurface;
    KESTROVA_TRY(ValidateMode(record.Mode));
    KESTROVA_TRY(EnsureConfigDir(home));
    return WriteJSONAtomic(ConfigFile(home), configToJson(record));
}

Result<ResolvedConfig> ResolveConfig(const Environment& env, const std::string& home) {
    KESTROVA_TRY_ASSIGN(loaded, LoadConfig(home));
    ResolvedConfig resolved;
    for (const SettingKey& key : kSettingKeys) {
        if (key.resolved != nullptr) resolveSetting(env, key, loaded, resolved);
    }
    resolved.DisableUpdateCheck = loaded.DisableUpdateCheck;
    resolved.ConfigPath = ConfigFile(home);
    resolved.EnvCachePath = EnvCacheFile(home);
    KESTROVA_TRY_ASSIGN(output, outputPathFrom(env, home, loaded));
    resolved.OutputPath = std::move(output.Path);
    resolved.OutputPathSource = std::move(output.Source);
    return resolved;
}

Result<OutputPathChoice> ResolveOutputPath(const Environment& env, const std::string& home) {
    // A broken config.json is reported by the commands that need the whole record; the output
    // folder then falls back to the default.
    auto loaded = LoadConfig(home);
    return outputPathFrom(env, home, loaded ? *loaded : Config{});
}

Result<std::string> expandUserPath(std::string_view value, const std::string& home) {
    std::string_view trimmed = trimSpace(value);
    if (trimmed.empty()) return fail("KESTROVA_OUTPUT_PATH 不能为空");
    std::string path;
    if (trimmed == "~") {
        path = home;
    } else if (trimmed.starts_with("~/")) {
        path = joinPath(home, trimmed.substr(2));
    } else {
        path = trimmed;
    }
    return absolutePath(path);
}

bool UpdateCheckDisabledByConfig(const std::string& home) {
    auto loaded = LoadConfig(home);
    return loaded && loaded->DisableUpdateCheck;
}

std::string MaskSecret(std::string_view secret) {
    if (secret.empty()) return "";
    if (secret.size() <= 6) return "***";
    return std::string(secret.substr(0, 3)) + std::string(secret.size() - 6, '*') +
           std::string(secret.substr(secret.size() - 3));
}

Result<std::optional<Value>> readJsonFile(const std::string& path) {
    auto bytes = readRegularFile(path, kMaxFileBytes);
    if (!bytes) {
        if (isNotFound(bytes.error())) return std::nullopt;
        return fail(bytes.error());
    }
    if (bytes->empty()) return std::nullopt;
    KESTROVA_TRY_ASSIGN(document, parseJson(*bytes, JsonNumbers::Record));
    return std::optional<Value>(std::move(document));
}

Status WriteJSONAtomic(const std::string& path, const OrderedValue& value) { return writeJSONFile(path, value); }
Status WriteJSONAtomic(const std::string& path, const Value& value) { return writeJSONFile(path, value); }

}  // namespace kestrova::config
