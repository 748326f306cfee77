#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/timefmt.hpp"

namespace kestrova::cloud {

// One version of one local file: an upload of it stays valid while all three hold.
struct FileIdentity {
    std::string AbsPath;  // absolute and cleaned, links not resolved
    std::int64_t Size = 0;
    std::int64_t MTimeUnixNano = 0;
};

inline constexpr std::int64_t kUploadCacheVersion = 1;
inline constexpr std::chrono::hours kUploadCacheTTL{720};
inline constexpr std::chrono::seconds kUploadLockTimeout{5};
inline constexpr std::chrono::milliseconds kUploadLockRetry{50};

struct UploadCacheEntry {
    std::string FileID;
    std::string UploadedAt;  // RFC 3339, UTC, whole seconds
    std::string ExpiresAt;   // UploadedAt + 30 days
    std::int64_t Size = 0;
    std::int64_t MTimeUnixNano = 0;

    // The entry holds an id for this very file version and has not expired at `now`.
    bool matches(const FileIdentity& identity, TimePoint now) const;
};

// ~/.kestrova/upload_cache.json: entries by absolute path.
struct UploadCache {
    std::int64_t Version = kUploadCacheVersion;
    std::map<std::string, UploadCacheEntry> Entries;
};

// The cache is read and written under its lock, waited for up to 5 seconds in 50 ms steps. When
// another process holds it longer, the call goes on without the cache, which only saves uploads.

// The file id an earlier upload of this file version left, "" when there is none, or nothing when
// the lock stayed held: the caller then leaves the cache alone for the rest of its call.
Result<std::optional<std::string>> lookupUploadCache(Clock& clock, const std::string& home,
                                                     const FileIdentity& identity, TimePoint now);
// Remembers `fileID` for the file version and returns it, or the id another process stored for
// the same version meanwhile (the first stored entry wins); keeps nothing when the lock stayed held.
Result<std::string> storeUploadCache(Clock& clock, const std::string& home, const FileIdentity& identity,
                                     const std::string& fileID, TimePoint now);

// A missing or empty file, one larger than the reader accepts, or one that does not decode, is an
// empty cache.
Result<UploadCache> readUploadCache(const std::string& home);
// Replaces the file atomically, flushed to stable storage, with mode 0600. A cache that would
// exceed the size the reader accepts loses its oldest entries first (the one for `kept` last).
Status writeUploadCache(const std::string& home, UploadCache& cache, const std::string& kept = "");
// Drops the entries that have expired at `now` or whose expiry does not read as a time.
void pruneExpiredUploadCache(UploadCache& cache, TimePoint now);

// The lock file beside the cache file, held with flock (FileLock): a holder that dies releases it,
// so a crash never locks the cache, and the file stays. Its name is not the ".lock" of older
// versions sharing ~/.kestrova: they take that file's presence for a held lock, so a lasting one
// would stop them for minutes at a time.
std::string uploadCacheLockFile(const std::string& home);

}  // namespace kestrova::cloud
