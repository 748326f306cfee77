#pragma once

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
// that cannot be written is an error (nothing is probed in the first case).
Result<EnvCache> RefreshEnvCache(Context& ctx, const std::string& home, ToolProber& prober);

// The required tools (ffmpeg, ffprobe, in that order) without an available entry in `cache`.
std::vector<std::string> MissingRequiredLocalDependencies(const EnvCache& cache);

// Pieces of the version check, exposed for tests.
std::string firstNonEmptyLine(std::string_view text);
bool isFFmpegSuiteAtLeast51(std::string_view versionLine, std::string_view program);
int parseLeadingInt(std::string_view text);

}  // namespace kestrova::local::probe
