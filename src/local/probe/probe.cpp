#include "local/probe/probe.hpp"

#include <algorithm>
#include <array>

#include "config/config.hpp"
#include "local/admission/policy.hpp"
#include "local/admission/tools.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::local::probe {

namespace {

using admission::LocalTool;
using admission::ProbeKind;

// Ignores the case of ASCII letters only; an empty `searched` is found in any text.
bool containsFolded(std::string_view text, std::string_view searched) {
    return asciiLower(text).find(asciiLower(searched)) != std::string::npos;
}

ToolStatus available(std::string version) { return {true, std::move(version), ""}; }
ToolStatus unavailable(std::string reason) { return {false, "", std::move(reason)}; }

// Stand-ins for libopenh264, in order of preference: the macOS hardware encoder, then the
// encoder Linux distributions ship.
constexpr std::array<std::string_view, 2> kH264Alternatives = {"h264_videotoolbox", "libx264"};

}  // namespace

// The program paths as looked up when probeAll starts, empty where a program was not found. The
// probe threads share it by reference and do not change it.
struct ToolProber::Session {
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    std::optional<std::string> pkgConfig;

    const std::optional<std::string>& suiteProgram(const std::string& program) const {
        return program == "ffprobe" ? ffprobe : ffmpeg;
    }
};

// The first caller with a given program, arguments and environment runs the command; later callers
// get that same outcome, a failure included, and wait for it if it is still running.
ProcessOutcome ToolProber::outcome(const std::string& program, std::vector<std::string> args) {
    MemoKey key{program, std::move(args), env_.entries()};
    std::promise<ProcessOutcome> promise;
    std::shared_future<ProcessOutcome> answer;
    bool firstCaller = false;
    {
        std::lock_guard lock(memoMutex_);
        auto [entry, inserted] = memo_.try_emplace(key);
        if (inserted) entry->second = promise.get_future().share();
        // Copied under the lock, so that each thread waits on its own shared_future and does not
        // touch the map again.
        answer = entry->second;
        firstCaller = inserted;
    }
    // The run happens outside the lock; holding it would make unrelated commands wait for each
    // other.
    if (firstCaller) {
        const auto& [name, arguments, environment] = key;
        promise.set_value(runner_.run(ProcessSpec{name, arguments, environment}));
    }
    return answer.get();
}

std::map<std::string, ToolStatus> ToolProber::probeAll() {
    const std::string_view searchPath = env_.get("PATH");
    const Session session{runner_.lookPath("ffmpeg", searchPath), runner_.lookPath("ffprobe", searchPath),
                          runner_.lookPath("pkg-config", searchPath)};
    // Every probe below runs on its own thread; probes that need the same invocation share one
    // run through the memo. launch::async|deferred falls back to running inline when no thread
    // can be started.
    constexpr auto policy = std::launch::async | std::launch::deferred;
    auto ffprobe = std::async(policy, [&] { return probeFFmpegSuiteVersion(session, "ffprobe"); });
    std::map<std::string, ToolStatus> tools;
    tools["ffmpeg"] = probeFFmpegSuiteVersion(session, "ffmpeg");
    const bool ffmpegAvailable = tools["ffmpeg"].Available;
    std::vector<std::pair<std::string, std::future<ToolStatus>>> features;
    for (const std::string& name : admission::featureDependencyNames()) {
        features.emplace_back(name, std::async(policy, [&, name] {
                                  return probeAllowedFFmpegDependency(session, ffmpegAvailable, name);
                              }));
    }
    tools["ffprobe"] = ffprobe.get();
    for (auto& [name, status] : features) tools[name] = status.get();
    return tools;
}

ToolStatus ToolProber::probeFFmpegSuiteVersion(const Session& session, const std::string& program) {
    const auto& path = session.suiteProgram(program);
    if (!path) return unavailable("not found");
    ProcessOutcome run = outcome(*path, {"-version"});
    if (!run.ok()) return unavailable(std::string(trimSpace(run.output)));
    std::string versionLine = firstNonEmptyLine(run.output);
    if (isFFmpegSuiteAtLeast51(versionLine, program)) return available(versionLine);
    // A program that is too old keeps its version line beside the reason: one reporting 5.0.1 is
    // unavailable, yet its version can still be shown.
    return {false, versionLine, textf("requires %s >= 5.1, got %s", program, versionLine)};
}

ToolStatus ToolProber::probeAllowedFFmpegDependency(const Session& session, bool ffmpegAvailable,
                                                    const std::string& name) {
    // The path check also guards the probes below, which dereference session.ffmpeg without
    // looking.
    if (!ffmpegAvailable || !session.ffmpeg) return unavailable("ffmpeg >= 5.1 not available");
    const LocalTool* tool = admission::findLocalTool(name);
    // Required tools are refused here because probeAll checks them by version instead.
    if (tool == nullptr || admission::isRequiredTool(*tool)) return unavailable("dependency is not in local allowlist");
    const std::string option(tool->listingOption);
    switch (tool->probe) {
        case ProbeKind::Listing: return probeFFmpegOutput(session, name, option, std::string(tool->needle));
        case ProbeKind::BuildConfig: return probeFFmpegBuildConfig(session, name);
        case ProbeKind::SuiteVersion:
        // The H.264 encoder leaves the switch for the search below, since another encoder may take
        // its place.
        case ProbeKind::H264Encoder: break;
    }
    if (auto direct = probeFFmpegOutput(session, name, option, std::string(tool->needle)); direct.Available) {
        return direct;
    }
    // The alternatives are searched in the same listing, so the memo answers and ffmpeg is not run
    // again.
    for (std::string_view encoder : kH264Alternatives) {
        const std::string alternative(encoder);
        if (probeFFmpegOutput(session, alternative, option, alternative).Available) {
            return available("detected via " + alternative);
        }
    }
    return unavailable("neither libopenh264 nor h264_videotoolbox detected");
}

