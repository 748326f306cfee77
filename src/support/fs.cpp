#include "support/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/context.hpp"
#include "support/interrupt.hpp"
#include "support/platform/platform.hpp"
#include "support/syserror.hpp"

namespace kestrova {

namespace {

// Writes `bytes` to an open descriptor and closes it; a failed close loses data, so it counts.
Status writeAndClose(FileDescriptor& fd, std::string_view bytes, const std::string& path) {
    if (auto s = writeAll(fd.get(), bytes, path); !s) return s;
    if (fd.close() != 0) return fail(systemError("close", path, errno));
    return {};
}

// The folder part of `path` as written, up to its last "/" ("" for a bare name). It is not
// cleaned: "a/link/../f" must stay beside "f" wherever the link leads.
std::string folderPrefix(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Creates "<folder of path>/.tmp-<random decimal number>" exclusively with mode 0600 and
// returns its descriptor (or -1 with errno set); a name that is taken is retried with another.
int createTempBeside(const std::string& path, std::string& tempPath) {
    constexpr int kAttempts = 10000;
    std::mt19937 numbers(static_cast<std::mt19937::result_type>(randomSeed()));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tempPath = folderPrefix(path) + ".tmp-" + std::to_string(numbers());
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is still EEXIST
}

std::vector<char> templateBuffer(const std::string& pattern) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return buffer;
}

Status removeContents(int dirFd, const std::string& path);

// Removes the entry `name` of the folder `dirFd` (AT_FDCWD: the current folder), called `path`
// in errors. A symbolic link is removed itself, never followed.
Status removeEntry(int dirFd, const std::string& name, const std::string& path) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    const int unlinkCode = errno;  // EISDIR on Linux, EPERM on macOS for a folder
    if (unlinkCode != EISDIR && unlinkCode != EPERM) return fail(systemError("unlinkat", path, unlinkCode));
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno == ENOTDIR ? systemError("unlinkat", path, unlinkCode) : systemError("open", path, errno));
    }
    if (auto s = removeContents(fd, path); !s) return s;
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return fail(systemError("unlinkat", path, errno));
    }
    return {};
}

// Removes everything inside the open folder `dirFd` (called `path`) and closes it.
Status removeContents(int dirFd, const std::string& path) {
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        const int code = errno;
        ::close(dirFd);
        return fail(systemError("open", path, code));
    }
    Status result;
    while (result) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) result = fail(systemError("readdirent", path, errno));
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") result = removeEntry(dirFd, name, path + "/" + name);
    }
    ::closedir(dir);
    return result;
}

// The new content is in place by now: the error must not suggest the old file was kept.
Error notSynced(const std::string& path, const Error& cause) {
    return Error::wrapping(path + " is in place but could not be synced: " + cause.message(), cause);
}

// Writes a temporary file beside `path` and renames it over the target. No signal can end the
// process while the temporary file exists, so none is left behind holding the content.
Status replaceThroughTemp(const std::string& path, std::string_view bytes, mode_t mode, bool sync) {
    const TerminationDeferral deferred;
    std::string tempPath;
    FileDescriptor fd(createTempBeside(path, tempPath));
    if (fd.get() < 0) return fail(systemError("open", tempPath, errno));

    Status result = writeAll(fd.get(), bytes, tempPath);
    if (result && sync && ::fsync(fd.get()) != 0) result = fail(systemError("sync", tempPath, errno));
    if (result && ::fchmod(fd.get(), mode) != 0) result = fail(systemError("chmod", tempPath, errno));
    if (result && fd.close() != 0) result = fail(systemError("close", tempPath, errno));
    if (result && ::rename(tempPath.c_str(), path.c_str()) != 0) {
        result = fail(systemError("rename", tempPath + " " + path, errno));
    }
    if (!result) {
        fd.close();
        ::unlink(tempPath.c_str());
    }
    return result;
}

// The rename of a replaced file is durable only once its folder's entry is on disk.
Status syncFolderOf(const std::string& path) {
    const std::string prefix = folderPrefix(path);
    const std::string folder = prefix.empty() ? "." : prefix;
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(notSynced(path, systemError("open", folder, errno)));
    if (::fsync(dir.get()) != 0) return fail(notSynced(path, systemError("sync", folder, errno)));
    return {};
}

Error notRegular(const std::string& path) { return Error("read " + path + ": not a regular file"); }

Error fileTooLarge(const std::string& path, std::size_t maxBytes) {
    return Error("read " + path + ": file too large (more than " + std::to_string(maxBytes) + " bytes)",
                 std::make_shared<SystemErrorDetail>(EFBIG));
}

// Reads `fd` (called `path` in errors) to its end; more than `maxBytes` bytes is an error.
Result<std::string> readAll(int fd, const std::string& path, std::size_t maxBytes) {
    std::string content;
    char buffer[65536];
    for (;;) {
        // With the cap reached, one more byte tells a file of exactly that size from a larger one.
        const std::size_t room = maxBytes - content.size();
        const ssize_t n = ::read(fd, buffer, room == 0 ? 1 : std::min(room, sizeof buffer));
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(systemError("read", path, errno));
        }
        if (room == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return fail(fileTooLarge(path, maxBytes));
}

}  // namespace

