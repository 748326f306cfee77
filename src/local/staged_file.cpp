#include "local/staged_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "support/format.hpp"
#include "support/path.hpp"
#include "support/platform/platform.hpp"
#include "support/syserror.hpp"

namespace kestrova::local {

namespace {

// Names tried before giving up on a folder where every one is taken.
constexpr int kNameAttempts = 100;

// Moves `from` to `to` only if nothing is at `to` (isAlreadyExists then). Where the file system
// cannot rename that way, a hard link followed by removing the old name does the same.
Status renameNoReplace(const std::string& from, const std::string& to) {
    const int failed = platform::renameNoReplace(from.c_str(), to.c_str());
    if (failed == 0) return {};
    if (failed != EINVAL && failed != ENOSYS && failed != ENOTSUP) return fail(systemError("open", to, failed));
    if (::link(from.c_str(), to.c_str()) != 0) return fail(systemError("open", to, errno));
    ::unlink(from.c_str());
    return {};
}

}  // namespace

Result<StagedFile> StagedFile::create(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                      std::int64_t stamp) {
    removeLeftoversOfDeadOwners(folder, prefix);
    const std::string owned = ownedNamePrefix(prefix);
    for (int attempt = 1;; ++attempt, ++stamp) {
        std::string path = joinPath(folder, textf("%s%d%s", owned, stamp, suffix));
        FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.valid()) {
            holdOwnerLock(fd.get());
            return StagedFile(std::move(path), std::move(fd));
        }
        if (errno != EEXIST || attempt == kNameAttempts) return fail(systemError("open", path, errno));
    }
}

StagedFile::~StagedFile() {
    fd_.close();
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::write(std::string_view bytes) { return writeAll(fd_.get(), bytes, path_); }

Status StagedFile::commit(const std::string& target, bool replace) {
    // A failed close can lose what was written.
    if (fd_.valid() && fd_.close() != 0) return fail(systemError("close", path_, errno));
    if (replace) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return fail(systemError("rename", target, errno));
    } else {
        KESTROVA_TRY(renameNoReplace(path_, target));
    }
    path_.clear();
    return {};
}

}  // namespace kestrova::local
