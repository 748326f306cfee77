#include "updatecheck/checker.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/http.hpp"
#include "support/loopback_server.hpp"
#include "support/platform/platform.hpp"
#include "support/process.hpp"

namespace kestrova::updatecheck {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class StartAsyncTest : public UpdateCheckTest {
protected:
    // Runs the pre-run hook once; whether it started a refresh.
    bool startsRefresh(UpdateCheck&& check) { return startsRefresh(check); }
    bool startsRefresh(UpdateCheck& check) {
        const std::size_t before = runner_.detachedStarts().size();
        check.StartAsync();
        return runner_.detachedStarts().size() > before;
    }
};

TEST_F(StartAsyncTest, SwitchesThatTurnTheCheckOff) {
    struct Case {
        const char* variable;
        const char* value;
        bool skips;
    };
    const Case cases[] = {
        {"KESTROVA_DISABLE_UPDATE_CHECK", "0", false},
        {"KESTROVA_DISABLE_UPDATE_CHECK", "FALSE", false},
        {"KESTROVA_DISABLE_UPDATE_CHECK", " false ", false},
        {"KESTROVA_DISABLE_UPDATE_CHECK", "  ", false},
        {"KESTROVA_DISABLE_UPDATE_CHECK", "1", true},
        {"KESTROVA_DISABLE_UPDATE_CHECK", "yes", true},
        {"KESTROVA_DISABLE_UPDATE_CHECK", "off", true},
        {"CI", "0", false},
        {"CI", "False", false},
        {"CI", "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        std::filesystem::remove(CacheFile(home()));
        context_.set(c.variable, c.value);
        EXPECT_EQ(startsRefresh(newCheck()), !c.skips);
        EXPECT_EQ(std::filesystem::exists(CacheFile(home())), !c.skips);
        context_.set(c.variable, std::nullopt);
    }
}

TEST_F(StartAsyncTest, ConfigFileTurnsTheCheckOffUnlessItCannotBeRead) {
    sandbox_.writeFile("home/.kestrova/config.json", R"({"disable_update_check": true})");
    EXPECT_FALSE(startsRefresh(newCheck()));
    sandbox_.writeFile("home/.kestrova/config.json", "{broken");
    EXPECT_TRUE(startsRefresh(newCheck()));
}

TEST_F(StartAsyncTest, DevelopmentBuildNeverChecksNorAnnounces) {
    saveEntry(entry("ready", "0.4.0", true, now(), "dev"));
    for (const char* version : {"dev", " dev\n"}) {
        SCOPED_TRACE(version);
        UpdateCheck check = newCheck(version);
        check.StartAsync();
        EXPECT_FALSE(check.GetResult());
        EXPECT_THAT(runner_.detachedStarts(), IsEmpty());
        EXPECT_FALSE(check.CheckNow(seconds(3), true));
        check.RunRefresh();
    }
    EXPECT_EQ(savedEntry()->Current, "dev");  // untouched, and no request was made
}

TEST_F(StartAsyncTest, NothingHappensWithoutHomeOrVersionOrInsideTheRefresh) {
    context_.set("KESTROVA_INTERNAL_REFRESH", " 1 ");
    EXPECT_FALSE(startsRefresh(newCheck()));
    context_.set("KESTROVA_INTERNAL_REFRESH", "true");  // only "1" marks the refresh process
    EXPECT_TRUE(startsRefresh(newCheck()));
    context_.set("KESTROVA_INTERNAL_REFRESH", std::nullopt);
    std::filesystem::remove(CacheFile(home()));
    EXPECT_FALSE(startsRefresh(newCheck("  ")));
    context_.set("HOME", std::nullopt);
    EXPECT_FALSE(startsRefresh(newCheck()));
    EXPECT_FALSE(std::filesystem::exists(CacheFile(home())));
}

// No entry, an old one, one about another release or one that is not an entry: the command
// claims the refresh and starts it detached, with the marker as the last variable.
TEST_F(StartAsyncTest, StaleOrMissingEntryIsClaimedAndTheRefreshStarted) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<Cache> cache;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, std::nullopt},
        {"a second too old", std::nullopt, entry("ready", "0.4.0", true, now() - hours(24) - seconds(1))},
        {"failed a day ago", std::nullopt, entry("error", "", false, now() - hours(25))},
        {"another release", std::nullopt, entry("ready", "0.4.0", true, now(), "0.2.0")},
        {"not JSON", "{not json", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(CacheFile(home()));
        if (c.file) sandbox_.writeFile("home/.kestrova/update-check.json", *c.file);
        if (c.cache) saveEntry(*c.cache);
        UpdateCheck check = newCheck();
        ASSERT_TRUE(startsRefresh(check));
        EXPECT_FALSE(check.GetResult());
        auto claimed = savedEntry();
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->Status, "checking");
        EXPECT_EQ(claimed->Current, "0.3.0");
        EXPECT_EQ(claimed->Latest, "");
        EXPECT_EQ(claimed->CheckedAt, now());
    }
    const ProcessSpec spawned = runner_.detachedStarts().back();
    EXPECT_EQ(spawned.program, platform::executablePath().value());
    EXPECT_THAT(spawned.args, ElementsAre("__update-refresh"));
    std::vector<std::string> expectedEnv = context_.ctx().env.entries();
    expectedEnv.push_back("KESTROVA_INTERNAL_REFRESH=1");
    EXPECT_EQ(spawned.env, expectedEnv);
}