std::uint64_t randomSeed() {
    try {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) | device();
    } catch (const std::exception&) {
        // No entropy source: the clock and the process id still tell concurrent writers apart.
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<std::uint64_t>(::getpid());
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(systemError("write", path, errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool isNotFound(const Error& error) { return systemErrorCode(error) == ENOENT; }
bool isTooLarge(const Error& error) { return systemErrorCode(error) == EFBIG; }
bool isAlreadyExists(const Error& error) { return systemErrorCode(error) == EEXIST; }

Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, bool sync) {
    if (auto replaced = replaceThroughTemp(path, bytes, mode, sync); !replaced) return replaced;
    return sync ? syncFolderOf(path) : Status{};
}

Result<RegularFile> openRegularFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return fail(systemError("open", path, errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(systemError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(notRegular(path));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(systemError("fcntl", path, errno));
    }
    return RegularFile{std::move(fd), static_cast<std::uintmax_t>(st.st_size)};
}

Status refuseSpecialFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(notRegular(path));
    return {};
}

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
    KESTROVA_TRY_ASSIGN(opened, openRegularFile(path));
    // The size is checked before reading, and the read stops at the cap if the file grows.
    if (opened.size > maxBytes) return fail(fileTooLarge(path, maxBytes));
    return readAll(opened.fd.get(), path, maxBytes);
}

Status createExclusive(const std::string& path, std::string_view bytes, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return fail(systemError("open", path, errno));
    if (auto s = writeAndClose(fd, bytes, path); !s) {
        ::unlink(path.c_str());  // ours, and incomplete
        return s;
    }
    return {};
}

Status appendFile(const std::string& path, std::string_view bytes, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
    if (fd.get() < 0) return fail(systemError("open", path, errno));
    return writeAndClose(fd, bytes, path);
}

Status makeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) return fail(systemError("mkdir", path, ENOENT));
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0) {
            const int code = errno;
            struct stat st;
            if (code != EEXIST) return fail(systemError("mkdir", prefix, code));
            if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return fail(systemError("mkdir", prefix, ENOTDIR));
            }
        }
        if (end == std::string::npos) return {};
    }
}

Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix) {
    const std::string pattern(prefix);
    if (pattern.find('/') != std::string::npos) {
        return fail("mkdirtemp " + pattern + ": pattern contains path separator");
    }
    std::string base = parent;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::vector<char> buffer = templateBuffer(base + "/" + pattern + "XXXXXX");
    if (::mkdtemp(buffer.data()) == nullptr) return fail(systemError("mkdir", buffer.data(), errno));
    return std::string(buffer.data());
}

Status removeAll(const std::string& path) {
    if (path.empty()) return {};
    return removeEntry(AT_FDCWD, path, path);
}

std::string ownedNamePrefix(std::string_view prefix) { return std::string(prefix) + std::to_string(::getpid()) + "-"; }

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) return fail(systemError("open", path, errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        if (errno != EINTR) return fail(systemError("flock", path, errno));
    }
    return std::optional<FileLock>(FileLock(std::move(fd)));
}

Result<std::optional<FileLock>> FileLock::acquire(const std::string& path, Clock& clock, std::chrono::nanoseconds wait,
                                                  std::chrono::nanoseconds retry, mode_t mode, const StopToken& stop) {
    const TimePoint deadline = clock.now() + wait;
    while (true) {
        KESTROVA_TRY_ASSIGN(lock, tryAcquire(path, mode));
        // A stop ends the wait as well: the caller reports it rather than waiting it out.
        if (lock || clock.now() >= deadline || !sleepUnlessStopped(clock, retry, stop)) return lock;
    }
}

void holdOwnerLock(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

namespace {

constexpr std::string_view kChildRecord = "/.children";

// Kills the children recorded in `ownedFolder` that still run: the same process of this user,
// started when the record says.
void endRecordedChildren(const std::string& ownedFolder) {
    auto record = readRegularFile(ownedFolder + std::string(kChildRecord), 1 << 16);
    if (!record) return;
    std::istringstream lines(*record);
    long long pid = 0;
    std::uint64_t started = 0;
    while (lines >> pid >> started) {
        if (pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
            platform::ownProcessStart(static_cast<int>(pid)) == started) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
}

}  // namespace

void recordChild(const std::string& ownedFolder, pid_t pid) {
    const auto started = platform::ownProcessStart(pid);
    if (!started) return;
    // The record only helps a later sweep: failing to write it changes nothing about the call.
    static_cast<void>(appendFile(ownedFolder + std::string(kChildRecord),
                                 std::to_string(pid) + " " + std::to_string(*started) + "\n"));
}

void removeLeftoversOfDeadOwners(const std::string& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = name.substr(prefix.size());
        pid_t owner = 0;
        const auto [end, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), owner);
        if (parsed != std::errc() || owner <= 0 || end == rest.data() + rest.size() || *end != '-') continue;
        // Only a process that is certainly gone: one of another user still counts as alive.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        leftovers.push_back(folder + "/" + std::string(name));
    }
    ::closedir(dir);
    for (const std::string& path : leftovers) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        // The lock tells a dead owner from a live one whose id this process cannot see (another
        // PID namespace sharing the folder).
        const FileDescriptor held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (S_ISDIR(st.st_mode)) endRecordedChildren(path);
        (void)removeAll(path);
    }
}

Result<TempDir> TempDir::create(const std::string& parent, std::string_view prefix) {
    KESTROVA_TRY_ASSIGN(path, makeTempDir(parent, ownedNamePrefix(prefix)));
    FileDescriptor owner(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (owner.valid()) holdOwnerLock(owner.get());
    return TempDir(std::move(path), std::move(owner));
}

TempDir::~TempDir() {
    if (!path_.empty()) (void)removeAll(path_);
}

}  // namespace kestrova
