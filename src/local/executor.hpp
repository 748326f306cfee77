#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/document.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

// What a local call takes besides the parameter map: the home folder and the output folder that
// dispatch resolved with the configuration, and what the capability command adds.
struct LocalOptions {
    std::string home;                 // the user's home folder
    std::string configuredOutputDir;  // the resolved configuration's output folder (absolute)
    std::string outputPath;           // --output-path as given; "" when not given
};

// Runs `command` on this machine with its registered handler and writes the result through the
// context's document writer. Errors go back to the caller, which writes the error document.
// The stop of `ctx` (a caught signal, a cancellation) ends the running ffmpeg or ffprobe and
// aborts a download; the call then ends with an error, its temporary folder and outputs removed. An --output-path that
// is not UTF-8 is refused before anything runs. The temporary folders of calls killed outright (their owner gone) go
// when a call makes its own.
Status Execute(Context& ctx, const std::string& command, const Value& params, const LocalOptions& options);

// Whether a local handler is registered for the capability `command` (normalised first).
bool Has(std::string_view command);

// The local tools of a capability are missing: "本地依赖缺失: <names>". Its document carries the
// install guide for them.
class DependencyError final : public output::StructuredErrorDetail {
public:
    DependencyError(std::string command, std::vector<std::string> missing)
        : command_(std::move(command)), missing_(std::move(missing)) {}
    const std::string& command() const { return command_; }
    const std::vector<std::string>& missing() const { return missing_; }

    // The error that carries this detail.
    Error error() const;
    // {"error": {"type": "EnvironmentError", "code": "DependencyMissing", "message", "install_guide"}}
    Value structuredError() const override;

private:
    std::string command_;
    std::vector<std::string> missing_;
};

// Pieces of the executor, exposed for tests.

// Every key of every map at any depth with surrounding white space removed and "-" turned into
// "_" (when two keys meet, the later one in key order wins); other values unchanged.
Value normalizeValueKeys(const Value& value);

// Whether --output-path names a file rather than a folder: its last element ends in one of the
// media and image extensions (case ignored).
bool looksLikeFilePath(std::string_view path);

}  // namespace kestrova::local
