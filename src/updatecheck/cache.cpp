/*
 * Loads and saves the user's update-check entry as a small JSON file and judges whether it still
 * holds. Reading goes from a size-limited file read through the JSON parser into a field-by-field
 * decoder; writing builds an ordered record and hands it to an atomic write. The key names appear
 * in both the decoder and the encoder and must stay the same in the two.
 */
#include "updatecheck/cache.hpp"

#include "config/config.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/path.hpp"

namespace kestrova::updatecheck {

namespace {

// The entry is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxCacheBytes = 64 << 10;
// The zero time: `notified_at` is kept in the file but never set by this version.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// Fills `cache` as it goes, so after an error it may be half set; LoadCache then returns the error
// and drops it.
kestrova::Status decodeCache(const Value& document, Cache& cache) {
    KESTROVA_TRY(checkRecordValue(document, "updatecheck.Cache"));
    const RecordDecoder fields(document, "Cache");
    for (auto [key, field] : {std::pair{"current", &cache.Current}, std::pair{"latest", &cache.Latest},
                              std::pair{"status", &cache.Status}, std::pair{"error", &cache.Error}}) {
        KESTROVA_TRY(fields.read(key, *field));
    }
    KESTROVA_TRY(fields.read("has_update", cache.HasUpdate));
    // Optional, so that an absent time can be told from a given one.
    std::optional<TimePoint> checkedAt;
    KESTROVA_TRY(fields.read("checked_at", checkedAt));
    // Without a time the entry is as old as can be.
    cache.CheckedAt = checkedAt.value_or(TimePoint::min());
    return {};
}

OrderedValue cacheToJson(const Cache& cache) {
    OrderedValue record = OrderedValue::object();
    record["current"] = cache.Current;
    record["latest"] = cache.Latest;
    // Written in the local zone; the offset in the text lets parseRFC3339 recover the same
    // instant.
    record["checked_at"] = formatRFC3339NanoLocal(cache.CheckedAt);
    record["has_update"] = cache.HasUpdate;
    if (!cache.Status.empty()) record["status"] = cache.Status;
    if (!cache.Error.empty()) record["error"] = cache.Error;
    record["notified_at"] = kZeroTime;
    return record;
}

}  // namespace

std::string CacheFile(const std::string& home) { return joinPath(config::ConfigDir(home), "update-check.json"); }

Result<std::optional<Cache>> LoadCache(const std::string& home) {
    auto bytes = readRegularFile(CacheFile(home), kMaxCacheBytes);
    if (!bytes) {
        // A missing file is the normal state before the first save, not a failure.
        if (isNotFound(bytes.error())) return std::optional<Cache>();
        return fail(bytes.error());
    }
    KESTROVA_TRY_ASSIGN(document, parseJson(*bytes, JsonNumbers::Record));
    Cache cache;
    KESTROVA_TRY(decodeCache(document, cache));
    return std::optional<Cache>(std::move(cache));
}

// The record is built from `cache` alone, so anything else in the old file is lost.
kestrova::Status SaveCache(const std::string& home, const Cache& cache) {
    return config::WriteJSONAtomic(CacheFile(home), cacheToJson(cache));
}

bool IsCacheFresh(const std::optional<Cache>& cache, std::string_view version, TimePoint now) {
    // Exactly 24 hours old still counts as fresh. Status is not looked at, so an entry recording a
    // failed check is fresh too.
    return cache && cache->Current == version && cache->CheckedAt >= now - CacheTTL;
}

// The view may point into `cache.Status`, so it must not outlive `cache`.
std::string_view effectiveStatus(const Cache& cache) {
    if (!cache.Status.empty()) return cache.Status;
    return cache.Latest.empty() ? std::string_view() : kStatusReady;
}

}  // namespace kestrova::updatecheck
