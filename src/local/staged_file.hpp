#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"
#include "support/fs.hpp"

namespace kestrova::local {

// A file on its way to its final name (a download, the output of a run): created exclusively
// under a private name in the folder of its target, "<prefix><owner pid>-<number><suffix>", and
// removed unless it is committed. Its owner lock and its name let a later StagedFile of the same
// prefix in that folder remove it when this process is killed before it can.
class StagedFile {
public:
    // The first free number from `stamp` on (the call's clock in nanoseconds) names the file.
    static Result<StagedFile> create(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                     std::int64_t stamp);
    StagedFile(StagedFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::string& path() const { return path_; }
    Status write(std::string_view bytes);

    // Gives the file the name `target`: never over another file (isAlreadyExists then, and the
    // file stays staged), or over one that is there when `replace` is set.
    Status commit(const std::string& target, bool replace = false);

private:
    StagedFile(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    FileDescriptor fd_;  // holds the owner lock
};

}  // namespace kestrova::local
