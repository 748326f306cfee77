#include "cloud/upload_cache.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/path.hpp"

namespace kestrova::cloud {

namespace {

// Integers are read exactly: modification times in nanoseconds lie beyond the integers a double
// holds. Absent and null members leave the field.
bool readInteger(const RecordDecoder& fields, std::string_view key, std::int64_t& field) {
    const Value* member = fields.member(key);
    if (member == nullptr) return true;
    if (member->type() != Value::value_t::number_integer) return false;
    field = *member->get_ptr<const std::int64_t*>();
    return true;
}

bool decodeEntry(const Value& object, UploadCacheEntry& entry) {
    if (!object.is_object() && !object.is_null()) return false;
    const RecordDecoder fields(object, "uploadCacheEntry");
    return fields.read("file_id", entry.FileID) && fields.read("uploaded_at", entry.UploadedAt) &&
           fields.read("expires_at", entry.ExpiresAt) && readInteger(fields, "size", entry.Size) &&
           readInteger(fields, "mtime_unix_nano", entry.MTimeUnixNano);
}

// The record in the file, or nothing when the file is damaged.
std::optional<UploadCache> decodeUploadCache(std::string_view text) {
    auto parsed = parseJson(text, JsonNumbers::RecordIntegers);
    if (!parsed || !checkRecordValue(*parsed, "cloud.uploadCache")) return std::nullopt;
    const RecordDecoder fields(*parsed, "uploadCache");
    UploadCache cache;
    cache.Version = 0;
    if (!readInteger(fields, "version", cache.Version)) return std::nullopt;
    const Value* entries = fields.member("entries");
    if (entries == nullptr) return cache;
    if (!entries->is_object()) return std::nullopt;
    for (const auto& [path, object] : entries->items()) {
        if (!decodeEntry(object, cache.Entries[path])) return std::nullopt;
    }
    return cache;
}

// Members in the order of the record's fields.
OrderedValue encodeUploadCache(const UploadCache& cache) {
    OrderedValue entries = OrderedValue::object();
    // The paths are unique and sorted already: appended as they come, since an ordered object
    // looks every new member up first, which costs the square of the entries.
    auto& members = entries.get_ref<OrderedValue::object_t&>();
    members.reserve(cache.Entries.size());
    for (const auto& [path, entry] : cache.Entries) {
        members.Container::emplace_back(path, OrderedValue{{"file_id", entry.FileID},
                                                           {"uploaded_at", entry.UploadedAt},
                                                           {"expires_at", entry.ExpiresAt},
                                                           {"size", entry.Size},
                                                           {"mtime_unix_nano", entry.MTimeUnixNano}});
    }
    return OrderedValue{{"version", cache.Version == 0 ? kUploadCacheVersion : cache.Version},
                        {"entries", std::move(entries)}};
}

// The entry for the identity's path when it still serves that file version.
const UploadCacheEntry* usableEntry(const UploadCache& cache, const FileIdentity& identity, TimePoint now) {
    const auto found = cache.Entries.find(identity.AbsPath);
    if (found == cache.Entries.end() || !found->second.matches(identity, now)) return nullptr;
    return &found->second;
}

// The encoded cache, with its oldest entries (by upload time) dropped until it fits within the
// size the reader accepts, so that the file written can always be read back. The entry of
// `kept` goes last of all. Once over the cap it is cut to seven eighths of it, so that the next
// thousands of stores write at once.
Result<std::string> encodeWithinCap(UploadCache& cache, const std::string& kept) {
    for (;;) {
        KESTROVA_TRY_ASSIGN(bytes, writeJson(encodeUploadCache(cache), kFileJson));
        if (bytes.size() <= config::kMaxFileBytes || cache.Entries.size() <= 1) return bytes;
        std::vector<std::pair<std::string, std::string>> byAge;  // upload time, path
        for (const auto& [path, entry] : cache.Entries) {
            if (path != kept) byAge.emplace_back(entry.UploadedAt, path);
        }
        std::ranges::sort(byAge);
        // As many of the oldest as the excess takes at the average entry size, at least one.
        const std::size_t average = bytes.size() / cache.Entries.size() + 1;
        const std::size_t target = config::kMaxFileBytes - config::kMaxFileBytes / 8;
        const std::size_t excess = bytes.size() - target;
        const std::size_t drop = std::min(byAge.size(), excess / average + 1);
        if (drop == 0) return bytes;
        for (std::size_t i = 0; i < drop; ++i) cache.Entries.erase(byAge[i].second);
    }
}

// The cache's lock, or nothing when another process held it through the whole wait.
Result<std::optional<FileLock>> lockUploadCache(Clock& clock, const std::string& home) {
    KESTROVA_TRY(config::EnsureConfigDir(home));
    return FileLock::acquire(uploadCacheLockFile(home), clock, kUploadLockTimeout, kUploadLockRetry);
}

}  // namespace

bool UploadCacheEntry::matches(const FileIdentity& identity, TimePoint now) const {
    if (FileID.empty() || Size != identity.Size || MTimeUnixNano != identity.MTimeUnixNano) return false;
    auto expires = parseRFC3339(ExpiresAt);
    return expires && now < *expires;
}

Result<std::optional<std::string>> lookupUploadCache(Clock& clock, const std::string& home,
                                                     const FileIdentity& identity, TimePoint now) {
    KESTROVA_TRY_ASSIGN(lock, lockUploadCache(clock, home));
    if (!lock) return std::optional<std::string>();
    KESTROVA_TRY_ASSIGN(cache, readUploadCache(home));
    const UploadCacheEntry* entry = usableEntry(cache, identity, now);
    return std::optional<std::string>(entry == nullptr ? std::string() : entry->FileID);
}

Result<std::string> storeUploadCache(Clock& clock, const std::string& home, const FileIdentity& identity,
                                     const std::string& fileID, TimePoint now) {
    KESTROVA_TRY_ASSIGN(lock, lockUploadCache(clock, home));
    if (!lock) return fileID;
    KESTROVA_TRY_ASSIGN(cache, readUploadCache(home));
    if (const UploadCacheEntry* stored = usableEntry(cache, identity, now)) return stored->FileID;
    cache.Entries[identity.AbsPath] = UploadCacheEntry{fileID, formatRFC3339(now), formatRFC3339(now + kUploadCacheTTL),
                                                       identity.Size, identity.MTimeUnixNano};
    pruneExpiredUploadCache(cache, now);
    KESTROVA_TRY(writeUploadCache(home, cache, identity.AbsPath));
    return fileID;
}

Result<UploadCache> readUploadCache(const std::string& home) {
    auto text = readRegularFile(config::UploadCacheFile(home), config::kMaxFileBytes);
    if (!text) {
        // A cache beyond the cap (left by an older version) is dropped like a damaged one, so
        // that it can never lock every later upload out.
        if (isNotFound(text.error()) || isTooLarge(text.error())) return UploadCache{};
        return fail(text.error());
    }
    std::optional<UploadCache> cache = decodeUploadCache(*text);
    if (!cache) return UploadCache{};  // damaged: the next store writes a new file
    if (cache->Version == 0) cache->Version = kUploadCacheVersion;
    return std::move(*cache);
}

Status writeUploadCache(const std::string& home, UploadCache& cache, const std::string& kept) {
    const std::string path = config::UploadCacheFile(home);
    KESTROVA_TRY(makeDirs(parentDir(path), 0755));
    KESTROVA_TRY_ASSIGN(bytes, encodeWithinCap(cache, kept));
    return writeFileAtomic(path, bytes, 0600, /*sync=*/true);
}

void pruneExpiredUploadCache(UploadCache& cache, TimePoint now) {
    std::erase_if(cache.Entries, [now](const auto& item) {
        auto expires = parseRFC3339(item.second.ExpiresAt);
        return !expires || !(*expires > now);
    });
}

std::string uploadCacheLockFile(const std::string& home) { return config::UploadCacheFile(home) + ".flock"; }

}  // namespace kestrova::cloud
