#include "updatecheck/cache.hpp"

#include <filesystem>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kestrova::updatecheck {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::HasSubstr;
using testing::Not;

using CacheFileTest = UpdateCheckTest;

// The zone of the time stamp is seen end to end, where the program runs with a TZ of its own.
TEST_F(CacheFileTest, EntryIsWrittenInFieldOrderWithNanoseconds) {
    const TimePoint checkedAt = TimePoint(seconds(1'767'323'045) + nanoseconds(123'456'789));
    saveEntry(entry("ready", "0.4.0", true, checkedAt));
    // The whole text is compared, so field order, indentation and the missing final newline are
    // all fixed here. The unset notified_at is written as the year 1.
    EXPECT_EQ(testkit::readFile(CacheFile(home())),
              "{\n"
              "  \"current\": \"0.3.0\",\n"
              "  \"latest\": \"0.4.0\",\n"
              "  \"checked_at\": \"" +
                  formatRFC3339NanoLocal(checkedAt) +
                  "\",\n"
                  "  \"has_update\": true,\n"
                  "  \"status\": \"ready\",\n"
                  "  \"notified_at\": \"0001-01-01T00:00:00Z\"\n"
                  "}");
    struct stat info{};
    ASSERT_EQ(::stat(CacheFile(home()).c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    auto loaded = LoadCache(home());
    // Two layers: the outer one tells whether loading worked, the inner one whether there was an
    // entry. Both must hold before the entry is touched.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->CheckedAt, checkedAt);
    EXPECT_EQ((*loaded)->Latest, "0.4.0");
    EXPECT_TRUE((*loaded)->HasUpdate);
}

TEST_F(CacheFileTest, EmptyStatusAndErrorAreLeftOut) {
    saveEntry(entry("", "", false, TimePoint(seconds(1'767'323'045))));
    const std::string text = testkit::readFile(CacheFile(home()));
    EXPECT_THAT(text, Not(HasSubstr("status")));
    EXPECT_THAT(text, Not(HasSubstr("error")));
    EXPECT_THAT(text, HasSubstr("\"latest\": \"\""));
}

TEST_F(CacheFileTest, AnyRFC3339FormIsRead) {
    sandbox_.writeFile("home/.kestrova/update-check.json",
                       R"({"current":"0.3.0","checked_at":"2026-01-02T03:04:05Z","status":"error","error":"x"})");
    auto loaded = LoadCache(home());
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->CheckedAt, TimePoint(seconds(1'767'323'045)));
    EXPECT_EQ((*loaded)->Error, "x");
}

TEST_F(CacheFileTest, NoFileIsNoEntryAndEverythingElseThatIsNotAnEntryIsAnError) {
    auto none = LoadCache(home());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    const std::pair<const char*, const char*> broken[] = {
        {"", "unexpected end of JSON input"},
        {"{\"current\":", "unexpected end of JSON input"},
        {"[]", "cannot unmarshal array"},
        {R"({"has_update":"yes"})", "Cache.has_update of type bool"},
        {R"({"checked_at":"today"})", "parsing time"},
    };
    for (const auto& [content, message] : broken) {
        SCOPED_TRACE(content);
        sandbox_.writeFile("home/.kestrova/update-check.json", content);
        auto loaded = LoadCache(home());
        ASSERT_FALSE(loaded);
        EXPECT_THAT(loaded.error().message(), HasSubstr(message));
    }
    std::filesystem::remove(CacheFile(home()));
    ASSERT_EQ(::mkfifo(CacheFile(home()).c_str(), 0600), 0);
    auto fifo = LoadCache(home());
    ASSERT_FALSE(fifo);
    EXPECT_THAT(fifo.error().message(), HasSubstr("not a regular file"));
}

TEST(CacheFreshness, TwentyFourHoursForTheSameVersion) {
    const TimePoint now = TimePoint(seconds(1'767'323'045));
    auto at = [](TimePoint checkedAt, std::string current = "0.3.0") {
        Cache cache;
        cache.Current = std::move(current);
        cache.CheckedAt = checkedAt;
        return std::optional<Cache>(cache);
    };
    EXPECT_TRUE(IsCacheFresh(at(now), "0.3.0", now));
    // The limit is inclusive: exactly 24 hours is fresh, one second more is not. A time stamp
    // ahead of the clock also counts as fresh. Versions are compared as they stand, so a trailing
    // blank makes them differ.
    EXPECT_TRUE(IsCacheFresh(at(now - hours(24)), "0.3.0", now));
    EXPECT_FALSE(IsCacheFresh(at(now - hours(24) - seconds(1)), "0.3.0", now));
    EXPECT_TRUE(IsCacheFresh(at(now + hours(100)), "0.3.0", now));
    EXPECT_FALSE(IsCacheFresh(at(now, "0.2.0"), "0.3.0", now));
    EXPECT_FALSE(IsCacheFresh(at(now, "0.3.0"), "0.3.0 ", now));
    EXPECT_FALSE(IsCacheFresh(std::nullopt, "0.3.0", now));
}

TEST(CacheStatus, LatestWithoutStatusCountsAsReady) {
    Cache cache;
    EXPECT_EQ(effectiveStatus(cache), "");
    cache.Latest = "0.4.0";
    // An explicit status wins over this fallback, as the error case below shows.
    EXPECT_EQ(effectiveStatus(cache), "ready");
    cache.Status = "error";
    EXPECT_EQ(effectiveStatus(cache), "error");
}

}  // namespace
}  // namespace kestrova::updatecheck
