// The background half of the update check as a user meets it: a command starts the refresh and
// returns at once, the refresh runs on detached and records the registry's answer, and later
// commands announce it in their documents and, on a terminal, after they succeeded.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace kestrova {
namespace {

using testing::HasSubstr;
using testing::Not;

// A registry that answers only once the test opens it (or after a minute). The handler shares
// the gate's state, so a late request never touches a gate that is gone.
class GatedRegistry {
public:
    explicit GatedRegistry(testkit::LoopbackServer& server) : state_(std::make_shared<State>()) {
        server.on("GET", kLatestPath, [state = state_](const testkit::RecordedRequest&) {
            std::unique_lock lock(state->mutex);
            state->opened.wait_for(lock, std::chrono::minutes(1), [&] { return state->open; });
            state->answered = true;
            return testkit::Reply::text(200, R"({"version":"0.4.0"})", "application/json");
        });
    }
    ~GatedRegistry() { open(); }

    void open() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->opened.notify_all();
    }
    bool answered() {
        std::lock_guard lock(state_->mutex);
        return state_->answered;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        bool answered = false;
    };
    std::shared_ptr<State> state_;
};

using UpdateRefreshE2E = ReleaseBuildTest;

// npm, asked for the registry by the refresh, tells what the refresh process is: its streams,
// its session and the marker in its environment.
const char* const kNpmReportingItsParent = R"sh(#!/bin/sh
{
  printf 'refresh: %s\n' "$KESTROVA_INTERNAL_REFRESH"
  for fd in 0 1 2; do printf 'fd%s: %s\n' "$fd" "$(/usr/bin/readlink /proc/$PPID/fd/$fd)"; done
  read -r stat < /proc/$PPID/stat
  set -- $stat
  printf 'session: %s\n' "$6"
} >> LOG
echo 'npm warn config: a warning' >&2
echo 'REGISTRY'
)sh";

TEST_F(UpdateRefreshE2E, StaleCacheStartsADetachedRefreshAndTheCommandDoesNotWaitForIt) {
    GatedRegistry gate(registry_);
    std::string script = kNpmReportingItsParent;
    script.replace(script.find("LOG"), 3, log("npm"));
    script.replace(script.find("REGISTRY"), 8, registry_.baseURL());
    sandbox_.writeFile("bin/npm", script, 0755);
    sandbox_.writeFile("home/.kestrova/update-check.json",
                       R"({"current":"0.3.0","latest":"0.3.1","checked_at":"2026-01-02T03:04:05Z","has_update":true,)"
                       R"("status":"ready"})");

    auto r = cli({"config", "show"}, {{"npm_config_registry", std::nullopt}});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, testing::StartsWith("当前配置\n"));
    EXPECT_EQ(r.err, "");
    // The command is over while the registry still holds its answer back.
    EXPECT_FALSE(gate.answered());
    EXPECT_EQ(cacheStatus(), "checking");

    gate.open();
    ASSERT_TRUE(waitForCacheStatus("ready")) << testkit::readFile(cacheFile());
    const Value entry = *cache();
    EXPECT_EQ(entry["latest"], "0.4.0");
    EXPECT_EQ(entry["has_update"], true);
    const std::string reported = logged("npm");
    const std::string streams = "refresh: 1\nfd0: /dev/null\nfd1: /dev/null\nfd2: /dev/null\nsession: ";
    ASSERT_THAT(reported, testing::StartsWith(streams));
    EXPECT_NE(std::stol(reported.substr(streams.size())), static_cast<long>(::getsid(0)));

    // Answered once for the day: the next commands start nothing and announce the release.
    auto schema = cli({"editing", "trim-video", "--schema"}, {{"npm_config_registry", std::nullopt}});
    auto document = parseJson(schema.out);
    ASSERT_TRUE(document) << schema.out;
    EXPECT_EQ((*document)["_notice"]["update"]["latest"], "0.4.0");
    EXPECT_EQ(schema.out.rfind("{\n  \"_notice\": {", 0), 0u);
    EXPECT_EQ(registry_.requests().size(), 1u);
    EXPECT_EQ(logged("npm"), reported);
}

