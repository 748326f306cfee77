// macOS 11 and later. The digest is CommonCrypto's, part of libSystem (a stock Mac has no
// libcrypto for programs to load); libcurl is the system's own, opened on first use.
#include <CommonCrypto/CommonDigest.h>
#include <fcntl.h>
#include <libproc.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "support/platform/platform.hpp"
#include "support/syserror.hpp"

// CC_MD5 is deprecated as a cryptographic hash; here it is the content checksum the result
// documents carry.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace kestrova::platform {

namespace {

std::int64_t nanos(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::string_view osName() { return "darwin"; }

std::optional<std::uint64_t> ownProcessStart(int pid) {
    struct proc_bsdinfo info{};
    if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info)) {
        return std::nullopt;
    }
    if (info.pbi_uid != ::geteuid()) return std::nullopt;
    return static_cast<std::uint64_t>(info.pbi_start_tvsec) * 1'000'000 + info.pbi_start_tvusec;
}

Result<std::string> executablePath() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string raw(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return fail("executable path unavailable");
    raw.resize(std::strlen(raw.c_str()));
    char resolved[PATH_MAX];
    if (::realpath(raw.c_str(), resolved) == nullptr) return fail(systemError("realpath", raw, errno));
    return std::string(resolved);
}

int setParentDeathSignal(int) { return 0; }

void closeOnExecFrom(int lowest, int limit) {
    for (int fd = lowest; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int makeCloseOnExecPipe(int fds[2]) {
    if (::pipe(fds) != 0) return errno;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

int renameNoReplace(const char* from, const char* to) { return ::renamex_np(from, to, RENAME_EXCL) == 0 ? 0 : errno; }

std::int64_t modificationTimeNanos(const struct stat& status) { return nanos(status.st_mtimespec); }
std::int64_t changeTimeNanos(const struct stat& status) { return nanos(status.st_ctimespec); }

std::span<const char* const> curlLibraryNames() {
    static constexpr const char* kNames[] = {"/usr/lib/libcurl.4.dylib"};
    return kNames;
}

// The system's libcurl takes the certificates of the system's store.
std::span<const char* const> caBundleFiles() { return {}; }
std::span<const char* const> caBundleFolders() { return {}; }

Result<Md5> Md5::start() {
    auto context = std::make_unique<CC_MD5_CTX>();
    if (CC_MD5_Init(context.get()) != 1) return fail("md5: CC_MD5_Init failed");
    return Md5(context.release());
}

Md5::Md5(Md5&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Md5::~Md5() { delete static_cast<CC_MD5_CTX*>(state_); }

// CC_MD5_Update takes at most 4 GiB at once.
Status Md5::update(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const auto part = static_cast<CC_LONG>(std::min<std::size_t>(count, 1U << 30));
        if (CC_MD5_Update(static_cast<CC_MD5_CTX*>(state_), bytes, part) != 1) return fail("md5: CC_MD5_Update failed");
        bytes += part;
        count -= part;
    }
    return {};
}

Result<std::array<unsigned char, Md5::kSize>> Md5::finish() {
    std::array<unsigned char, kSize> digest{};
    if (CC_MD5_Final(digest.data(), static_cast<CC_MD5_CTX*>(state_)) != 1) return fail("md5: CC_MD5_Final failed");
    return digest;
}

}  // namespace kestrova::platform
