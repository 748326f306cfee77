#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "updatecheck/cache.hpp"

// The release check: the foreground only reads the cache and, about once a day, starts a
// detached copy of the program (`__update-refresh`) that asks the registry and writes the cache.
namespace kestrova::updatecheck {

// The limit of the background refresh's registry exchange.
inline constexpr std::chrono::seconds refreshFetchTimeout{5};
// The hidden command the refresh process runs, and the variable set in its environment.
inline constexpr std::string_view kRefreshCommand = "__update-refresh";
inline constexpr std::string_view kInternalRefreshVariable = "KESTROVA_INTERNAL_REFRESH";
// What installs a newer release.
inline constexpr std::string_view kUpdateCommand = "kestrova-cli update";

// The outcome of a check as the rest of the program sees it.
struct CheckResult {
    bool HasUpdate = false;
    std::string Current;
    std::string Latest;
    std::optional<Error> Err;  // set when the check failed
};

// The update check of one invocation: what its pre-run hook found is held here for the notices
// and the post-run hook of the same run. Every failure of the check is silent.
class UpdateCheck {
public:
    // `version`: the running version as built ("dev" for a development build).
    UpdateCheck(Context& ctx, std::string version);

    // The root's pre-run hook: takes a fresh cached answer, or claims the refresh and starts it
    // in the background. Never waits for the network.
    void StartAsync();
    // The run step of `__update-refresh`: asks the registry and records the answer.
    void RunRefresh();
    // The foreground check of `update` and `version --check`; std::nullopt when the check is
    // off (disabled, CI, development build).
    std::optional<CheckResult> CheckNow(std::chrono::milliseconds limit, bool forceRefresh);

    // The `_notice` members: a newer release, and skills that do not match the running release.
    std::optional<Value> NoticePayload() const;
    std::optional<Value> SkillsNoticePayload() const;
    // Adds `_notice` to a document object when there is something to announce.
    void InjectNotice(Value& document) const;
    // The root's post-run hook: the two-line notice of a newer release on the error stream,
    // only when that is a terminal.
    void PrintStderrNag(const IOStreams& streams) const;

    // What StartAsync found; std::nullopt when it found nothing.
    const std::optional<CheckResult>& GetResult() const { return result_; }
    // The version as built, untrimmed.
    const std::string& builtVersion() const { return builtVersion_; }

private:
    bool shouldSkip() const;
    bool isInternalRefresh() const;
    std::optional<std::string> home() const;
    // The answer a fresh "ready" entry holds.
    std::optional<CheckResult> cachedResult(const std::optional<Cache>& cache) const;
    // Records "checking" unless `cache` is a fresh entry of any status.
    bool claimRefresh(const std::string& home, const std::optional<Cache>& cache) const;
    void spawnRefresh() const;
    // Asks the registry within `limit` and records the answer (or the failure) in the cache when
    // `home` is known.
    CheckResult refresh(const std::optional<std::string>& home, std::chrono::milliseconds limit) const;
    bool currentCacheChecking() const;

    Context& ctx_;
    std::string builtVersion_;
    std::string version_;  // trimmed: the running version every rule compares
    std::optional<CheckResult> result_;
};

// -1, 0 or 1 as release `a` is older than, the same as or newer than `b`: the first three
// numbers decide, then a pre-release ("-...") is older than none, two of them compare as text.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace kestrova::updatecheck
