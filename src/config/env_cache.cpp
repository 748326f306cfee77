#include "config/env_cache.hpp"

#include "config/config.hpp"
#include "support/format.hpp"
#include "support/platform/platform.hpp"
#include "support/timefmt.hpp"

namespace kestrova::config {

namespace {

Status decodeToolStatus(const Value& entry, const std::string& path, ToolStatus& status) {
    const RecordDecoder fields(entry, "ToolStatus", path);
    KESTROVA_TRY(fields.read("available", status.Available));
    KESTROVA_TRY(fields.read("version", status.Version));
    return fields.read("reason", status.Reason);
}

// Decodes onto an empty `cache`: missing and null members leave fields empty, unknown members
// are ignored, a member of the wrong type is the decoder's error.
Status decodeEnvCache(const Value& document, EnvCache& cache) {
    KESTROVA_TRY(checkRecordValue(document, "config.EnvCache"));
    const RecordDecoder fields(document, "EnvCache");
    for (auto [key, field] : {std::pair{"checked_at", &cache.CheckedAt}, std::pair{"platform", &cache.Platform},
                              std::pair{"default_mode", &cache.DefaultMode}}) {
        KESTROVA_TRY(fields.read(key, *field));
    }
    KESTROVA_TRY(fields.read("cloud_ready", cache.CloudReady));
    KESTROVA_TRY(fields.read("local_ready", cache.LocalReady));
    const Value* tools = fields.member("tools");
    if (tools == nullptr) return {};
    if (!tools->is_object()) return fail(fields.typeError(*tools, "tools", "map[string]config.ToolStatus"));
    const RecordDecoder entries(*tools, "EnvCache", "tools");
    for (auto it = tools->begin(); it != tools->end(); ++it) {
        // A null entry is a tool with a zero status, as the decoder stores it.
        ToolStatus& status = cache.Tools[it.key()];
        if (it->is_null()) continue;
        if (!it->is_object()) return fail(entries.typeError(*it, it.key(), "config.ToolStatus"));
        KESTROVA_TRY(decodeToolStatus(*it, "tools." + it.key(), status));
    }
    return {};
}

// The record as written to env_cache.json: members in field order, tools sorted by name.
OrderedValue envCacheToJson(const EnvCache& cache) {
    OrderedValue tools = OrderedValue::object();
    for (const auto& [name, status] : cache.Tools) {
        OrderedValue entry = OrderedValue::object();
        entry["available"] = status.Available;
        // Leaving out an empty string loses nothing, because decoding reads a missing member as
        // empty.
        if (!status.Version.empty()) entry["version"] = status.Version;
        if (!status.Reason.empty()) entry["reason"] = status.Reason;
        tools[name] = std::move(entry);
    }
    OrderedValue record = OrderedValue::object();
    // These members are written even when empty or false, unlike the optional strings of a tool.
    record["checked_at"] = cache.CheckedAt;
    record["platform"] = cache.Platform;
    record["default_mode"] = cache.DefaultMode;
    record["cloud_ready"] = cache.CloudReady;
    record["local_ready"] = cache.LocalReady;
    record["tools"] = std::move(tools);
    return record;
}

}  // namespace

std::string buildPlatform() {
#if defined(__x86_64__)
    constexpr std::string_view arch = "amd64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "arm64";
#elif defined(__i386__)
    constexpr std::string_view arch = "386";
#elif defined(__arm__)
    constexpr std::string_view arch = "arm";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return textf("%s/%s", platform::osName(), arch);
}

Result<EnvCache> LoadEnvCache(const std::string& home) {
    KESTROVA_TRY_ASSIGN(document, readJsonFile(EnvCacheFile(home)));
    EnvCache cache;
    if (!document) return cache;
    KESTROVA_TRY(decodeEnvCache(*document, cache));
    return cache;
}

Status SaveEnvCache(const std::string& home, const EnvCache& cache) {
    KESTROVA_TRY(EnsureConfigDir(home));
    return WriteJSONAtomic(EnvCacheFile(home), envCacheToJson(cache));
}

EnvCache NewEnvCache(std::string_view mode, TimePoint now) {
    EnvCache cache;
    cache.CheckedAt = formatRFC3339Local(now);
    cache.Platform = buildPlatform();
    cache.DefaultMode = std::string(mode);
    return cache;
}

}  // namespace kestrova::config
