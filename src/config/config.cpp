#include "config/config.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "support/fs.hpp"
#include "support/path.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kestrova::config {

namespace {

// The config.json members, in field order, with the record member each one fills.
struct StringField {
    std::string_view key;
    std::string Config::*member;
};
constexpr std::array<StringField, 7> kStringFields{{
    {"mode", &Config::Mode},
    {"api_key", &Config::APIKey},
    {"endpoint", &Config::Endpoint},
    {"credential_store", &Config::CredentialStore},
    {"output_path", &Config::OutputPath},
    {"surface", &Config::Surface},
    {"runtime", &Config::Runtime},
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
    if (auto valid = checkRecordValue(document, "config.Config"); !valid) return valid;
    const RecordDecoder fields(document, "Config");
    for (const StringField& field : kStringFields) {
        if (auto read = fields.read(field.key, config.*field.member); !read) return read;
    }
    return fields.read(kDisableUpdateCheckKey, config.DisableUpdateCheck);
}

// The record as config.json holds it: mode always, other members only when set.
OrderedValue configToJson(const Config& config) {
    OrderedValue record = OrderedValue::object();
    for (const StringField& field : kStringFields) {
        const std::string& value = config.*field.member;
        if (field.member == &Config::Mode || !value.empty()) record[std::string(field.key)] = value;
    }
    if (config.DisableUpdateCheck) record[std::string(kDisableUpdateCheckKey)] = true;
    return record;
}

template <class Json>
Status writeJSONFile(const std::string& path, const Json& value) {
    if (auto made = makeDirs(parentDir(path), 0755); !made) return made;
    auto encoded = writeJson(value, kFileJson);
    if (!encoded) return fail(encoded.error());
    return writeFileAtomic(path, *encoded, 0600);
}

// KESTROVA_OUTPUT_PATH, else the record's non-blank output_path, else the default folder.
Result<OutputPathChoice> outputPathFrom(const std::string& home, const Config& config) {
    auto expandedWithSource = [&](std::string_view value, const char* source) -> Result<OutputPathChoice> {
        auto path = expandUserPath(value, home);
        if (!path) return fail(path.error());
        return OutputPathChoice{std::move(*path), source};
    };
    if (auto fromEnv = trimmedEnv("KESTROVA_OUTPUT_PATH"); !fromEnv.empty()) return expandedWithSource(fromEnv, "env");
    if (!trimSpace(config.OutputPath).empty()) return expandedWithSource(config.OutputPath, "config");
    return OutputPathChoice{DefaultOutputPath(home), "default"};
}

}  // namespace

Result<std::string> ResolveHomeDir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return fail("unable to resolve user home directory");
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
    return fail("unsupported mode: " + std::string(mode));
}

Result<Config> LoadConfig(const std::string& home) {
    Config config = defaultConfig();
    auto document = ReadJSONFile(ConfigFile(home));
    if (!document) return fail(document.error());
    if (!*document) return config;
    if (auto decoded = decodeConfig(**document, config); !decoded) return fail(decoded.error());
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
    if (auto valid = ValidateMode(record.Mode); !valid) return valid;
    if (auto made = EnsureConfigDir(home); !made) return made;
    return WriteJSONAtomic(ConfigFile(home), configToJson(record));
}

Result<ResolvedConfig> ResolveConfig(const std::string& home) {
    auto loaded = LoadConfig(home);
    if (!loaded) return fail(loaded.error());
    ResolvedConfig resolved;
    resolved.Mode = loaded->Mode;  // never empty after loading
    resolved.APIKey = loaded->APIKey;
    resolved.APIKeySource = "config";
    resolved.Endpoint = loaded->Endpoint;
    resolved.EndpointSource = "config";
    if (resolved.Endpoint.empty()) {
        resolved.Endpoint = kDefaultEndpoint;
        resolved.EndpointSource = "default";
    }
    resolved.CredentialStore = loaded->CredentialStore;
    resolved.Surface = loaded->Surface;
    resolved.Runtime = loaded->Runtime;
    resolved.DisableUpdateCheck = loaded->DisableUpdateCheck;
    resolved.ConfigPath = ConfigFile(home);
    resolved.EnvCachePath = EnvCacheFile(home);

    if (auto key = trimmedEnv("KESTROVA_API_KEY"); !key.empty()) {
        resolved.APIKey = key;
        resolved.APIKeySource = "env";
    }
    if (auto endpoint = trimmedEnv("KESTROVA_ENDPOINT"); !endpoint.empty()) {
        resolved.Endpoint = endpoint;
        resolved.EndpointSource = "env";
    }
    if (auto surface = trimmedEnv("KESTROVA_SURFACE"); !surface.empty()) resolved.Surface = surface;
    if (auto runtime = trimmedEnv("KESTROVA_RUNTIME"); !runtime.empty()) resolved.Runtime = runtime;

    auto output = outputPathFrom(home, *loaded);
    if (!output) return fail(output.error());
    resolved.OutputPath = std::move(output->Path);
    resolved.OutputPathSource = std::move(output->Source);
    return resolved;
}

Result<OutputPathChoice> ResolveOutputPath(const std::string& home) {
    // A broken config.json is reported by the commands that need the whole record; the output
    // folder then falls back to the default.
    auto loaded = LoadConfig(home);
    return outputPathFrom(home, loaded ? *loaded : Config{});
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

Result<std::optional<Value>> ReadJSONFile(const std::string& path) {
    // Far above any file the program writes (the upload cache holds ~200 bytes per upload), and
    // low enough that a link to a device or a huge file cannot exhaust memory.
    constexpr std::size_t kMaxFileBytes = 16 << 20;
    auto bytes = readRegularFile(path, kMaxFileBytes);
    if (!bytes) {
        if (isNotFound(bytes.error())) return std::nullopt;
        return fail(bytes.error());
    }
    if (bytes->empty()) return std::nullopt;
    auto document = parseJson(*bytes, JsonNumbers::Record);
    if (!document) return fail(document.error());
    return std::optional<Value>(std::move(*document));
}

Status WriteJSONAtomic(const std::string& path, const OrderedValue& value) { return writeJSONFile(path, value); }
Status WriteJSONAtomic(const std::string& path, const Value& value) { return writeJSONFile(path, value); }

}  // namespace kestrova::config
