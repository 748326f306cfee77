#include "support/md5.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

// Only the declarations of libcrypto are used at build time: the library is opened at run time.
#include <openssl/evp.h>

#include "support/dynamic_library.hpp"
#include "support/fs.hpp"
#include "support/syserror.hpp"

namespace kestrova {

namespace {

// The entry points of libcrypto the digest calls.
struct CryptoLibrary {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
};

// The versioned names only: an unversioned libcrypto may be a different ABI (and macOS refuses
// to load its own). Homebrew's prefixes are not on the default search path of macOS on arm64.
Result<DynamicLibrary> openCryptoLibrary() {
#ifdef __APPLE__
    return DynamicLibrary::open("libcrypto", {"libcrypto.3.dylib", "/opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib",
                                              "/usr/local/opt/openssl@3/lib/libcrypto.3.dylib"});
#else
    return DynamicLibrary::open("libcrypto", {"libcrypto.so.3", "libcrypto.so.1.1"});
#endif
}

Result<CryptoLibrary> loadCryptoLibrary() {
    KESTROVA_TRY_ASSIGN(library, openCryptoLibrary());
    CryptoLibrary crypto;
    library.lookUp(crypto.ctxNew, "EVP_MD_CTX_new");
    library.lookUp(crypto.ctxFree, "EVP_MD_CTX_free");
    library.lookUp(crypto.md5, "EVP_md5");
    library.lookUp(crypto.digestInit, "EVP_DigestInit_ex");
    library.lookUp(crypto.digestUpdate, "EVP_DigestUpdate");
    library.lookUp(crypto.digestFinal, "EVP_DigestFinal_ex");
    KESTROVA_TRY(library.complete());
    return crypto;
}

// libcrypto costs every start of the program more than its own start-up when linked, so it is
// opened with the first digest. The table is built once per process (thread-safe static
// initialisation) and only read afterwards; the library is never closed.
const Result<CryptoLibrary>& cryptoLibrary() {
    static const Result<CryptoLibrary> library = loadCryptoLibrary();
    return library;
}

// Large blocks keep the number of reads small; one block is all the memory a digest holds.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

std::string hexDigits(const unsigned char* bytes, unsigned int count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t{count} * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

// Feeds the rest of `fd` into `ctx` block by block.
Status digestContent(const CryptoLibrary& crypto, EVP_MD_CTX* ctx, int fd, const std::string& path,
                     const std::stop_token& stop) {
    std::vector<unsigned char> block(kBlockSize);
    for (;;) {
        if (stop.stop_requested()) return fail("read " + path + ": digest stopped");
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(systemError("read", path, errno));
        }
        if (crypto.digestUpdate(ctx, block.data(), static_cast<std::size_t>(n)) != 1) {
            return fail("md5 " + path + ": EVP_DigestUpdate failed");
        }
    }
}

}  // namespace

Result<std::string> fileMD5(const std::string& path, const std::stop_token& stop) {
    const Result<CryptoLibrary>& crypto = cryptoLibrary();
    KESTROVA_TRY(crypto);
    KESTROVA_TRY_ASSIGN(file, openRegularFile(path));
    const int fd = file.fd.get();
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    const std::unique_ptr<EVP_MD_CTX, decltype(crypto->ctxFree)> ctx(crypto->ctxNew(), crypto->ctxFree);
    if (ctx == nullptr || crypto->digestInit(ctx.get(), crypto->md5(), nullptr) != 1) {
        return fail("md5 " + path + ": EVP_DigestInit_ex failed");
    }
    KESTROVA_TRY(digestContent(*crypto, ctx.get(), fd, path, stop));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto->digestFinal(ctx.get(), digest, &length) != 1)
        return fail("md5 " + path + ": EVP_DigestFinal_ex failed");
    return hexDigits(digest, length);
}

}  // namespace kestrova
