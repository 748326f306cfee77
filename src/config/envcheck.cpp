/*
 * Finds out which media tools and ffmpeg features the machine offers and keeps the answer in a
 * JSON cache file. RefreshEnvCache resolves the configuration, lets ToolProber::probeAll fill in
 * the tools, derives the two readiness flags from the results and saves the record. The probes run
 * concurrently and send their program runs through ToolProber::outcome, whose memo lets probes
 * that need the same listing share one process. Feature probes depend on the verdict on ffmpeg
 * itself, so that is settled before they start. The version helpers at the end decide whether a
 * version line meets the 5.1 minimum.
 */
#include "config/envcheck.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "config/config.hpp"
#include "local/admission/policy.hpp"
#include "support/format.hpp"
#include "support/text.hpp"
#include "support/timefmt.hpp"

namespace kestrova::config {

namespace {

// Ignores the case of ASCII letters. An empty `searched` is found in any text, so a Listing row
// must name something to look for.
bool containsFolded(std::string_view text, std::string_view searched) {
    return asciiLower(text).find(asciiLower(searched)) != std::string::npos;
}

// An available tool carries a version and no reason, an unavailable one the reverse. A version
// that is too old needs both, so probeFFmpegSuiteVersion builds that status itself.
ToolStatus available(std::string version) { return {true, std::move(version), ""}; }
ToolStatus unavailable(std::string reason) { return {false, "", std::move(reason)}; }

// How each of the 13 features after ffmpeg and ffprobe is found.
enum class ProbeKind {
    Listing,      // a listing of ffmpeg (-encoders, -filters, ...) contains `searched`
    BuildConfig,  // `ffmpeg -version` names the library, else pkg-config knows its module
    H264Encoder,  // libopenh264, else h264_videotoolbox, else libx264 among the encoders
};

// One row of the feature table. The two strings stay empty for BuildConfig rows, whose probe
// searches for the feature's own name.
struct FeatureProbe {
    std::string_view name;
    ProbeKind kind;
    std::string_view listingOption = "";
    std::string_view searched = "";
};

// Rows are found by name, and a feature without a row is reported as outside the allowlist. The
// leading space in " png" or " ass" ties the match to the start of a word: the decoder name apng
// does not match " png", though a longer name beginning with png would. The array size has to
// follow the number of rows, since too few rows would compile and leave nameless ones at the end.
constexpr std::array<FeatureProbe, 13> kFeatureProbes = {{
    {"openh264", ProbeKind::H264Encoder, "-encoders", "libopenh264"},
    {"h264_videotoolbox", ProbeKind::Listing, "-encoders", "h264_videotoolbox"},
    {"demuxer", ProbeKind::Listing, "-demuxers", " concat"},
    {"libmp3lame", ProbeKind::Listing, "-encoders", "libmp3lame"},
    {"prores_ks", ProbeKind::Listing, "-encoders", "prores_ks"},
    {"libass", ProbeKind::Listing, "-filters", " ass"},
    {"libfreetype", ProbeKind::BuildConfig},
    {"libfontconfig", ProbeKind::BuildConfig},
    {"libfribidi", ProbeKind::BuildConfig},
    {"libharfbuzz", ProbeKind::BuildConfig},
    {"zlib", ProbeKind::BuildConfig},
    {"libpng", ProbeKind::Listing, "-decoders", " png"},
    {"libjpeg-turbo", ProbeKind::Listing, "-decoders", " mjpeg"},
}};

// Stand-ins for libopenh264, in order of preference: the macOS hardware encoder, then the
// encoder Linux distributions ship.
constexpr std::array<std::string_view, 2> kH264Alternatives = {"h264_videotoolbox", "libx264"};

// Translates a feature name to the module name pkg-config uses, for instance libfreetype to
// freetype2. An empty view means that no module is known, and the caller then skips pkg-config.
std::string_view pkgConfigModule(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> modules = {{
        {"libass", "libass"},
        {"libfreetype", "freetype2"},
        {"libfontconfig", "fontconfig"},
        {"libfribidi", "fribidi"},
        {"libharfbuzz", "harfbuzz"},
        {"zlib", "zlib"},
    }};
    for (const auto& [tool, module] : modules) {
        if (tool == name) return module;
    }
    return {};
}

// Fills `status` in place, so after a failure it may hold the members read before the one that
// failed.
Status decodeToolStatus(const Value& entry, const std::string& path, ToolStatus& status) {
    const RecordDecoder fields(entry, "ToolStatus", path);
    if (auto read = fields.read("available", status.Available); !read) return read;
    if (auto read = fields.read("version", status.Version); !read) return read;
    return fields.read("reason", status.Reason);
}

// Decodes onto an empty `cache`: missing and null members leave fields empty, unknown members
// are ignored, a member of the wrong type is the decoder's error.
Status decodeEnvCache(const Value& document, EnvCache& cache) {
    if (auto valid = checkRecordValue(document, "config.EnvCache"); !valid) return valid;
    const RecordDecoder fields(document, "EnvCache");
    for (auto [key, field] : {std::pair{"checked_at", &cache.CheckedAt}, std::pair{"platform", &cache.Platform},
                              std::pair{"default_mode", &cache.DefaultMode}}) {
        if (auto read = fields.read(key, *field); !read) return read;
    }
    if (auto read = fields.read("cloud_ready", cache.CloudReady); !read) return read;
    if (auto read = fields.read("local_ready", cache.LocalReady); !read) return read;
    const Value* tools = fields.member("tools");
    if (tools == nullptr) return {};
    if (!tools->is_object()) return fail(fields.typeError(*tools, "tools", "map[string]config.ToolStatus"));
    // This decoder is rooted at tools and words the error for an entry that is not an object; the
    // members inside an entry are read by decodeToolStatus.
    const RecordDecoder entries(*tools, "EnvCache", "tools");
    for (auto it = tools->begin(); it != tools->end(); ++it) {
        // A null entry is a tool with a zero status, as the decoder stores it.
        ToolStatus& status = cache.Tools[it.key()];
        if (it->is_null()) continue;
        if (!it->is_object()) return fail(entries.typeError(*it, it.key(), "config.ToolStatus"));
        if (auto read = decodeToolStatus(*it, "tools." + it.key(), status); !read) return read;
    }
    return {};
}

}  // namespace

std::string_view BuildOS() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "unknown";
#endif
}

