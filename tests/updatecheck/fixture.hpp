#pragma once

// What the update-check tests share: a user whose home is a sandbox, a registry scripted on the
// fake HTTP client, and the cache entries they start from.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_runner.hpp"
#include "support/json.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"
#include "updatecheck/cache.hpp"
#include "updatecheck/checker.hpp"

namespace kestrova::updatecheck {

// Scripted on the fake client, never reached.
inline const std::string kRegistry = "http://127.0.0.1:9/npm";
inline const std::string kLatestURL = kRegistry + "/@zentrovale/kestrova-cli/latest";

class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() {
        context_.set("HOME", home());
        context_.set("npm_config_registry", kRegistry + "/");
    }

    std::string home() const { return sandbox_.home(); }
    TimePoint now() { return context_.clock.now(); }
    UpdateCheck newCheck(std::string version = "0.3.0") { return UpdateCheck(context_.ctx(), std::move(version)); }
    // Another invocation of the same user, with its own runner and HTTP client (the fake one of
    // the new context when `client` is null).
    std::unique_ptr<testkit::TestContext> userContext(ProcessRunner& otherRunner, http::Client* client = nullptr) {
        auto other = std::make_unique<testkit::TestContext>(otherRunner, client);
        other->set("HOME", home());
        other->set("npm_config_registry", kRegistry + "/");
        return other;
    }

    // An entry about `current` written at `checkedAt`.
    static Cache entry(std::string status, std::string latest, bool hasUpdate, TimePoint checkedAt,
                       std::string current = "0.3.0") {
        Cache cache;
        cache.Current = std::move(current);
        cache.Latest = std::move(latest);
        cache.CheckedAt = checkedAt;
        cache.HasUpdate = hasUpdate;
        cache.Status = std::move(status);
        return cache;
    }
    void saveEntry(const Cache& cache) {
        auto saved = SaveCache(home(), cache);
        ASSERT_TRUE(saved) << saved.error().message();
    }
    // A fresh answer of the registry: 0.4.0 is out.
    void saveNewerRelease() { saveEntry(entry("ready", "0.4.0", true, now())); }
    std::optional<Cache> savedEntry() {
        auto cache = LoadCache(home());
        EXPECT_TRUE(cache) << cache.error().message();
        return cache ? *cache : std::nullopt;
    }
    void registryAnswers(int status, const std::string& body) {
        context_.http.on("GET", kLatestURL).respond(status, body);
    }
    void writeSkillsState(const std::string& version) {
        sandbox_.writeFile("home/.kestrova/skills-state.json", R"({"version":")" + version + R"("})");
    }

    testkit::Sandbox sandbox_;
    testkit::FakeRunner runner_;
    testkit::TestContext context_{runner_};
};

}  // namespace kestrova::updatecheck
