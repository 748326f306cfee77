#include "local/plans/fetch_file.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "local/naming.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "local/safety.hpp"
#include "support/format.hpp"
#include "support/syserror.hpp"

namespace kestrova::local {

Result<Value> fetchFileHandler(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(source, requiredStringParam(params, "url"));
    if (IsRemoteURL(source)) {
        // Into the output folder, so that the file stays after the call; --output-path names
        // only that folder here.
        KESTROVA_TRY_ASSIGN(saved, call.download(source, call.folders().OutputDir));
        return Value{{"source", source}, {"sourceType", "remote"}, {"localPath", saved}};
    }
    KESTROVA_TRY_ASSIGN(path, ResolveLocalPath(call.folders().WorkDir, source));
    KESTROVA_TRY(requireUTF8Path("--url", path));
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return fail(errorf("本地文件不可用: %w", systemError("stat", path, errno)));
    return Value{{"source", source}, {"sourceType", "local"}, {"localPath", path}};
}

std::vector<HandlerRow> fetchFileHandlers() {
    return {
        {"fetch-file", fetchFileHandler},
    };
}

}  // namespace kestrova::local
