#pragma once

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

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
    std::string CheckedAt;    // RFC 3339, local time zone, whole seconds; empty means "no cache"
    std::string Platform;     // "darwin/arm64", "linux/amd64", ...
    std::string DefaultMode;  // the resolved mode at probing time
    bool CloudReady = false;  // an API key was configured
    bool LocalReady = false;  // ffmpeg and ffprobe both available
    std::map<std::string, ToolStatus> Tools;  // one entry per allow-listed tool after a refresh
    bool operator==(const EnvCache&) const = default;
};

// The operating system of the build ("darwin", "linux", ...) and, with the processor,
// the platform label ("darwin/arm64", "linux/amd64", ...).
std::string_view BuildOS();
std::string BuildPlatform();

// Reads env_cache.json. A missing or zero-byte file is an empty cache (empty CheckedAt, no
// tools) and no error; unreadable or undecodable files are errors.
Result<EnvCache> LoadEnvCache(const std::string& home);

// EnsureConfigDir, then WriteJSONAtomic of the record to EnvCacheFile.
Status SaveEnvCache(const std::string& home, const EnvCache& cache);

// A cache stamped now for this platform and mode, both readiness flags false, no tools.
EnvCache NewEnvCache(std::string_view mode);

// The record as written to env_cache.json: members in field order, tools sorted by name.
OrderedValue envCacheToJson(const EnvCache& cache);

// Probes the allow-listed tools by running ffmpeg, ffprobe and pkg-config through `runner`, found
// on the PATH of `env` and run with its entries; `env` is read at each probe and must outlive the
// prober. Every distinct invocation (program, arguments, environment) runs at most once per
// prober, independent ones concurrently, so a second probe in the same process reuses the first's
// answers. Safe to use from one thread at a time; the runner must be callable concurrently.
class ToolProber {
public:
    ToolProber(ProcessRunner& runner, const Environment& env) : runner_(runner), env_(env) {}
    ToolProber(const ToolProber&) = delete;
    ToolProber& operator=(const ToolProber&) = delete;

    // One entry per allow-listed tool.
    std::map<std::string, ToolStatus> probeAll();

private:
    struct Session;  // the environment and program paths of one probeAll call

    ToolStatus probeFFmpegSuiteVersion(const Session& session, const std::string& program);
    ToolStatus probeAllowedFFmpegDependency(const Session& session, bool ffmpegAvailable, const std::string& name);
    ToolStatus probeFFmpegOutput(const Session& session, const std::string& name, const std::string& listingOption,
                                 const std::string& searched);
    ToolStatus probeFFmpegBuildConfig(const Session& session, const std::string& name);
    std::optional<ToolStatus> probePkgConfigDependency(const Session& session, const std::string& name);

    // The answer of `spec`: the first caller runs it, later and concurrent callers with the same
    // program, arguments and environment wait for that run and share its outcome.
    ProcessOutcome outcome(const ProcessSpec& spec);

    using MemoKey = std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>;
    ProcessRunner& runner_;
    const Environment& env_;
    std::mutex memoMutex_;
    std::map<MemoKey, std::shared_future<ProcessOutcome>> memo_;
};

// ResolveConfig, NewEnvCache with the resolved mode, probe every tool, set the readiness flags,
// SaveEnvCache. A configuration that cannot be resolved or a cache that cannot be written is
// an error (nothing is probed in the first case).
Result<EnvCache> RefreshEnvCache(const std::string& home, ToolProber& prober);

// The required tools (ffmpeg, ffprobe, in that order) without an available entry in `cache`.
std::vector<std::string> MissingRequiredLocalDependencies(const EnvCache& cache);

// Pieces of the version check, exposed for tests.
std::string firstNonEmptyLine(std::string_view text);
bool isFFmpegSuiteAtLeast51(std::string_view versionLine, std::string_view program);
int parseLeadingInt(std::string_view text);

}  // namespace kestrova::config