TEST_F(StartAsyncTest, FreshEntryIsUsedOrWaitedFor) {
    struct Case {
        const char* name;
        Cache cache;
        bool hasResult;
    };
    // Freshness decides whether a refresh starts; status and version decide whether there is a
    // result. A fresh entry that is under way, failed or blank gives neither, so commands do not
    // repeat the check while it runs or soon after it failed. An entry with a version but no
    // status counts as ready.
    const Case cases[] = {
        {"ready exactly a day ago", entry("ready", "0.4.0", true, now() - hours(24)), true},
        {"ready in the future", entry("ready", "0.4.0", true, now() + hours(48)), true},
        {"latest without a status", entry("", "0.3.0", false, now()), true},
        {"under way", entry("checking", "", false, now()), false},
        {"failed within the day", entry("error", "", false, now() - hours(23)), false},
        {"ready but blank", entry("ready", "  ", false, now()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveEntry(c.cache);
        UpdateCheck check = newCheck();
        EXPECT_FALSE(startsRefresh(check));
        ASSERT_EQ(check.GetResult().has_value(), c.hasResult);
        if (c.hasResult) {
            EXPECT_EQ(check.GetResult()->Latest, c.cache.Latest);
            EXPECT_EQ(check.GetResult()->HasUpdate, c.cache.HasUpdate);
            EXPECT_FALSE(check.GetResult()->Err);
        }
        EXPECT_EQ(savedEntry()->CheckedAt, c.cache.CheckedAt);  // left as it was
    }
}

// Where the claim cannot be written, the answer could not be either: starting a refresh on
// every command would only pile up processes.
TEST_F(StartAsyncTest, ClaimThatCannotBeRecordedStartsNothing) {
    sandbox_.writeFile("home/.kestrova", "a file where the folder should be");
    EXPECT_FALSE(startsRefresh(newCheck()));
}

class RefreshTest : public UpdateCheckTest {};

TEST_F(RefreshTest, RegistryAnswersAreRecorded) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string cacheStatus;
        std::string latest;
        bool hasUpdate;
        std::string error;
    };
    const Case cases[] = {
        {"newer", 200, R"({"name":"@zentrovale/kestrova-cli","version":"0.4.0","dist":{"size":1e999}})", "ready",
         "0.4.0", true, ""},
        {"same, with blanks", 200, R"({"version":" v0.3.0 "})", "ready", "v0.3.0", false, ""},
        {"older", 200, R"({"version":"0.2.9"})", "ready", "0.2.9", false, ""},
        {"pre-release of the next", 200, R"({"version":"0.4.0-beta.1"})", "ready", "0.4.0-beta.1", true, ""},
        {"not found", 404, "Not Found", "error", "", false, "registry status 404"},
        {"server error", 503, "", "error", "", false, "registry status 503"},
        {"no version", 200, R"({"name":"x"})", "error", "", false, "empty latest version"},
        {"blank version", 200, R"({"version":"  "})", "error", "", false, "empty latest version"},
        {"not JSON", 200, "<html>", "error", "", false, "invalid character '<' looking for beginning of value"},
        {"version of another type", 200, R"({"version":4})", "error", "", false,
         "json: cannot unmarshal number into Go struct field latestRelease.version of type string"},
        {"an option", 200, R"({"version":"--global"})", "error", "", false, "invalid latest version \"--global\""},
        {"another kind of package spec", 200, R"({"version":"file:../evil"})", "error", "", false,
         "invalid latest version \"file:../evil\""},
        {"terminal control", 200, "{\"version\":\"1.0.0\\u001b[2J\"}", "error", "", false,
         "invalid latest version \"1.0.0\\x1b[2J\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto invocation = userContext(runner_);
        invocation->http.on("GET", kLatestURL).respond(c.status, c.body);
        UpdateCheck(invocation->ctx(), "0.3.0").RunRefresh();
        auto saved = savedEntry();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->Current, "0.3.0");
        EXPECT_EQ(saved->Status, c.cacheStatus);
        EXPECT_EQ(saved->Latest, c.latest);
        EXPECT_EQ(saved->HasUpdate, c.hasUpdate);
        EXPECT_EQ(saved->Error, c.error);
        EXPECT_EQ(saved->CheckedAt, now());
    }
}

