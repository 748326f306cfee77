#include "commands/global_install.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <unistd.h>

#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/interrupt.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/stoppable_call.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"
#include "updatecheck/registry.hpp"

namespace kestrova::commands {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using updatecheck::kPackageName;

// npm passes over names that begin with a dot in node_modules: the lock of the prefix and the
// staging prefix live beside the packages, where every user who may install there can write.
constexpr std::string_view kLockName = ".kestrova-cli-install.lock";
constexpr std::string_view kStageName = ".kestrova-cli-stage";
// The binary's copy beside the launcher until it is renamed over it; one name, as the prefix's
// lock lets only one install place at a time.
constexpr std::string_view kPlacingName = ".kestrova-cli-placing";
// What npm may take to roll back after SIGTERM before it is killed.
constexpr std::chrono::seconds kNpmRollbackGrace{30};
constexpr milliseconds kShortStepLimit{30'000};
constexpr milliseconds kLockRetry{200};
constexpr std::size_t kManifestLimit = 1 << 20;

std::string modulesOf(std::string_view prefix) { return std::string(prefix) + "/lib/node_modules"; }
std::string packageOf(std::string_view prefix) { return modulesOf(prefix) + "/" + std::string(kPackageName); }
std::string binFolderOf(std::string_view prefix) { return std::string(prefix) + "/bin"; }
std::string commandOf(std::string_view prefix) { return binFolderOf(prefix) + "/kestrova-cli"; }
std::string packageSpec(std::string_view version) { return textf("%s@%s", kPackageName, version); }
std::string versionLine(std::string_view version) { return textf("kestrova-cli version %s", version); }

milliseconds shortStep(const TimeBudget& budget) { return std::min(budget.left(), kShortStepLimit); }

// How npm is stopped when we are stopped or its time runs out. The staging install is killed:
// nothing of the user's is in it, and npm, asked to stop, would first finish a slow download. The
// real install gets a TERM it rolls back from, in a process group of its own so that it comes once.
enum class NpmStop { Kill, RollBack };

Status runNpm(Context& ctx, std::vector<std::string> args, const TimeBudget& budget, NpmStop stop) {
    ProcessSpec spec{"npm", std::move(args), ctx.env.entries()};
    if (stop == NpmStop::RollBack) spec.terminationGrace = kNpmRollbackGrace;
    return runInstallStep(ctx, std::move(spec), budget);
}

// npm prints warnings around its answer (both streams arrive together): the prefix is the last
// line that is an absolute path.
Result<std::string> globalPrefix(Context& ctx, const TimeBudget& budget) {
    const ProcessOutcome outcome = ctx.runner.run({"npm", {"prefix", "-g"}, ctx.env.entries(), shortStep(budget)});
    if (!outcome.ok()) return fail(errorf("npm prefix -g: %w", *outcome.failure));
    std::optional<std::string> prefix;
    for (std::string_view rest = outcome.output; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = trimSpace(rest.substr(0, end));
        if (line.starts_with('/')) prefix = std::string(line);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (!prefix) return fail("npm prefix -g: no folder in its output");
    while (prefix->size() > 1 && prefix->ends_with('/')) prefix->pop_back();
    return *prefix;
}

// One install at a time per prefix, across users and processes: another one is waited for within
// the budget. The lock file is readable by all, so that every user who shares the prefix can take it.
Result<FileLock> lockPrefix(Context& ctx, const std::string& prefix, const TimeBudget& budget) {
    const std::string modules = modulesOf(prefix);
    KESTROVA_TRY(makeDirs(modules, 0755));
    const std::string path = modules + "/" + std::string(kLockName);
    KESTROVA_TRY_ASSIGN(free, FileLock::tryAcquire(path, 0644));
    if (free) return std::move(*free);
    static_cast<void>(writeText(*ctx.streams.err,
                                textf("Waiting for another install of kestrova-cli into %s to finish ...\n", prefix)));
    KESTROVA_TRY_ASSIGN(waited, FileLock::acquire(path, budget.clock(), budget.left(), kLockRetry, 0644, ctx.stop));
    if (waited) return std::move(*waited);
    if (ctx.stop.stopRequested()) return fail(ctx.stop.description());
    return fail(
        textf("another install of kestrova-cli into %s is still running after %d s; try again once it has "
              "finished",
              prefix, std::chrono::duration_cast<std::chrono::seconds>(budget.total()).count()));
}

// What `path --version` prints, trimmed; a run that fails is the error.
Result<std::string> printedVersion(Context& ctx, const std::string& path, const TimeBudget& budget) {
    // No release check of its own: the command runs only to show what it is.
    const Environment env = ctx.env.with("KESTROVA_DISABLE_UPDATE_CHECK", "1");
    const ProcessOutcome outcome = ctx.runner.run({path, {"--version"}, env.entries(), shortStep(budget)});
    if (!outcome.ok()) return fail(errorf("%s --version: %w", path, *outcome.failure));
    return std::string(trimSpace(outcome.output));
}

Status verifyVersion(Context& ctx, const std::string& path, std::string_view version, const TimeBudget& budget) {
    KESTROVA_TRY_ASSIGN(printed, printedVersion(ctx, path, budget));
    if (printed != versionLine(version)) {
        return fail(textf("%s --version printed %s, not %s", path, quote(printed), quote(versionLine(version))));
    }
    return {};
}

// The binaries of the platform packages npm put beside the main package `package`: nested in its
// node_modules, or hoisted next to it.
std::vector<std::string> platformBinaries(const std::string& package) {
    std::vector<std::string> found;
    const fs::path main(package);
    for (const fs::path& scope : {main / "node_modules" / "@zentrovale", main.parent_path()}) {
        std::error_code ec;
        for (fs::directory_iterator entry(scope, ec), end; !ec && entry != end; entry.increment(ec)) {
            const fs::path binary = entry->path() / "bin" / "kestrova-cli";
            std::error_code missing;
            if (entry->path().filename().string().starts_with("kestrova-cli-") &&
                fs::is_regular_file(binary, missing)) {
                found.push_back(binary.string());
            }
        }
    }
    std::ranges::sort(found);
    return found;
}

// The platform binary of `package` that runs here and prints `version`: npm chose the platform
// package by Node's platform and processor, so any other one fails to start or prints something else.
Result<std::string> workingBinary(Context& ctx, const std::string& package, std::string_view version,
                                  const TimeBudget& budget) {
    std::string why = "no platform package was installed";
    for (const std::string& binary : platformBinaries(package)) {
        auto verified = verifyVersion(ctx, binary, version, budget);
        if (verified) return binary;
        why = verified.error().message();
    }
    return fail(textf("%s does not run on this machine: %s", packageSpec(version), why));
}

bool holdsRelease(Context& ctx, const std::string& prefix, std::string_view version, const TimeBudget& budget) {
    auto manifest = readRegularFile(packageOf(prefix) + "/package.json", kManifestLimit);
    if (!manifest) return false;
    auto document = parseJson(*manifest);
    if (!document || !document->is_object() || stringMember(*document, "version") != version) return false;
    return verifyVersion(ctx, commandOf(prefix), version, budget).has_value();
}

std::string stagingPrefixOf(const std::string& prefix) { return modulesOf(prefix) + "/" + std::string(kStageName); }
std::string placingOf(const std::string& prefix) { return packageOf(prefix) + "/bin/" + std::string(kPlacingName); }

// What an install killed outright (SIGKILL, a power cut) left behind; only the holder of the
// prefix's lock may touch these names.
void removeLeftovers(const std::string& prefix) {
    static_cast<void>(removeAll(stagingPrefixOf(prefix)));
    static_cast<void>(removeAll(placingOf(prefix)));
}

// Removes the staging prefix when the install is done with it, however that ends.
class StagingPrefix {
public:
    explicit StagingPrefix(std::string path) : path_(std::move(path)) {}
    ~StagingPrefix() { static_cast<void>(removeAll(path_)); }
    StagingPrefix(const StagingPrefix&) = delete;
    StagingPrefix& operator=(const StagingPrefix&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Everything the release needs, from the registry into npm's cache, by installing it into a
// staging prefix; its binary must run. What is installed is not touched.
Status fetchRelease(Context& ctx, const std::string& prefix, std::string_view version, const TimeBudget& budget) {
    const StagingPrefix stage(stagingPrefixOf(prefix));
    KESTROVA_TRY(runNpm(ctx, {"install", "-g", "--prefix", stage.path(), packageSpec(version)}, budget, NpmStop::Kill));
    KESTROVA_TRY(workingBinary(ctx, packageOf(stage.path()), version, budget));
    return {};
}

bool isScript(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char start[2] = {};
    return file.read(start, sizeof start) && start[0] == '#' && start[1] == '!';
}

// The platform binary takes the launcher's place: copied beside it, tried, renamed over it. A
// package the user cannot write keeps its launcher, which works at the cost of one sh start.
Status placeBinary(Context& ctx, const std::string& prefix, std::string_view version, const TimeBudget& budget) {
    const std::string package = packageOf(prefix);
    const std::string launcher = package + "/bin/kestrova-cli";
    if (!isScript(launcher) || ::access((package + "/bin").c_str(), W_OK) != 0) return {};
    KESTROVA_TRY_ASSIGN(binary, workingBinary(ctx, package, version, budget));
    const std::string placing = placingOf(prefix);
    std::error_code ec;
    fs::copy_file(binary, placing, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(placing, fs::perms(0755), ec);
    Status placed = ec ? fail(textf("cannot copy %s to %s: %s", binary, placing, ec.message()))
                       : verifyVersion(ctx, placing, version, budget);
    if (placed) {
        fs::rename(placing, launcher, ec);
        if (ec) placed = fail(textf("cannot rename %s to %s: %s", placing, launcher, ec.message()));
    }
    if (!placed) fs::remove(placing, ec);
    return placed;
}

// The `kestrova-cli` a shell would run must be the installed command (or print its version).
Status checkPath(Context& ctx, const std::string& prefix, std::string_view version, const TimeBudget& budget) {
    const std::string command = commandOf(prefix);
    const auto found = findInPath("kestrova-cli", ctx.env.get("PATH"));
    if (!found) {
        static_cast<void>(writeText(*ctx.streams.err, textf("Warning: %s is not on PATH; add it to PATH to run %s\n",
                                                            binFolderOf(prefix), command)));
        return {};
    }
    std::error_code ec;
    if (fs::equivalent(*found, command, ec)) return {};
    auto printed = printedVersion(ctx, *found, budget);
    if (printed && *printed == versionLine(version)) return {};
    return fail(
        textf("%s comes first on PATH and shadows %s, which was installed as %s (%s); remove it, or put %s "
              "before its folder on PATH",
              *found, command, version, printed ? quote(*printed) : printed.error().message(), binFolderOf(prefix)));
}

}  // namespace

milliseconds TimeBudget::left() const {
    return std::max(std::chrono::duration_cast<milliseconds>(end_ - clock_.now()), milliseconds(1));
}

Status runInstallStep(Context& ctx, ProcessSpec spec, const TimeBudget& budget) {
    std::string commandLine = spec.program;
    for (const std::string& arg : spec.args) commandLine += " " + arg;
    std::ostream& err = *ctx.streams.err;
    spec.onOutput = [&err](std::string_view chunk) { static_cast<void>(writeText(err, chunk)); };
    spec.timeout = budget.left();
    const ProcessOutcome outcome = ctx.runner.run(spec);
    if (outcome.ok()) return {};
    if (outcome.timedOut) {
        return fail(textf("`%s` did not finish within the %d s an install may take", commandLine,
                          std::chrono::duration_cast<std::chrono::seconds>(budget.total()).count()));
    }
    if (outcome.interrupted) return fail(textf("`%s`: %s", commandLine, ctx.stop.description()));
    return fail(errorf("`%s` failed: %w", commandLine, *outcome.failure));
}

Status installRelease(Context& ctx, std::string_view version, const TimeBudget& budget,
                      const AfterInstall& afterInstall) {
    std::optional<FileLock> lock;
    std::string prefix;
    {
        const InterruptScope interrupts;
        StoppableCall call(ctx, interrupts.token());
        Context& stoppable = call.context();
        KESTROVA_TRY_ASSIGN(found, globalPrefix(stoppable, budget));
        prefix = std::move(found);
        KESTROVA_TRY_ASSIGN(locked, lockPrefix(stoppable, prefix, budget));
        lock.emplace(std::move(locked));
        removeLeftovers(prefix);
        // Another install may have put this release in place while we waited.
        if (!holdsRelease(stoppable, prefix, version, budget)) {
            KESTROVA_TRY(fetchRelease(stoppable, prefix, version, budget));
            KESTROVA_TRY(
                runNpm(stoppable, {"install", "-g", "--offline", packageSpec(version)}, budget, NpmStop::RollBack));
        }
    }
    const TerminationDeferral deferred;
    KESTROVA_TRY(placeBinary(ctx, prefix, version, budget));
    const std::string command = commandOf(prefix);
    KESTROVA_TRY(verifyVersion(ctx, command, version, budget));
    KESTROVA_TRY(checkPath(ctx, prefix, version, budget));
    return afterInstall(command);
}

}  // namespace kestrova::commands
