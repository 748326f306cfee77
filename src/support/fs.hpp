#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kestrova {

class Clock;

// The owner of an open file descriptor: closed once, when the owner goes, unless it was closed
// earlier to see the close error or handed over. Movable, never copied.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now; the result of close(2) (0 when there was nothing to close).
    int close();

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, resuming after interrupted and partial writes; a failure reads
// "write PATH: reason".
Status writeAll(int fd, std::string_view bytes, const std::string& path);

// A seed for names that concurrent processes must not share: from the system's entropy, or
// where there is none (a root without /dev/urandom) from the clock and the process id.
std::uint64_t randomSeed();

// Replaces `path` with `bytes` atomically: a temporary file ".tmp-<random decimal number>" in
// the same folder created exclusively with mode 0600, written, flushed to stable storage when `sync` is set, closed,
// chmod'ed to `mode` and renamed over the target. The temporary name is removed on every
// failure path, so a failed write leaves the old file and nothing else. SIGINT, SIGTERM, SIGHUP
// and SIGQUIT cannot end the process (on any thread) while the temporary file exists: one that
// comes meanwhile is delivered once it is gone.
Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600, bool sync = false);

// The error was the platform's "no such file or directory".
bool isNotFound(const Error& error);
// The file was larger than the reader's cap (readRegularFile).
bool isTooLarge(const Error& error);

// A regular file open for reading: its descriptor (close-on-exec) and its size when it was opened.
struct RegularFile {
    FileDescriptor fd;
    std::uintmax_t size = 0;
};

// Opens `path` (links followed) when it is a regular file, for files named from outside: a FIFO,
// device or folder fails at once with "read PATH: not a regular file" (opening never waits for a
// writer); other errors are the platform's ("open PATH: no such file or directory").
Result<RegularFile> openRegularFile(const std::string& path);

// Fails with openRegularFile's "read PATH: not a regular file" when a FIFO, a device or a socket
// (links followed) is at `path`, without opening it: a reader could wait for ever in its open or
// read without end. Anything else passes, for the reader to report (a folder, a missing path).
Status refuseSpecialFile(const std::string& path);

// Reads a whole regular file, opened as openRegularFile opens it, of at most `maxBytes` bytes:
// a larger file fails with "read PATH: file too large (more than N bytes)".
Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// Creates `path` only if it does not exist yet (O_CREAT|O_EXCL), writes `bytes`, closes it.
// Fails with isAlreadyExists() true when the file is there already.
Status createExclusive(const std::string& path, std::string_view bytes, mode_t mode = 0600);
bool isAlreadyExists(const Error& error);

// Appends to a file, creating it with `mode` when missing.
Status appendFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// mkdir -p with `mode` for the folders it creates.
Status makeDirs(const std::string& path, mode_t mode = 0755);

// A new private folder "<parent>/<prefix>XXXXXX" (callers pass Environment::tempDir());
// removed by the caller.
Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix);

// Recursive removal that never follows symbolic links; a missing path is no error.
Status removeAll(const std::string& path);

// An exclusive lock on a lock file, held with flock until the object goes: the kernel releases it
// when its holder dies, however it dies, so the file's presence alone means nothing and it is
// never removed (removing it could hand a held lock to a second process through a new file).
class FileLock {
public:
    // One attempt, without waiting: nullopt when another holder has the lock. The file is created
    // with `mode` when missing; failing to open it is an error. It is opened for reading only, so
    // that a lock file shared by several users (mode 0644) can be locked by all of them.
    static Result<std::optional<FileLock>> tryAcquire(const std::string& path, mode_t mode = 0600);
    // Attempts every `retry` on `clock` until `wait` has passed or `stop` is requested: nullopt
    // when it stayed held.
    static Result<std::optional<FileLock>> acquire(const std::string& path, Clock& clock, std::chrono::nanoseconds wait,
                                                   std::chrono::nanoseconds retry, mode_t mode = 0600,
                                                   const StopToken& stop = {});

private:
    explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// Entries that a process killed before its clean-up would leave behind are named
// "<prefix><owner pid>-..." and carry an owner lock (flock) held as long as the owner keeps the
// entry open, which ends with the process however it ends.
std::string ownedNamePrefix(std::string_view prefix);
void holdOwnerLock(int fd);

// The children that the owner of such a folder starts are recorded in it, so that the sweep of a
// dead owner's folder can end those that outlived it: where the system has no parent-death signal
// (macOS), a call killed outright would leave its ffmpeg running on. A record names the process and
// when it started, so that a later process that got the same id is never taken for it.
void recordChild(const std::string& ownedFolder, pid_t pid);

// Removes the folders and files in `folder` named "<prefix><pid>-..." that belong to this user,
// whose process `pid` no longer exists and whose owner lock is free: the leftovers of killed
// owners, whose recorded children that still run are killed first. Anything else, and every error,
// is left alone.
void removeLeftoversOfDeadOwners(const std::string& folder, std::string_view prefix);

// A temporary folder "<parent>/<prefix><pid>-XXXXXX", owned as removeLeftoversOfDeadOwners
// expects, removed with everything in it when the guard goes out of scope.
class TempDir {
public:
    static Result<TempDir> create(const std::string& parent, std::string_view prefix);
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})), owner_(std::move(other.owner_)) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    TempDir(std::string path, FileDescriptor owner) : path_(std::move(path)), owner_(std::move(owner)) {}
    std::string path_;
    FileDescriptor owner_;  // holds the owner lock
};

}  // namespace kestrova