std::string BuildPlatform() {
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
    return textf("%s/%s", BuildOS(), arch);
}

Result<EnvCache> LoadEnvCache(const std::string& home) {
    auto document = ReadJSONFile(EnvCacheFile(home));
    if (!document) return fail(document.error());
    EnvCache cache;
    // Two layers are unwrapped here: the outer result tells whether reading and parsing worked,
    // the inner optional whether the file held anything.
    if (!*document) return cache;
    if (auto decoded = decodeEnvCache(**document, cache); !decoded) return fail(decoded.error());
    return cache;
}

// The map iterates in name order and OrderedValue keeps the order of insertion, so tools come out
// sorted and the record's members in the order assigned below.
OrderedValue envCacheToJson(const EnvCache& cache) {
    OrderedValue tools = OrderedValue::object();
    for (const auto& [name, status] : cache.Tools) {
        OrderedValue entry = OrderedValue::object();
        entry["available"] = status.Available;
        if (!status.Version.empty()) entry["version"] = status.Version;
        if (!status.Reason.empty()) entry["reason"] = status.Reason;
        tools[name] = std::move(entry);
    }
    OrderedValue record = OrderedValue::object();
    record["checked_at"] = cache.CheckedAt;
    record["platform"] = cache.Platform;
    record["default_mode"] = cache.DefaultMode;
    record["cloud_ready"] = cache.CloudReady;
    record["local_ready"] = cache.LocalReady;
    record["tools"] = std::move(tools);
    return record;
}

Status SaveEnvCache(const std::string& home, const EnvCache& cache) {
    if (auto made = EnsureConfigDir(home); !made) return made;
    return WriteJSONAtomic(EnvCacheFile(home), envCacheToJson(cache));
}

