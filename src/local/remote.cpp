#include "local/remote.hpp"

#include <chrono>
#include <optional>

#include "local/naming.hpp"
#include "local/safety.hpp"
#include "local/staged_file.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/http.hpp"
#include "support/progress.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

constexpr std::chrono::seconds kDownloadLimit{120};

// The private names of downloads on their way to disk: "<prefix><owner pid>-<number>.part".
constexpr std::string_view kPartialPrefix = ".kestrova-download-";

}  // namespace

Result<std::string> downloadRemoteFile(Context& ctx, const std::string& folder, const std::string& source) {
    if (trimSpace(folder).empty()) return fail("temp dir is required for remote inputs");
    KESTROVA_TRY(ValidateSafeText(source, "远程输入"));
    std::optional<StagedFile> file;
    const auto opened = [&]() -> Status {
        if (file) return {};
        KESTROVA_TRY_ASSIGN(created, StagedFile::create(folder, kPartialPrefix, ".part",
                                                        ctx.clock.now().time_since_epoch().count()));
        file.emplace(std::move(created));
        return {};
    };
    const std::string name = remoteFileName(source);
    ProgressLine progress(ctx);
    http::Request request;
    request.url = source;
    request.timeout = kDownloadLimit;
    followTransfer(progress, request, Transfer::Download, name);
    request.onBody = [&](const http::Response& head, std::string_view chunk) -> Status {
        // An error page is never saved: the transfer stops with the status's error.
        if (head.status >= 400) return fail(output::downloadFailed(head.status));
        KESTROVA_TRY(opened());
        return file->write(chunk);
    };
    KESTROVA_TRY_ASSIGN(response, ctx.http.send(request));
    if (response.status >= 400) return fail(output::downloadFailed(response.status));
    KESTROVA_TRY(opened());
    std::string target = uniqueTargetPath(folder, name, ctx.clock.now());
    KESTROVA_TRY(file->commit(target));
    return target;
}

}  // namespace kestrova::local
