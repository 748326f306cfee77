#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/env_cache.hpp"
#include "support/context.hpp"
#include "support/process.hpp"

namespace kestrova::local::probe {

using config::EnvCache;
using config::ToolStatus;

// Probes the allow-listed tools by running ffmpeg, ffprobe and pkg-config through `runner`, with
// the environment `env` (which also gives the PATH they are found on). Every distinct invocation
// (program, arguments, environment) runs at most once per prober, independent ones concurrently, so
// a second probe by the same prober reuses the first's answers. Safe to use from one thread at a time; the
// runner must be callable concurrently.
class ToolProber {
public:
    ToolProber(ProcessRunner& runner, const Environment& env) : runner_(runner), env_(env) {}
    ToolProber(const ToolProber&) = delete;
    ToolProber& operator=(const ToolProber&) = delete;

    // One entry per allow-listed tool.
    std::map<std::string, ToolStatus> probeAll();

private:
    struct Session;  // the program paths of one probeAll call

    ToolStatus probeFFmpegSuiteVersion(const Session& session, const std::string& program);
    ToolStatus probeAllowedFFmpegDependency(const Session& session, bool ffmpegAvailable, const std::string& name);
    ToolStatus probeFFmpegOutput(const Session& session, const std::string& name, const std::string& listingOption,
                                 const std::string& searched);
    ToolStatus probeFFmpegBuildConfig(const Session& session, const std::string& name);
    std::optional<ToolStatus> probePkgConfigDependency(const Session& session, const std::string& name);

    // The answer of running `program` with `args`: the first caller runs it, later and concurrent
    // callers with the same invocation wait for that run and share its outcome.
    ProcessOutcome outcome(const std::string& program, std::vector<std::string> args);

    using MemoKey = std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>;
    ProcessRunner& runner_;
    const Environment& env_;
    std::mutex memoMutex_;
    std::map<MemoKey, std::shared_future<ProcessOutcome>> memo_;
};

// ResolveConfig, NewEnvCache with the resolved mode stamped by the context's clock, probe every
// tool, set the readiness flags, SaveEnvCache. A configuration that cannot be resolved or a cache
// that cannot be written is an error (nothing is probed in the first case); so is the stop of the
// call while probing ("interrupted"), whose cut-short answers are never saved.
Result<EnvCache> RefreshEnvCache(Context& ctx, const std::string& home, ToolProber& prober);

// RefreshEnvCache with the tool statuses that `probe` gives, asked once the configuration is
// resolved.
using ToolStatuses = std::map<std::string, ToolStatus>;
Result<EnvCache> refreshEnvCacheWith(Context& ctx, const std::string& home, const std::function<ToolStatuses()>& probe);

// A memo of the last full probe beside the environment cache (~/.kestrova/probe_memo.json),
// keyed by the identity of what was probed: ffmpeg, ffprobe and pkg-config as found on the PATH
// (path, device, inode, size, modification and change times), the variables PATH,
// PKG_CONFIG_PATH, PKG_CONFIG_LIBDIR and LD_LIBRARY_PATH, and the modification times of
// pkg-config's search folders. While that identity holds, a probe would give the same answers.

// RefreshEnvCache, and the answers remembered under the identity taken just before probing:
// what doctor and init do. A memo that cannot be written is left out.
Result<EnvCache> refreshEnvCacheRenewingMemo(Context& ctx, const std::string& home, ToolProber& prober);

// The local dependency check's refresh: when the memo is readable and its identity is the
// current one, its answers stand in for the probe and env_cache.json is saved as RefreshEnvCache
// would (with a new check time); otherwise RefreshEnvCacheRenewingMemo. A broken memo is ignored.
Result<EnvCache> refreshEnvCacheFromMemo(Context& ctx, const std::string& home);

// The required tools (ffmpeg, ffprobe, in that order) without an available entry in `cache`.
std::vector<std::string> MissingRequiredLocalDependencies(const EnvCache& cache);

// Pieces of the version check, exposed for tests.
std::string firstNonEmptyLine(std::string_view text);
bool isFFmpegSuiteAtLeast51(std::string_view versionLine, std::string_view program);
int parseLeadingInt(std::string_view text);

}  // namespace kestrova::local::probe