TEST_F(UpdateRefreshE2E, RefreshCommandRecordsTheAnswerAndTakesNoArguments) {
    latestIs("0.4.0");
    auto r = cli({"__update-refresh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(cacheStatus(), "ready");
    EXPECT_EQ(registry_.requests().size(), 1u);

    auto extra = cli({"__update-refresh", "extra"});
    EXPECT_EQ(extra.status, 1);
    EXPECT_EQ(extra.err, "unknown command \"extra\" for \"kestrova-cli __update-refresh\"\n");
}

class NoticeE2E : public ReleaseBuildTest {
protected:
    // A fresh answer of the registry in the cache, as a forced check leaves it.
    void answered(const std::string& latest) {
        holdBackgroundRefresh();
        latestIs(latest);
        ASSERT_EQ(cli({"version", "--check"}).status, 0);
        ASSERT_EQ(cacheStatus(), "ready");
    }
    // `args` on a terminal: what the terminal shows, both streams together.
    std::string onTerminal(const std::vector<std::string>& args) {
        std::string command = binary();
        for (const std::string& arg : args) command += " '" + arg + "'";
        return testkit::run("/usr/bin/script", {"-qec", command, "/dev/null"}, userEnv()).out;
    }
};

TEST_F(NoticeE2E, NewerReleaseIsAnnouncedInDocumentsAndOnATerminalAfterSuccess) {
    answered("0.4.0");
    auto schema = cli({"editing", "trim-video", "--schema"});
    const Value notice = parseJson(schema.out).value()["_notice"];
    EXPECT_EQ(notice["update"]["latest"], "0.4.0");
    EXPECT_EQ(notice["update"].size(), 4u);  // current, latest, command and message
    EXPECT_EQ(schema.out.rfind("{\n  \"_notice\": {", 0), 0u);
    auto failed = cli({"editing", "trim-video", "--video-url", "clip.mp4", "--start-time", "1", "--end-time", "5"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(parseJson(failed.out).value()["_notice"], notice);
    // Not a terminal: no notice on standard error.
    EXPECT_THAT(cli({"config", "show"}).err, Not(HasSubstr("new version")));
    // The update commands answer without notices.
    EXPECT_THAT(cli({"update", "--check", "--json"}).out, Not(HasSubstr("_notice")));

    const std::string nag = "[kestrova-cli] new version available: 0.3.0 -> 0.4.0\r\n  run: kestrova-cli update\r\n";
    EXPECT_THAT(onTerminal({"config", "show"}), HasSubstr("\r\n" + nag));
    const std::string failing = onTerminal({"config", "set", "mode", "sideways"});
    EXPECT_THAT(failing, HasSubstr("unsupported mode: sideways"));
    EXPECT_THAT(failing, Not(HasSubstr("new version")));
}

TEST_F(NoticeE2E, SkillsOutOfStepWithTheRunningReleaseAreAnnounced) {
    answered("0.3.0");
    sandbox_.writeFile("home/.kestrova/skills-state.json",
                       R"({"package_name":"@zentrovale/kestrova-cli","version":"0.2.0"})");
    auto schema = cli({"shared", "query-task", "--schema"});
    const Value notice = parseJson(schema.out).value()["_notice"];
    EXPECT_FALSE(notice.contains("update"));
    EXPECT_EQ(notice["skills"]["current"], "0.2.0");
    EXPECT_EQ(notice["skills"]["target"], "0.3.0");
    EXPECT_EQ(notice["skills"]["command"], "kestrova-cli update --force");
    EXPECT_THAT(onTerminal({"config", "show"}), Not(HasSubstr("new version")));
}

}  // namespace
}  // namespace kestrova
