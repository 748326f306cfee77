#include "local/executor.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "catalog/constraints.hpp"
#include "config/config.hpp"
#include "local/admission/install_guide.hpp"
#include "local/call.hpp"
#include "local/frame.hpp"
#include "local/naming.hpp"
#include "local/probe/probe.hpp"
#include "local/registry.hpp"
#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/path.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

constexpr std::array<std::string_view, 20> kFileExtensions = {".ts",  ".aac", ".gif", ".flv",  ".ogg",  ".wav", ".m4a",
                                                              ".mkv", ".mp3", ".mp4", ".svg",  ".avi",  ".jpg", ".png",
                                                              ".wmv", ".bmp", ".mov", ".flac", ".jpeg", ".webp"};

constexpr std::string_view kCallFolderPrefix = "kestrova-cli-local-";

// The one message of a call that its stop ended, "interrupted (SIGINT)" or "cancelled", at
// whatever stage it came.
Status stopIfInterrupted(const StopToken& stop) {
    if (!stop.stopRequested()) return {};
    return fail(stop.description());
}

// The tools the registration needs, probed afresh (or taken from the probe memo while nothing
// probed has changed). Gives the probe's H.264 encoder entry for the call; nothing when no probe
// ran, also when the probe failed, which lets the call go on.
Result<std::optional<config::ToolStatus>> checkCommandDependencies(Context& ctx, const std::string& home,
                                                                   const std::string& command,
                                                                   const Registration& registration) {
    if (registration.Dependencies.empty()) return std::nullopt;
    auto cache = probe::refreshEnvCacheFromMemo(ctx, home);
    if (!cache) return std::nullopt;
    std::vector<std::string> missing;
    for (const std::string& name : registration.Dependencies) {
        const auto entry = cache->Tools.find(name);
        if (entry == cache->Tools.end() || !entry->second.Available) missing.push_back(name);
    }
    if (!missing.empty()) return fail(DependencyError(command, std::move(missing)).error());
    const auto h264 = cache->Tools.find("openh264");
    return h264 == cache->Tools.end() ? std::nullopt : std::optional(h264->second);
}

struct OutputLocation {
    std::string dir;
    std::string file;
};

OutputLocation outputLocation(const LocalOptions& options) {
    const std::string& requested = options.outputPath;
    if (requested.empty()) return OutputLocation{options.configuredOutputDir, ""};
    if (looksLikeFilePath(requested)) return OutputLocation{parentDir(requested), requested};
    return OutputLocation{requested, ""};
}

// The folders of the call: the output folder is made (it stays), the temporary one is private.
struct PreparedFolders {
    CallFolders folders;
    TempDir temp;
};

Result<PreparedFolders> prepareFolders(Context& ctx, const LocalOptions& options) {
    KESTROVA_TRY_ASSIGN(workDir, currentWorkingDir());
    const OutputLocation location = outputLocation(options);
    KESTROVA_TRY(makeDirs(location.dir, 0755));
    // Absolute, so that every path handed to ffmpeg begins with "/" and reads as a file.
    KESTROVA_TRY_ASSIGN(tempParent, absolutePath(ctx.env.tempDir()));
    // What calls killed before their clean-up left goes with the next call.
    removeLeftoversOfDeadOwners(tempParent, kCallFolderPrefix);
    KESTROVA_TRY_ASSIGN(temp, TempDir::create(tempParent, kCallFolderPrefix));
    CallFolders folders{workDir, temp.path(), location.dir, location.file};
    return PreparedFolders{std::move(folders), std::move(temp)};
}

}  // namespace

Error DependencyError::error() const {
    return Error(textf("本地依赖缺失: %s", join(missing_, ", ")), std::make_shared<DependencyError>(*this));
}

Value DependencyError::structuredError() const {
    return {{"error",
             {{"type", "EnvironmentError"},
              {"code", "DependencyMissing"},
              {"message", textf("命令 %s 所需本地依赖缺失: %s", command_, join(missing_, ", "))},
              {"install_guide", admission::InstallGuide(missing_)}}}};
}

Value normalizeValueKeys(const Value& value) {
    if (value.is_object()) {
        Value normalized = Value::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            normalized[catalog::normalizeParamKey(it.key())] = normalizeValueKeys(*it);
        return normalized;
    }
    if (value.is_array()) {
        Value normalized = Value::array();
        for (const Value& element : value) normalized.push_back(normalizeValueKeys(element));
        return normalized;
    }
    return value;
}

bool looksLikeFilePath(std::string_view path) {
    const std::string_view element = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = element.rfind('.');
    if (dot == std::string_view::npos) return false;
    return std::ranges::find(kFileExtensions, asciiLower(element.substr(dot))) != kFileExtensions.end();
}

bool Has(std::string_view command) { return Resolve(command) != nullptr; }

Status Execute(Context& ctx, const std::string& command, const Value& params, const LocalOptions& options) {
    // The stop of the call ends the running child and the call with an error; the temporary
    // folder and the outputs of the call go with it.
    const std::string name = normalizeCommand(command);
    const Registration* registration = Resolve(name);
    if (registration == nullptr) return fail(output::handlerNotImplemented(name));
    KESTROVA_TRY(requireUTF8Path("--output-path", options.outputPath));
    KESTROVA_TRY_ASSIGN(h264, checkCommandDependencies(ctx, options.home, name, *registration));
    KESTROVA_TRY(stopIfInterrupted(ctx.stop));
    KESTROVA_TRY_ASSIGN(prepared, prepareFolders(ctx, options));
    const Value normalized = normalizeValueKeys(params.is_null() ? Value::object() : params);
    KESTROVA_TRY(ValidateParams(normalized));

    LocalCall call(ctx, name, prepared.folders, normalized, h264);
    auto result = runHandler(registration->run, normalized, call);
    // A stop ends the call with its own short message, whatever the stage it stopped (ffmpeg's
    // exit status and statistics, a download's "interrupted") said about it.
    Status outcome = stopIfInterrupted(ctx.stop);
    if (outcome && !result) outcome = fail(result.error());
    if (outcome) outcome = call.commitOutputs(*result);
    if (!outcome) {
        call.discardOutputs();
        return fail(output::localExecutionFailed(name, registration->Source, outcome.error()));
    }
    Value cleaned = result->is_object() ? SanitizeResult(*result) : *result;
    if (cleaned.is_object()) cleaned = normalizeValueKeys(cleaned);
    return output::DocumentWriter(ctx).writeLocalResult(std::move(cleaned));
}

}  // namespace kestrova::local
