#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"
#include "support/timefmt.hpp"

namespace kestrova::config {

// The result of probing one allow-listed tool or feature.
struct ToolStatus {
    bool Available = false;
    std::string Version;  // version line, version number or "detected"; omitted from JSON when empty
    std::string Reason;   // why it is not available; omitted from JSON when empty
    bool operator==(const ToolStatus&) const = default;
};

// The persisted probe results of ~/.kestrova/env_cache.json, fields in file order.
struct EnvCache {
    std::string CheckedAt;                    // RFC 3339, local time zone, whole seconds; empty means "no cache"
    std::string Platform;                     // "darwin/arm64", "linux/amd64", ...
    std::string DefaultMode;                  // the resolved mode at probing time
    bool CloudReady = false;                  // an API key was configured
    bool LocalReady = false;                  // ffmpeg and ffprobe both available
    std::map<std::string, ToolStatus> Tools;  // one entry per allow-listed tool after a refresh
    bool operator==(const EnvCache&) const = default;
};

// The operating system and processor of the build as one label ("darwin/arm64", "linux/amd64").
std::string buildPlatform();

// Reads env_cache.json. A missing or zero-byte file is an empty cache (empty CheckedAt, no
// tools) and no error; unreadable or undecodable files are errors.
Result<EnvCache> LoadEnvCache(const std::string& home);

// EnsureConfigDir, then WriteJSONAtomic of the record to EnvCacheFile.
Status SaveEnvCache(const std::string& home, const EnvCache& cache);

// A cache stamped `now` for this platform and mode, both readiness flags false, no tools.
EnvCache NewEnvCache(std::string_view mode, TimePoint now);

}  // namespace kestrova::config
