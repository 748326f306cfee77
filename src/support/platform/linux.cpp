// Linux, with glibc or musl. musl 1.2.3 declares neither renameat2 nor close_range, so both are
// reached through syscall(), which every libc has; a kernel without them answers ENOSYS.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "support/platform/platform.hpp"
#include "support/syserror.hpp"
#include "support/system_libraries.hpp"

namespace kestrova::platform {

namespace {

// Flags of the kernel's interface (linux/fs.h, linux/close_range.h), which not every libc's
// headers carry.
constexpr unsigned kRenameNoReplace = 1U << 0;
constexpr unsigned kCloseRangeCloseOnExec = 1U << 2;

std::int64_t nanos(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::string_view osName() { return "linux"; }

// The 22nd field of /proc/PID/stat, counted after the parenthesised command name, which may hold
// blanks and parentheses itself.
std::optional<std::uint64_t> ownProcessStart(int pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat status{};
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return std::nullopt;
    std::ifstream file(folder + "/stat");
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number < 22) continue;
        std::uint64_t start = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
        if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        return start;
    }
    return std::nullopt;
}

Result<std::string> executablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return fail(systemError("readlink", "/proc/self/exe", errno));
    return std::string(buffer, static_cast<std::size_t>(n));
}

int setParentDeathSignal(int signal) {
    return ::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(signal)) == 0 ? 0 : errno;
}

void closeOnExecFrom(int lowest, int limit) {
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, kCloseRangeCloseOnExec) == 0) return;
#endif
    for (int fd = lowest; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int makeCloseOnExecPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

int renameNoReplace(const char* from, const char* to) {
#if defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace) == 0 ? 0 : errno;
#else
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

std::int64_t modificationTimeNanos(const struct stat& status) { return nanos(status.st_mtim); }
std::int64_t changeTimeNanos(const struct stat& status) { return nanos(status.st_ctim); }

std::span<const char* const> curlLibraryNames() {
    static constexpr const char* kNames[] = {"libcurl.so.4"};
    return kNames;
}

// Debian and Ubuntu (also Arch and Gentoo), Fedora and RHEL, openSUSE, Alpine, and the older
// RHEL and CentOS file.
std::span<const char* const> caBundleFiles() {
    static constexpr const char* kFiles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem",
                                             "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"};
    return kFiles;
}

std::span<const char* const> caBundleFolders() {
    static constexpr const char* kFolders[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
    return kFolders;
}

// libcrypto's EVP interface; its context is the state.
Result<Md5> Md5::start() {
    KESTROVA_TRY_ASSIGN(crypto, cryptoApi());
    EVP_MD_CTX* context = crypto.ctxNew();
    if (context == nullptr || crypto.digestInit(context, crypto.md5(), nullptr) != 1) {
        if (context != nullptr) crypto.ctxFree(context);
        return fail("md5: EVP_DigestInit_ex failed");
    }
    return Md5(context);
}

Md5::Md5(Md5&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Md5::~Md5() {
    if (state_ != nullptr) cryptoApi()->ctxFree(static_cast<EVP_MD_CTX*>(state_));
}

Status Md5::update(const unsigned char* bytes, std::size_t count) {
    if (cryptoApi()->digestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes, count) != 1) {
        return fail("md5: EVP_DigestUpdate failed");
    }
    return {};
}

Result<std::array<unsigned char, Md5::kSize>> Md5::finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (cryptoApi()->digestFinal(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 || length != kSize) {
        return fail("md5: EVP_DigestFinal_ex failed");
    }
    std::array<unsigned char, kSize> result{};
    std::copy_n(digest.begin(), kSize, result.begin());
    return result;
}

}  // namespace kestrova::platform
