/*
 * Turns what StartAsync left in result_ into announcements: JSON members for a command's document
 * and a short text for the error stream. InjectNotice gathers the two payloads, which exclude each
 * other because one needs HasUpdate true and the other false. Both payloads consult the cache
 * again through currentCacheChecking and stay quiet while a refresh is marked as running. Without
 * a result nothing is announced.
 */
#include "skillstate/state.hpp"
#include "support/format.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"
#include "updatecheck/checker.hpp"
#include "updatecheck/registry.hpp"

namespace kestrova::updatecheck {

namespace {

std::string_view displayVersion(std::string_view version) { return version.empty() ? "missing" : version; }

}  // namespace

bool UpdateCheck::currentCacheChecking() const {
    const auto home = this->home();
    if (!home) return false;
    auto cache = LoadCache(*home);
    // The first test covers a failed load; the entry itself is dereferenced only after
    // IsCacheFresh has accepted it.
    return cache && IsCacheFresh(*cache, builtVersion_, ctx_.clock.now()) &&
           effectiveStatus(**cache) == kStatusChecking;
}

// Without a result there is nothing to announce; asking that first spares the cache read.
std::optional<Value> UpdateCheck::NoticePayload() const {
    if (!result_ || !result_->HasUpdate || currentCacheChecking()) return std::nullopt;
    return Value{{"current", result_->Current},
                 {"latest", result_->Latest},
                 {"command", kUpdateCommand},
                 {"message",
                  textf("New %s release available: %s -> %s, run kestrova-cli update to update CLI and skills",
                        kPackageName, result_->Current, result_->Latest)}};
}

// A newer release is announced on its own: updating brings its skills along.
std::optional<Value> UpdateCheck::SkillsNoticePayload() const {
    if (!result_ || result_->HasUpdate || trimSpace(result_->Latest).empty() || currentCacheChecking()) {
        return std::nullopt;
    }
    const auto home = this->home();
    if (!home) return std::nullopt;
    auto status = skillstate::ReadStatus(*home, result_->Current);
    // A status that cannot be read is treated like skills in sync: no notice, no error.
    if (!status || status->InSync) return std::nullopt;
    return Value{{"current", status->Current},
                 {"target", status->Target},
                 {"command", status->Command},
                 {"message", textf("Kestrova skills are not synced with current CLI: current %s, target %s, run: %s",
                                   displayVersion(status->Current), status->Target, status->Command)}};
}

void UpdateCheck::InjectNotice(Value& document) const {
    if (!document.is_object()) return;
    const Value* existing = objectMember(document, "_notice");
    // Starts from a copy of the present notice so that its other members survive; "update" and
    // "skills" are replaced only when there is a new value.
    Value notice = existing != nullptr ? *existing : Value::object();
    if (auto update = NoticePayload()) notice["update"] = std::move(*update);
    if (auto skills = SkillsNoticePayload()) notice["skills"] = std::move(*skills);
    // An empty notice is not written, so a document without news gains no member.
    if (!notice.empty()) document["_notice"] = std::move(notice);
}

void UpdateCheck::PrintStderrNag(const IOStreams& streams) const {
    if (!result_ || !result_->HasUpdate || !streams.errIsTerminal || streams.err == nullptr) return;
    static_cast<void>(
        writeText(*streams.err, textf("\n[kestrova-cli] new version available: %s -> %s\n  run: kestrova-cli update\n",
                                      result_->Current, result_->Latest)));
}

}  // namespace kestrova::updatecheck
