#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/timefmt.hpp"

// ~/.kestrova/update-check.json: the last answer of the release check, shared by every process
// of the user and replaced whole by each write.
namespace kestrova::updatecheck {

// How long an entry stands for its running version.
inline constexpr std::chrono::hours CacheTTL{24};

inline constexpr std::string_view kStatusChecking = "checking";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusError = "error";

// The record of update-check.json, fields in file order. `notified_at` is written as the zero
// time and never read.
struct Cache {
    std::string Current;  // the running version (trimmed) the entry is about
    std::string Latest;   // "" unless known
    TimePoint CheckedAt{};
    bool HasUpdate = false;
    std::string Status;  // "checking", "ready" or "error"; left out when empty
    std::string Error;   // text of the failed check; left out when empty
};

std::string CacheFile(const std::string& home);

// The entry; std::nullopt when there is no file. Any other read failure and a decoding failure
// (an empty file included) are the error.
Result<std::optional<Cache>> LoadCache(const std::string& home);

// Replaces the file atomically with `cache`; times in RFC 3339 with nanoseconds, local zone.
Status SaveCache(const std::string& home, const Cache& cache);

// An entry about exactly `version`, written at most CacheTTL before `now` (or after it).
bool IsCacheFresh(const std::optional<Cache>& cache, std::string_view version, TimePoint now);

// Status when set; else "ready" when Latest is known; else "".
std::string_view effectiveStatus(const Cache& cache);

}  // namespace kestrova::updatecheck
