#include "support/md5.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/fs.hpp"
#include "support/platform/platform.hpp"
#include "support/syserror.hpp"

namespace kestrova {

namespace {

// Large blocks keep the number of reads small; one block is all the memory a digest holds.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

std::string hexDigits(const std::array<unsigned char, platform::Md5::kSize>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

// Feeds the rest of `fd` into `digest` block by block.
Status digestContent(platform::Md5& digest, int fd, const std::string& path, const std::stop_token& stop) {
    std::vector<unsigned char> block(kBlockSize);
    for (;;) {
        if (stop.stop_requested()) return fail("read " + path + ": digest stopped");
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(systemError("read", path, errno));
        }
        KESTROVA_TRY(digest.update(block.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace

Result<std::string> fileMD5(const std::string& path, const std::stop_token& stop) {
    KESTROVA_TRY_ASSIGN(digest, platform::Md5::start());
    KESTROVA_TRY_ASSIGN(file, openRegularFile(path));
    const int fd = file.fd.get();
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    KESTROVA_TRY(digestContent(digest, fd, path, stop));
    KESTROVA_TRY_ASSIGN(bytes, digest.finish());
    return hexDigits(bytes);
}

}  // namespace kestrova