EnvCache NewEnvCache(std::string_view mode) {
    EnvCache cache;
    // The tick of system_clock differs between standard libraries, so the time is cast to a fixed
    // unit, nanoseconds.
    cache.CheckedAt = formatRFC3339Local(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    cache.Platform = BuildPlatform();
    cache.DefaultMode = std::string(mode);
    return cache;
}

// ---- probing ----

struct ToolProber::Session {
    std::vector<std::string> env;  // every run gets this environment, which also keys the memo
    // Paths found on PATH when the session starts; empty when the program was not found.
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    std::optional<std::string> pkgConfig;

    // Any name other than ffprobe selects ffmpeg. The returned reference points into the session.
    const std::optional<std::string>& suiteProgram(const std::string& program) const {
        return program == "ffprobe" ? ffprobe : ffmpeg;
    }
    ProcessSpec spec(const std::string& program, std::vector<std::string> args) const {
        return ProcessSpec{program, std::move(args), env};
    }
};

// Runs each combination of program, arguments and environment once and gives all callers the same
// outcome. The first caller stores a future and runs the process; later ones find the future and
// wait on it. With a usable ffmpeg, `ffmpeg -version` is wanted by the suite probe and the five
// BuildConfig rows, yet it runs once. Nothing here removes entries, so asking again later returns
// the earlier outcome.
ProcessOutcome ToolProber::outcome(const ProcessSpec& spec) {
    MemoKey key{spec.program, spec.args, spec.env};
    std::promise<ProcessOutcome> promise;
    std::shared_future<ProcessOutcome> answer;
    bool firstCaller = false;
    {
        // The lock covers only the lookup and the insertion. Holding it during the run would make
        // unrelated probes wait for one another.
        std::lock_guard lock(memoMutex_);
        auto [entry, inserted] = memo_.try_emplace(std::move(key));
        if (inserted) entry->second = promise.get_future().share();
        // The future is copied out, so waiting on it needs neither the lock nor the map entry.
        answer = entry->second;
        firstCaller = inserted;
    }
    if (firstCaller) promise.set_value(runner_.run(spec));
    return answer.get();
}

std::map<std::string, ToolStatus> ToolProber::probeAll() {
    const std::string_view searchPath = env_.get("PATH");
    auto find = [&](const char* program) { return runner_.lookPath(program, searchPath); };
    // All probes share this one snapshot by reference. The futures are declared after it and so
    // are destroyed first, and destroying a future of a running std::async task waits for that
    // task, so no thread outlives the session even on an early exit.
    const Session session{env_.entries(), find("ffmpeg"), find("ffprobe"), find("pkg-config")};
    // Every probe below runs on its own thread; probes that need the same invocation share one
    // run through the memo. launch::async|deferred falls back to running inline when no thread
    // can be started.
    constexpr auto policy = std::launch::async | std::launch::deferred;
    auto ffprobe = std::async(policy, [&] { return probeFFmpegSuiteVersion(session, "ffprobe"); });
    std::map<std::string, ToolStatus> tools;
    // Probed on the calling thread because every feature task needs the verdict.
    tools["ffmpeg"] = probeFFmpegSuiteVersion(session, "ffmpeg");
    const bool ffmpegAvailable = tools["ffmpeg"].Available;
    std::vector<std::pair<std::string, std::future<ToolStatus>>> features;
    for (const std::string& name : local::admission::FeatureDependencyNames()) {
        // `name` is captured by value: the loop variable ends with its turn, while a deferred task
        // starts only when its result is asked for.
        features.emplace_back(name, std::async(policy, [&, name] {
                                  return probeAllowedFFmpegDependency(session, ffmpegAvailable, name);
                              }));
    }
    // get() waits for the thread, or runs a deferred probe right here. Only this thread writes to
    // the map, so it needs no lock.
    tools["ffprobe"] = ffprobe.get();
    for (auto& [name, status] : features) tools[name] = status.get();
    return tools;
}

ToolStatus ToolProber::probeFFmpegSuiteVersion(const Session& session, const std::string& program) {
    const auto& path = session.suiteProgram(program);
    if (!path) return unavailable("not found");
    ProcessOutcome run = outcome(session.spec(*path, {"-version"}));
    // What the failed program printed becomes the reason.
    if (!run.ok()) return unavailable(std::string(trimSpace(run.output)));
    std::string versionLine = firstNonEmptyLine(run.output);
    if (isFFmpegSuiteAtLeast51(versionLine, program)) return available(versionLine);
    // The program exists but is too old or its version is not recognised; the line is kept as the
    // version so the cache shows what was found.
    return {false, versionLine, textf("requires %s >= 5.1, got %s", program, versionLine)};
}

ToolStatus ToolProber::probeAllowedFFmpegDependency(const Session& session, bool ffmpegAvailable,
                                                    const std::string& name) {
    // This guard has to come first, because the probes below dereference session.ffmpeg without
    // checking it.
    if (!ffmpegAvailable || !session.ffmpeg) return unavailable("ffmpeg >= 5.1 not available");
    auto probe = std::ranges::find(kFeatureProbes, std::string_view(name), &FeatureProbe::name);
    if (probe == kFeatureProbes.end()) return unavailable("dependency is not in local allowlist");
    const std::string option(probe->listingOption);
    switch (probe->kind) {
    case ProbeKind::Listing:
        return probeFFmpegOutput(session, name, option, std::string(probe->searched));
    case ProbeKind::BuildConfig:
        return probeFFmpegBuildConfig(session, name);
    case ProbeKind::H264Encoder:
        break;
    }
    // The wanted encoder is tried first, then the alternatives, which search the same memoized
    // listing and start no further process. If only libx264 is listed, openh264 becomes available
    // with the version "detected via libx264".
    if (auto direct = probeFFmpegOutput(session, name, option, std::string(probe->searched)); direct.Available) {
        return direct;
    }
    for (std::string_view encoder : kH264Alternatives) {
        const std::string alternative(encoder);
        if (probeFFmpegOutput(session, alternative, option, alternative).Available) {
            return available("detected via " + alternative);
        }
    }
    // This fixed reason is also given when the listing itself could not be produced; the output of
    // that run is not kept.
    return unavailable("neither libopenh264 nor h264_videotoolbox detected");
}

ToolStatus ToolProber::probeFFmpegOutput(const Session& session, const std::string& name,
                                         const std::string& listingOption, const std::string& searched) {
    // ffmpeg's banner repeats the build configuration, so without -hide_banner an option such as
    // --enable-libmp3lame could pass for a listed encoder.
    ProcessOutcome run = outcome(session.spec(*session.ffmpeg, {"-hide_banner", listingOption}));
    if (!run.ok()) return unavailable(std::string(trimSpace(run.output)));
    if (containsFolded(run.output, searched)) return available("detected");
    return unavailable(name + " not detected");
}

ToolStatus ToolProber::probeFFmpegBuildConfig(const Session& session, const std::string& name) {
    ProcessOutcome run = outcome(session.spec(*session.ffmpeg, {"-version"}));
    if (!run.ok()) return unavailable(std::string(trimSpace(run.output)));
    // The version output includes the configure options, where --enable-libfreetype contains the
    // feature name.
    if (containsFolded(run.output, name)) return available("detected");
    // pkg-config tells whether the library is installed on the machine, not whether this ffmpeg
    // was built with it.
    if (auto packaged = probePkgConfigDependency(session, name)) return *packaged;
    return unavailable(name + " not detected");
}

// Returns nothing when the module is unknown, pkg-config was not found or its run failed, which
// leaves the wording of the reason to the caller.
std::optional<ToolStatus> ToolProber::probePkgConfigDependency(const Session& session, const std::string& name) {
    std::string_view module = pkgConfigModule(name);
    if (module.empty() || !session.pkgConfig) return std::nullopt;
    ProcessOutcome run = outcome(session.spec(*session.pkgConfig, {"--modversion", std::string(module)}));
    if (!run.ok()) return std::nullopt;
    std::string_view version = trimSpace(run.output);
    // A successful run with blank output still proves that the module is known.
    return available(version.empty() ? "detected" : std::string(version));
}

Result<EnvCache> RefreshEnvCache(const std::string& home, ToolProber& prober) {
    auto resolved = ResolveConfig(home);
    if (!resolved) return fail(resolved.error());
    // The record is stamped before probing, so checked_at marks the start of the refresh.
    EnvCache cache = NewEnvCache(resolved->Mode);
    cache.Tools = prober.probeAll();
    // Only the presence of a key is checked here; the key is not tried against the service.
    cache.CloudReady = !resolved->APIKey.empty();
    // Reads cache.Tools, so it has to follow probeAll; before that every required tool would count
    // as missing.
    cache.LocalReady = MissingRequiredLocalDependencies(cache).empty();
    // A failed save fails the whole refresh, and the fresh results are not returned.
    if (auto saved = SaveEnvCache(home, cache); !saved) return fail(saved.error());
    return cache;
}

// A tool that is absent from the map counts as missing just like one marked unavailable. The names
// keep the order of RequiredDependencyNames.
std::vector<std::string> MissingRequiredLocalDependencies(const EnvCache& cache) {
    std::vector<std::string> missing;
    for (const std::string& name : local::admission::RequiredDependencyNames()) {
        auto entry = cache.Tools.find(name);
        if (entry == cache.Tools.end() || !entry->second.Available) missing.push_back(name);
    }
    return missing;
}

// ---- version check ----

std::string firstNonEmptyLine(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        // On a last line without a newline `end` is npos, and substr then takes all that remains.
        std::string_view line = trimSpace(text.substr(0, end));
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return "";
}

// Stops at the first character that is not a digit: "1-dev" gives 1, while "" and "x" give 0. The
// largest value still multiplied is 100,000,000, which gives at most 1,000,000,009 and fits a
// 32-bit int.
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
    // The line is already lower case, so this drops a leading N as well.
    if (rest.starts_with('n')) rest.remove_prefix(1);
    rest = trimSpace(rest);
    std::string_view word = rest.substr(0, rest.find_first_of(" \t\n\r\v\f"));
    if (word.empty()) return false;
    size_t dot = word.find('.');
    // A version word without a dot, such as a bare 6, is not recognised and counts as too old.
    if (dot == std::string_view::npos) return false;
    std::string_view minorPart = word.substr(dot + 1);
    // Cuts at the second dot, so that 1.2 from 5.1.2 becomes 1.
    minorPart = minorPart.substr(0, minorPart.find('.'));
    int major = parseLeadingInt(word.substr(0, dot));
    int minor = parseLeadingInt(minorPart);
    // The parts are compared as numbers, so 5.10 and 10.0 both pass.
    return major > 5 || (major == 5 && minor >= 1);
}

}  // namespace kestrova::config
