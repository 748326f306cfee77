#include "updatecheck/checker.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "config/config.hpp"
#include "support/format.hpp"
#include "support/text.hpp"
#include "updatecheck/registry.hpp"

namespace kestrova::updatecheck {

namespace {

// A variable that turns the check off: anything but blank, "0" or "false" in any letter case.
bool isSwitchedOn(std::string_view value) { return !value.empty() && value != "0" && !equalFoldASCII(value, "false"); }

bool isVersionCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+';
}

// The registry's answer reaches the terminal, a web address and the package spec that npx
// installs, so only a plain version form is taken: no option, no path, no other spec kind.
Result<std::string> latestFrom(std::string_view fetched) {
    const std::string_view latest = trimSpace(fetched);
    if (latest.empty()) return fail("empty latest version");
    constexpr std::size_t kMaxVersionLength = 128;
    if (latest.size() > kMaxVersionLength || latest.front() == '-' || latest.front() == '.' ||
        !std::ranges::all_of(latest, isVersionCharacter)) {
        return fail(textf("invalid latest version %q", latest));
    }
    return std::string(latest);
}

std::string_view withoutLeadingV(std::string_view version) {
    version = trimSpace(version);
    if (version.starts_with('v')) version.remove_prefix(1);
    return version;
}

// The first three dot-separated numbers of a version core, each from the leading digits of its
// piece (0 when there are none or the piece is missing); large numbers saturate.
std::array<std::uint64_t, 3> splitNums(std::string_view core) {
    std::array<std::uint64_t, 3> numbers{};
    for (std::uint64_t& number : numbers) {
        const std::size_t end = std::min(core.find('.'), core.size());
        for (char c : core.substr(0, end)) {
            if (c < '0' || c > '9') break;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
        }
        if (end == core.size()) break;
        core.remove_prefix(end + 1);
    }
    return numbers;
}

// The entry of the cache file; a file that cannot be read or decoded counts as none.
std::optional<Cache> readCache(const std::string& home) {
    auto cache = LoadCache(home);
    return cache ? std::move(*cache) : std::nullopt;
}

// A new record about `version` written `now`; the rest is filled in by the caller.
Cache newEntry(const std::string& version, TimePoint now, std::string_view status) {
    Cache entry;
    entry.Current = version;
    entry.CheckedAt = now;
    entry.Status = status;
    return entry;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    a = withoutLeadingV(a);
    b = withoutLeadingV(b);
    if (a == b) return 0;
    const std::size_t dashA = a.find('-');
    const std::size_t dashB = b.find('-');
    const auto numbersA = splitNums(a.substr(0, dashA));
    const auto numbersB = splitNums(b.substr(0, dashB));
    for (std::size_t i = 0; i < numbersA.size(); ++i) {
        if (numbersA[i] != numbersB[i]) return numbersA[i] < numbersB[i] ? -1 : 1;
    }
    const bool preA = dashA != std::string_view::npos;
    const bool preB = dashB != std::string_view::npos;
    if (preA != preB) return preA ? -1 : 1;
    if (!preA) return 0;
    const int order = a.substr(dashA + 1).compare(b.substr(dashB + 1));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

UpdateCheck::UpdateCheck(Context& ctx, std::string version)
    : ctx_(ctx), builtVersion_(std::move(version)), version_(trimSpace(builtVersion_)) {}

bool UpdateCheck::shouldSkip() const {
    if (isSwitchedOn(ctx_.env.trimmed("KESTROVA_DISABLE_UPDATE_CHECK"))) return true;
    if (isSwitchedOn(ctx_.env.trimmed("CI"))) return true;
    if (version_ == "dev") return true;
    const auto home = this->home();
    return home && config::UpdateCheckDisabledByConfig(*home);
}

bool UpdateCheck::isInternalRefresh() const { return ctx_.env.trimmed(kInternalRefreshVariable) == "1"; }

std::optional<std::string> UpdateCheck::home() const {
    auto home = config::ResolveHomeDir(ctx_.env);
    if (!home) return std::nullopt;
    return std::move(*home);
}

void UpdateCheck::StartAsync() {
    if (isInternalRefresh() || shouldSkip()) return;
    const auto home = this->home();
    if (version_.empty() || !home) return;
    // Read once for both steps: every command comes through here.
    const std::optional<Cache> cache = readCache(*home);
    if (auto cached = cachedResult(cache)) {
        result_ = std::move(cached);
        return;
    }
    if (claimRefresh(*home, cache)) spawnRefresh();
}

std::optional<CheckResult> UpdateCheck::cachedResult(const std::optional<Cache>& cache) const {
    if (!IsCacheFresh(cache, version_, ctx_.clock.now())) return std::nullopt;
    if (effectiveStatus(*cache) != kStatusReady || trimSpace(cache->Latest).empty()) return std::nullopt;
    return CheckResult{cache->HasUpdate, cache->Current, cache->Latest, std::nullopt};
}

bool UpdateCheck::claimRefresh(const std::string& home, const std::optional<Cache>& cache) const {
    const TimePoint now = ctx_.clock.now();
    // Under way, answered or failed within the last day: not again.
    if (IsCacheFresh(cache, version_, now)) return false;
    // A claim that cannot be recorded would be made again by every command, each starting a
    // refresh whose answer could not be recorded either.
    return SaveCache(home, newEntry(version_, now, kStatusChecking)).has_value();
}

void UpdateCheck::RunRefresh() {
    if (shouldSkip()) return;
    const auto home = this->home();
    if (version_.empty() || !home) return;
    refresh(home, refreshFetchTimeout);
}

std::optional<CheckResult> UpdateCheck::CheckNow(std::chrono::milliseconds limit, bool forceRefresh) {
    if (shouldSkip() || version_.empty()) return std::nullopt;
    const auto home = this->home();
    if (home && !forceRefresh) {
        if (auto cached = cachedResult(readCache(*home))) return cached;
    }
    if (home) {
        static_cast<void>(SaveCache(*home, newEntry(version_, ctx_.clock.now(), kStatusChecking)));
    }
    return refresh(home, limit);
}

CheckResult UpdateCheck::refresh(const std::optional<std::string>& home, std::chrono::milliseconds limit) const {
    auto fetched = fetchLatestVersion(ctx_, limit);
    auto latest = fetched ? latestFrom(*fetched) : fail(fetched.error());
    CheckResult result;
    result.Current = version_;
    Cache entry = newEntry(version_, ctx_.clock.now(), latest ? kStatusReady : kStatusError);
    if (latest) {
        result.Latest = entry.Latest = *latest;
        result.HasUpdate = entry.HasUpdate = compareVersions(version_, *latest) < 0;
    } else {
        entry.Error = latest.error().message();
        result.Err = std::move(latest.error());
    }
    if (home) static_cast<void>(SaveCache(*home, entry));
    return result;
}

}  // namespace kestrova::updatecheck