ToolStatus ToolProber::probeFFmpegOutput(const Session& session, const std::string& name,
                                         const std::string& listingOption, const std::string& searched) {
    // `searched` is what the listing must contain, while `name` serves just the message.
    ProcessOutcome run = outcome(*session.ffmpeg, {"-hide_banner", listingOption});
    if (!run.ok()) return unavailable(std::string(trimSpace(run.output)));
    if (containsFolded(run.output, searched)) return available("detected");
    return unavailable(name + " not detected");
}

ToolStatus ToolProber::probeFFmpegBuildConfig(const Session& session, const std::string& name) {
    // The same command as the version probe, so its remembered output is reused. ffmpeg prints its
    // configure options there, such as "--enable-libass".
    ProcessOutcome run = outcome(*session.ffmpeg, {"-version"});
    if (!run.ok()) return unavailable(std::string(trimSpace(run.output)));
    if (containsFolded(run.output, name)) return available("detected");
    if (auto packaged = probePkgConfigDependency(session, name)) return *packaged;
    return unavailable(name + " not detected");
}

// No value means that pkg-config settles nothing, either because it cannot be asked or because it
// does not know the module; the caller then reports the dependency as not detected.
std::optional<ToolStatus> ToolProber::probePkgConfigDependency(const Session& session, const std::string& name) {
    const LocalTool* tool = admission::findLocalTool(name);
    if (tool == nullptr || tool->pkgConfigModule.empty() || !session.pkgConfig) return std::nullopt;
    ProcessOutcome run = outcome(*session.pkgConfig, {"--modversion", std::string(tool->pkgConfigModule)});
    if (!run.ok()) return std::nullopt;
    std::string_view version = trimSpace(run.output);
    return available(version.empty() ? "detected" : std::string(version));
}

// A prober keeps its outcomes, so looking at changed tools afresh takes a new prober.
Result<EnvCache> RefreshEnvCache(Context& ctx, const std::string& home, ToolProber& prober) {
    return refreshEnvCacheWith(ctx, home, [&] { return prober.probeAll(); });
}

Result<EnvCache> refreshEnvCacheWith(Context& ctx, const std::string& home,
                                     const std::function<ToolStatuses()>& probe) {
    KESTROVA_TRY_ASSIGN(resolved, config::ResolveConfig(ctx.env, home));
    EnvCache cache = config::NewEnvCache(resolved.Mode, ctx.clock.now());
    cache.Tools = probe();
    // Runs cut short or refused by the call's stop report tools as missing that are not.
    if (ctx.stop.stopRequested()) return fail("interrupted");
    cache.CloudReady = !resolved.APIKey.empty();
    cache.LocalReady = MissingRequiredLocalDependencies(cache).empty();
    KESTROVA_TRY(config::SaveEnvCache(home, cache));
    return cache;
}

std::vector<std::string> MissingRequiredLocalDependencies(const EnvCache& cache) {
    std::vector<std::string> missing;
    for (const std::string& name : admission::requiredDependencyNames()) {
        auto entry = cache.Tools.find(name);
        if (entry == cache.Tools.end() || !entry->second.Available) missing.push_back(name);
    }
    return missing;
}

// ---- version check ----

std::string firstNonEmptyLine(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trimSpace(text.substr(0, end));
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return "";
}

// Reads digits up to the first other character: "1-static" gives 1, while "" and "x" give 0.
int parseLeadingInt(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Saturate instead of overflowing on absurdly long digit runs.
        value = value > 100'000'000 ? value : value * 10 + (c - '0');
    }
    return value;
}

bool isFFmpegSuiteAtLeast51(std::string_view versionLine, std::string_view program) {
    const std::string line = asciiLower(trimSpace(versionLine));
    const std::string marker = asciiLower(trimSpace(program)) + " version ";
    size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    std::string_view rest = std::string_view(line).substr(at + marker.size());
    if (rest.starts_with('n')) rest.remove_prefix(1);
    rest = trimSpace(rest);
    std::string_view word = rest.substr(0, rest.find_first_of(" \t\n\r\v\f"));
    if (word.empty()) return false;
    size_t dot = word.find('.');
    // A word without a dot, such as the snapshot name "n-109542-gabc", has no release number to
    // compare and counts as too old.
    if (dot == std::string_view::npos) return false;
    std::string_view minorPart = word.substr(dot + 1);
    minorPart = minorPart.substr(0, minorPart.find('.'));
    int major = parseLeadingInt(word.substr(0, dot));
    int minor = parseLeadingInt(minorPart);
    // The minor number matters for major 5 alone, so 6.0 passes and 5.0 does not.
    return major > 5 || (major == 5 && minor >= 1);
}

}  // namespace kestrova::local::probe
