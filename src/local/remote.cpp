#include "local/remote.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <unistd.h>

#include "local/naming.hpp"
#include "local/safety.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/http.hpp"
#include "support/path.hpp"
#include "support/platform/platform.hpp"
#include "support/progress.hpp"
#include "support/syserror.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

constexpr std::chrono::seconds kDownloadLimit{120};

// Moves `from` to `to` only if nothing is at `to`. Where the file system cannot rename that way,
// a hard link followed by removing the old name does the same.
Status renameNoReplace(const std::string& from, const std::string& to) {
    const int failed = platform::renameNoReplace(from.c_str(), to.c_str());
    if (failed == 0) return {};
    if (failed != EINVAL && failed != ENOSYS && failed != ENOTSUP) return fail(systemError("open", to, failed));
    if (::link(from.c_str(), to.c_str()) != 0) return fail(systemError("open", to, errno));
    ::unlink(from.c_str());
    return {};
}

// The private names of downloads on their way to disk: "<prefix><owner pid>-<random>.part".
constexpr std::string_view kPartialPrefix = ".kestrova-download-";

// A download on its way to disk: a file created exclusively under a private name in the target
// folder, removed unless it is committed under its final name. Its owner lock and name let a
// later download into the folder remove it when this process is killed before it can.
class PartialFile {
public:
    static Result<PartialFile> create(const std::string& folder) {
        removeLeftoversOfDeadOwners(folder, kPartialPrefix);
        std::mt19937 numbers(static_cast<std::mt19937::result_type>(randomSeed()));
        const std::string prefix = ownedNamePrefix(kPartialPrefix);
        for (int attempt = 0;; ++attempt) {
            std::string path = joinPath(folder, textf("%s%d.part", prefix, numbers()));
            FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (fd.valid()) {
                holdOwnerLock(fd.get());
                return PartialFile(std::move(path), std::move(fd));
            }
            if (errno != EEXIST || attempt == 10) return fail(systemError("open", path, errno));
        }
    }
    PartialFile(PartialFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
    PartialFile& operator=(PartialFile&&) = delete;
    ~PartialFile() {
        fd_.close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    Status write(std::string_view bytes) { return writeAll(fd_.get(), bytes, path_); }

    Status commit(const std::string& target) {
        if (fd_.close() != 0) return fail(systemError("close", path_, errno));
        KESTROVA_TRY(renameNoReplace(path_, target));
        path_.clear();
        return {};
    }

private:
    PartialFile(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    FileDescriptor fd_;
};

}  // namespace

Result<std::string> downloadRemoteFile(Context& ctx, const std::string& folder, const std::string& source) {
    if (trimSpace(folder).empty()) return fail("temp dir is required for remote inputs");
    KESTROVA_TRY(ValidateSafeText(source, "远程输入"));
    std::optional<PartialFile> file;
    const auto opened = [&]() -> Status {
        if (file) return {};
        KESTROVA_TRY_ASSIGN(created, PartialFile::create(folder));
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
