#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/error.hpp"

namespace kestrova {

// Replaces `path` with `bytes` atomically: a temporary file ".tmp-<random decimal number>" in
// the same folder created exclusively with mode 0600, written, flushed to stable storage when `sync` is set, closed,
// chmod'ed to `mode` and renamed over the target. The temporary name is removed on every
// failure path, so a failed write leaves the old file and nothing else. SIGINT, SIGTERM, SIGHUP
// and SIGQUIT are held back while the temporary file exists and delivered once it is gone.
Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600, bool sync = false);

// Reads a whole file. The error message is the platform's ("open PATH: no such file or
// directory"); `isNotFound` tells the missing-file case apart.
Result<std::string> readFile(const std::string& path);
bool isNotFound(const Error& error);

// A regular file open for reading: its descriptor (close-on-exec, the caller's to close) and its
// size when it was opened.
struct RegularFile {
    int fd = -1;
    std::uintmax_t size = 0;
};

// Opens `path` (links followed) when it is a regular file, for files named from outside: a FIFO,
// device or folder fails at once with "read PATH: not a regular file" (opening never waits for a
// writer); other errors are the platform's ("open PATH: no such file or directory").
Result<RegularFile> openRegularFile(const std::string& path);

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

// A temporary folder removed with everything in it when the guard goes out of scope.
class TempDir {
public:
    static Result<TempDir> create(const std::string& parent, std::string_view prefix);
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace kestrova