TEST_F(RefreshTest, OneGetOfTheLatestDocumentWithinFiveSeconds) {
    registryAnswers(200, R"({"version":"0.4.0"})");
    newCheck().RunRefresh();
    const auto requests = context_.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request.method, "GET");
    EXPECT_EQ(requests[0].request.url, kLatestURL);
    EXPECT_THAT(requests[0].request.headers, IsEmpty());
    EXPECT_EQ(requests[0].request.timeout, milliseconds(5000));
}

TEST_F(RefreshTest, TransportFailureIsRecorded) {
    context_.http.on("GET", kLatestURL).failWith("GET " + kLatestURL + ": connection refused");
    newCheck().RunRefresh();
    EXPECT_EQ(savedEntry()->Error, "GET " + kLatestURL + ": connection refused");
}

TEST_F(RefreshTest, OffChecksAndMissingHomeRecordNothing) {
    context_.set("CI", "1");
    newCheck().RunRefresh();
    context_.set("CI", std::nullopt);
    newCheck("").RunRefresh();
    EXPECT_FALSE(std::filesystem::exists(CacheFile(home())));
    EXPECT_THAT(context_.http.requests(), IsEmpty());
}

// The registry npm uses: its variables (the lower-case one first), else what npm says.
TEST_F(RefreshTest, RegistryIsTheOneNpmUses) {
    struct Case {
        const char* name;
        std::optional<std::string> lower;
        std::optional<std::string> upper;
        std::string npmOutput;  // "" when npm must not be asked
        std::string url;
    };
    // Blanks around an address are cut, a blank variable counts as unset, and a slash is added
    // only where the address lacks one. From npm's output the line with the address is picked out
    // among warnings and notices.
    const Case cases[] = {
        {"lower case wins", "http://127.0.0.1:9/lower/", "http://127.0.0.1:9/upper", "",
         "http://127.0.0.1:9/lower/@zentrovale/kestrova-cli/latest"},
        {"upper case when lower is blank", " ", " http://127.0.0.1:9/upper ", "",
         "http://127.0.0.1:9/upper/@zentrovale/kestrova-cli/latest"},
        {"npm's answer among its warnings", std::nullopt, std::nullopt,
         "npm warn config ignoring workspace config\nhttp://127.0.0.1:9/from-npm/\nnpm notice x\n",
         "http://127.0.0.1:9/from-npm/@zentrovale/kestrova-cli/latest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own runner, so the call count below belongs to that case alone.
        testkit::FakeRunner npm;
        npm.install({"npm"}).on({"npm", "config", "get", "registry"}, testkit::FakeRunner::exited(0, c.npmOutput));
        auto asked = userContext(npm);
        asked->set("npm_config_registry", c.lower);
        asked->set("NPM_CONFIG_REGISTRY", c.upper);
        asked->http.on("GET", c.url).respond(200, R"({"version":"0.4.0"})");
        UpdateCheck(asked->ctx(), "0.3.0").RunRefresh();
        EXPECT_EQ(savedEntry()->Status, "ready");
        // With an address in a variable npm must not run at all; otherwise it runs exactly once.
        ASSERT_EQ(npm.calls().size(), c.npmOutput.empty() ? 0u : 1u);
        if (!c.npmOutput.empty()) {
            EXPECT_EQ(npm.calls()[0].env, asked->ctx().env.entries());
            EXPECT_EQ(npm.calls()[0].timeout, milliseconds(5000));
        }
    }
}

TEST_F(RefreshTest, NpmThatCannotTellTheRegistryIsAFailedCheck) {
    struct Case {
        const char* name;
        bool installed;
        ProcessOutcome outcome;
        std::string error;
    };
    // Each message starts with the command that failed. Output without an address is a failure
    // even when npm exits with 0, so "undefined" is not taken for a registry.
    const Case cases[] = {
        {"not on the search path",
         false,
         {},
         "npm config get registry: exec: \"npm\": executable file not found in $PATH"},
        {"fails", true, testkit::FakeRunner::exited(1, "npm error\n"), "npm config get registry: exit status 1"},
        {"prints no address", true, testkit::FakeRunner::exited(0, "undefined\n"),
         "npm config get registry: no registry address in its output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeRunner npm;
        // For the npm that is not installed the outcome stays unused, because the search for the
        // program fails first.
        if (c.installed) npm.install({"npm"}).on({"npm", "config", "get", "registry"}, c.outcome);
        auto asked = userContext(npm);
        asked->set("npm_config_registry", std::nullopt);
        UpdateCheck(asked->ctx(), "0.3.0").RunRefresh();
        EXPECT_EQ(savedEntry()->Status, "error");
        EXPECT_EQ(savedEntry()->Error, c.error);
    }
}

class CheckNowTest : public UpdateCheckTest {};

TEST_F(CheckNowTest, ForcedChecksAskTheRegistryUnforcedOnesTakeAFreshAnswer) {
    saveEntry(entry("ready", "0.3.5", true, now()));
    auto cached = newCheck().CheckNow(seconds(3), false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Latest, "0.3.5");
    EXPECT_THAT(context_.http.requests(), IsEmpty());

    registryAnswers(200, R"({"version":"0.4.0"})");
    auto forced = newCheck().CheckNow(seconds(3), true);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(forced->HasUpdate);
    EXPECT_EQ(forced->Current, "0.3.0");
    EXPECT_EQ(forced->Latest, "0.4.0");
    EXPECT_FALSE(forced->Err);
    ASSERT_EQ(context_.http.requests().size(), 1u);
    EXPECT_EQ(context_.http.requests()[0].request.timeout, milliseconds(3000));
    EXPECT_EQ(savedEntry()->Status, "ready");
    EXPECT_EQ(savedEntry()->Latest, "0.4.0");
}

// The entry says "checking" while the registry is asked (seen here from inside the npm run).
TEST_F(CheckNowTest, EntryIsMarkedCheckingWhileTheRegistryIsAsked) {
    context_.set("npm_config_registry", std::nullopt);
    std::optional<Cache> duringTheCheck;
    runner_.install({"npm"})
        .on({"npm", "config", "get", "registry"}, testkit::FakeRunner::exited(0, kRegistry + "\n"))
        .whileRunning([&](const ProcessSpec&) { duringTheCheck = *LoadCache(home()); });
    registryAnswers(404, "");
    auto result = newCheck().CheckNow(seconds(2), true);
    ASSERT_TRUE(duringTheCheck);
    EXPECT_EQ(duringTheCheck->Status, "checking");
    EXPECT_EQ(runner_.calls()[0].timeout, milliseconds(2000));
    ASSERT_TRUE(result && result->Err);
    EXPECT_EQ(result->Err->message(), "registry status 404");
    EXPECT_EQ(result->Current, "0.3.0");
    EXPECT_EQ(result->Latest, "");
    EXPECT_EQ(savedEntry()->Status, "error");
}

TEST_F(CheckNowTest, WithoutAHomeFolderTheCheckStillAnswers) {
    context_.set("HOME", std::nullopt);
    registryAnswers(200, R"({"version":""})");
    auto result = newCheck().CheckNow(seconds(3), false);
    ASSERT_TRUE(result && result->Err);
    EXPECT_EQ(result->Err->message(), "empty latest version");
    EXPECT_FALSE(std::filesystem::exists(CacheFile(home())));
}

// The limit holds for the whole exchange: a registry or an npm that never answers ends the
// check as a failure when it runs out.
TEST_F(CheckNowTest, StallingRegistryOrNpmFailsTheCheckAtTheLimit) {
    testkit::LoopbackServer registry;
    registry.on(
        "GET", "*",
        testkit::Reply{
            .status = 200, .headers = {}, .body = R"({"version":"0.4.0"})", .patternBody = {}, .delay = seconds(30)});
    auto client = http::newCurlClient(Environment());
    auto real = userContext(systemProcessRunner(), client.get());
    real->set("npm_config_registry", registry.baseURL());
    auto stalled = UpdateCheck(real->ctx(), "0.3.0").CheckNow(milliseconds(300), true);
    ASSERT_TRUE(stalled && stalled->Err);
    EXPECT_THAT(stalled->Err->message(), HasSubstr("timed out after 300 ms"));
    EXPECT_EQ(savedEntry()->Status, "error");

    sandbox_.writeFile("bin/npm", "#!/bin/sh\nexec sleep 30\n", 0755);
    real->set("npm_config_registry", std::nullopt);
    real->set("PATH", sandbox_.path("bin") + ":/usr/bin:/bin");
    auto npmStalled = UpdateCheck(real->ctx(), "0.3.0").CheckNow(milliseconds(300), true);
    ASSERT_TRUE(npmStalled && npmStalled->Err);
    EXPECT_EQ(npmStalled->Err->message(), "npm config get registry: signal: killed");
}

TEST(CompareVersions, NumbersThenPreRelease) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Parts compare as numbers, so 1.10 is above 1.9, but pre-release text compares as text, so
    // beta.10 is below beta.9. A missing part is 0 and a fourth is ignored. A part counts by its
    // leading digits: in 1.2rc.x, "2rc" is 2 and "x" is 0. One small "v" is cut; after "V" or a
    // second "v" the major number reads as 0, below 1.0.0. A number too large for an integer must
    // still rank high.
    const Case cases[] = {
        {"v1.2.0", "1.2.0", 0},
        {"1.10.0", "1.9.0", 1},
        {"1.2.0-rc.1", "1.2.0", -1},
        {"1.2.0", "1.2.0-rc.1", 1},
        {"0.2.0-beta.10", "0.2.0-beta.9", -1},
        {"1.2.3.4", "1.2.3.5", 0},
        {"1.2", "1.2.0", 0},
        {"1.2rc.x", "1.2.0", 0},
        {" 0.3.0 ", "0.4.0", -1},
        {"V1.0.0", "1.0.0", -1},
        {"2", "1.99.99", 1},
        {"99999999999999999999999.0.0", "1.0.0", 1},
        {"1.0.0-a", "1.0.0-a", 0},
        {"vv1.0.0", "1.0.0", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the two sides must turn the sign around, which catches a rule applied to one
        // side only.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace kestrova::updatecheck
