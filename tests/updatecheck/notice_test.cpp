#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kestrova::updatecheck {
namespace {

using std::chrono::hours;

class NoticeTest : public UpdateCheckTest {
protected:
    // The notices of one run that started from the cache as it is now.
    Value noticed(Value document = Value{{"task_id", "t-1"}}) {
        // A new check per call lets one test change the sandbox between calls and see the effect.
        // The document is taken by value, so the injected copy is returned and the caller's value
        // stays untouched.
        UpdateCheck check = newCheck();
        check.StartAsync();
        check.InjectNotice(document);
        return document;
    }
};

// The versions must agree with the fixture: 0.3.0 is the default of newCheck() and 0.4.0 is what
// saveNewerRelease() stores.
const Value kUpdateNotice{
    {"command", "kestrova-cli update"},
    {"current", "0.3.0"},
    {"latest", "0.4.0"},
    {"message",
     "New @zentrovale/kestrova-cli release available: 0.3.0 -> 0.4.0, run kestrova-cli update to update CLI and skills"}};

// A newer release covers the skills too: no skills notice beside it, even with none installed.
TEST_F(NoticeTest, NewerReleaseIsAnnouncedInEveryDocument) {
    saveNewerRelease();
    EXPECT_EQ(noticed(), (Value{{"_notice", {{"update", kUpdateNotice}}}, {"task_id", "t-1"}}));
    EXPECT_EQ(noticed(Value{{"error", {{"code", "x"}}}})["_notice"], (Value{{"update", kUpdateNotice}}));
}

TEST_F(NoticeTest, SkillsThatDoNotMatchTheRunningReleaseAreAnnounced) {
    saveEntry(entry("ready", "0.3.0", false, now()));
    writeSkillsState("v0.2.0");
    EXPECT_EQ(noticed()["_notice"],
              (Value{{"skills",
                      {{"command", "kestrova-cli update --force"},
                       {"current", "0.2.0"},
                       {"target", "0.3.0"},
                       {"message",
                        "Kestrova skills are not synced with current CLI: current 0.2.0, target 0.3.0, "
                        "run: kestrova-cli update --force"}}}}));

    sandbox_.writeFile("home/.kestrova/skills-state.json", "");
    const Value missing = noticed()["_notice"]["skills"];
    EXPECT_EQ(missing["current"], "");
    EXPECT_EQ(missing["message"],
              "Kestrova skills are not synced with current CLI: current missing, target 0.3.0, run: kestrova-cli "
              "update --force");
}

TEST_F(NoticeTest, NothingToAnnounceLeavesTheDocumentAsItIs) {
    struct Case {
        const char* name;
        std::optional<Cache> cache;
        std::optional<std::string> skills;  // skills-state.json, when there is one
    };
    const Case cases[] = {
        {"skills in sync", entry("ready", "0.3.0", false, now()), R"({"version":"v0.3.0"})"},
        {"skills state unreadable", entry("ready", "0.3.0", false, now()), "{broken"},
        {"no answer yet", entry("checking", "", false, now()), std::nullopt},
        {"failed answer", entry("error", "", false, now()), std::nullopt},
        {"answer too old", entry("ready", "0.4.0", true, now() - hours(25)), std::nullopt},
        {"no cache", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home() + "/.kestrova");
        if (c.cache) saveEntry(*c.cache);
        if (c.skills) sandbox_.writeFile("home/.kestrova/skills-state.json", *c.skills);
        EXPECT_EQ(noticed(), (Value{{"task_id", "t-1"}}));
        EXPECT_EQ(noticed(Value{{"_notice", "kept"}}), (Value{{"_notice", "kept"}}));
    }
}

TEST_F(NoticeTest, NoticeJoinsAnObjectAndReplacesAnythingElse) {
    saveNewerRelease();
    EXPECT_EQ(noticed(Value{{"_notice", {{"other", 1}}}})["_notice"], (Value{{"other", 1}, {"update", kUpdateNotice}}));
    EXPECT_EQ(noticed(Value{{"_notice", "text"}})["_notice"], (Value{{"update", kUpdateNotice}}));
    // An array has no keys to hold "_notice", so it must come back unchanged.
    Value notAnObject = Value::array({1, 2});
    newCheck().InjectNotice(notAnObject);
    EXPECT_EQ(notAnObject, Value::array({1, 2}));
}

// Another process started a check after this run read the answer: documents wait for its
// outcome, the terminal notice (which does not look again) does not.
TEST_F(NoticeTest, CheckUnderWayHoldsBackTheDocumentNoticesOnly) {
    saveNewerRelease();
    UpdateCheck check = newCheck();
    check.StartAsync();
    // This has to come after StartAsync() and before InjectNotice(): the check already holds the
    // 0.4.0 answer, and only a fresh look at the cache can reveal the "checking" entry.
    saveEntry(entry("checking", "", false, now()));
    Value document = Value::object();
    check.InjectNotice(document);
    EXPECT_EQ(document, Value::object());
    EXPECT_FALSE(check.NoticePayload());

    std::ostringstream err;
    check.PrintStderrNag(IOStreams{nullptr, nullptr, &err, -1, false, false, true});
    EXPECT_EQ(err.str(), "\n[kestrova-cli] new version available: 0.3.0 -> 0.4.0\n  run: kestrova-cli update\n");
}

TEST_F(NoticeTest, TerminalNoticeOnlyOnATerminalAndOnlyForANewerRelease) {
    // The last IOStreams field says whether the error stream is a terminal.
    auto nag = [this](bool terminal) {
        UpdateCheck check = newCheck();
        check.StartAsync();
        std::ostringstream err;
        check.PrintStderrNag(IOStreams{nullptr, nullptr, &err, -1, false, true, terminal});
        return err.str();
    };
    saveNewerRelease();
    EXPECT_EQ(nag(true), "\n[kestrova-cli] new version available: 0.3.0 -> 0.4.0\n  run: kestrova-cli update\n");
    // The cache entry is the same as for the call above, so the terminal flag alone makes the
    // difference.
    EXPECT_EQ(nag(false), "");
    saveEntry(entry("ready", "0.3.0", false, now()));
    EXPECT_EQ(nag(true), "");
}

}  // namespace
}  // namespace kestrova::updatecheck
