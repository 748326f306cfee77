#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support/error.hpp"

// What differs by operating system, behind one interface: one file per system implements it
// (platform/linux.cpp, platform/darwin.cpp) and the build compiles the one of its target, so no
// other file of the program asks which system it runs on.
namespace kestrova::platform {

// The system's name where the program prints it: "darwin", "linux".
std::string_view osName();

// The absolute path of the running executable, links resolved.
Result<std::string> executablePath();

// --- Between fork and exec: async-signal-safe, reporting an errno value (0 for success). ---

// Has the calling child receive `signal` when its parent ends. Where the system has no such
// signal (macOS) nothing happens: children then outlive a parent killed outright.
int setParentDeathSignal(int signal);

// Marks every descriptor from `lowest` up close-on-exec: one system call where the kernel has
// one, else one call per descriptor below `limit`.
void closeOnExecFrom(int lowest, int limit);

// --- Ordinary calls. ---

// When the process `pid` of this user started, in the system's own units: what tells it apart from
// a later process that got the same id. nullopt when there is no such process of this user.
std::optional<std::uint64_t> ownProcessStart(int pid);

// A pipe whose two ends are close-on-exec: 0, or the errno of the failure.
int makeCloseOnExecPipe(int fds[2]);

// Renames `from` to `to` only if nothing is at `to`: 0, or the errno of the failure. ENOSYS,
// EINVAL and ENOTSUP say that the kernel or the file system cannot rename that way.
int renameNoReplace(const char* from, const char* to);

// A file's modification and status-change times, in nanoseconds since the Unix epoch.
std::int64_t modificationTimeNanos(const struct stat& status);
std::int64_t changeTimeNanos(const struct stat& status);

// The file names under which the system's libcurl can be opened at run time, in order.
std::span<const char* const> curlLibraryNames();

// The certificate bundles and folders to try for TLS when the environment names none: the
// standard places of the distributions. Empty where the system's libcurl knows its own store.
std::span<const char* const> caBundleFiles();
std::span<const char* const> caBundleFolders();

// An MD5 digest (RFC 1321) computed with the system's digest library: CommonCrypto on macOS,
// libcrypto elsewhere. `start` fails when no digest library can be had.
class Md5 {
public:
    static constexpr std::size_t kSize = 16;
    static Result<Md5> start();
    Md5(Md5&& other) noexcept;
    Md5& operator=(Md5&&) = delete;
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    ~Md5();

    Status update(const unsigned char* bytes, std::size_t count);
    Result<std::array<unsigned char, kSize>> finish();

private:
    explicit Md5(void* state) : state_(state) {}
    void* state_;  // the back end's context
};

}  // namespace kestrova::platform
