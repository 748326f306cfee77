/*
 * Checks RFC 3339 text in both directions: time points rendered in UTC and in the process's local
 * zone, and text parsed back or refused with an exact message. Tables of cases drive the loops,
 * and many rows are offsets from one shared instant, kInstant. Tests that depend on a zone set TZ
 * through LocalZone for the length of a block, so one zone does not leak into the next.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/testkit.hpp"
#include "support/timefmt.hpp"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2024-03-05T07:08:09Z
const TimePoint kInstant{seconds(1709622489)};

// Switches the process's local zone for one test (POSIX TZ strings need no zone database).
class LocalZone {
public:
    // tz_ is set before the body runs, so tzset() reads the new TZ value; without the call the C
    // library could go on using the old zone.
    explicit LocalZone(const char* tz) : tz_("TZ", tz) { tzset(); }
    ~LocalZone() {
        // Restored by hand because members are destroyed after this body: left to tz_'s own
        // destructor, tzset() would still read the test's zone.
        tz_.restore();
        tzset();
    }

private:
    testkit::ScopedEnv tz_;
};

TEST(TimeFormat, UtcWholeSecondsAndNanoseconds) {
    struct Case {
        TimePoint t;
        const char* whole;
        const char* nano;
    };
    // The short form drops the fraction without rounding, so .999999999 stays in second 09. The
    // nano form cuts trailing zeros: 120 ms gives .12, and a zero fraction leaves no dot. One
    // nanosecond before the epoch must round down to 23:59:59 plus .999999999, which division
    // truncating towards zero would miss.
    const Case cases[] = {
        {kInstant, "2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z"},
        {kInstant + milliseconds(120), "2024-03-05T07:08:09Z", "2024-03-05T07:08:09.12Z"},
        {kInstant + nanoseconds(999999999), "2024-03-05T07:08:09Z", "2024-03-05T07:08:09.999999999Z"},
        {kInstant + nanoseconds(1), "2024-03-05T07:08:09Z", "2024-03-05T07:08:09.000000001Z"},
        {TimePoint{}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        {TimePoint{} - nanoseconds(1), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nano);
        EXPECT_EQ(formatRFC3339(c.t), c.whole);
        EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    }
}

TEST(TimeFormat, LocalZoneShowsItsOffset) {
    {
        // POSIX offsets count west as positive, so UTC-8 prints as +08:00 and 07:08 becomes 15:08.
        // XST+3:30 goes the other way: 07:08 less 3:30 is 03:38.
        LocalZone zone("UTC-8");
        EXPECT_EQ(formatRFC3339Local(kInstant + milliseconds(120)), "2024-03-05T15:08:09+08:00");
        EXPECT_EQ(formatRFC3339NanoLocal(kInstant + milliseconds(120)), "2024-03-05T15:08:09.12+08:00");
    }
    {
        LocalZone zone("XST+3:30");
        EXPECT_EQ(formatRFC3339Local(kInstant), "2024-03-05T03:38:09-03:30");
    }
    {
        // A zero offset is written as Z, not as +00:00.
        LocalZone zone("UTC0");
        EXPECT_EQ(formatRFC3339NanoLocal(kInstant + milliseconds(120)), "2024-03-05T07:08:09.12Z");
    }
}

TEST(TimeParse, ReadsEveryRfc3339Form) {
    struct Case {
        const char* text;
        TimePoint t;
    };
    // The offset is taken off to reach UTC: 08:08:09 at +01:00 and 03:38:09 at -03:30 both mean
    // 07:08:09Z.
    const Case cases[] = {
        {"2024-03-05T07:08:09Z", kInstant},
        {"2024-03-05T07:08:09.12Z", kInstant + milliseconds(120)},
        {"2024-03-05T08:08:09.12+01:00", kInstant + milliseconds(120)},
        {"2024-03-05T03:38:09-03:30", kInstant},
        {"2024-03-05T07:08:09.000000001Z", kInstant + nanoseconds(1)},
        {"2024-03-05T07:08:09.1234567891Z", kInstant + nanoseconds(123456789)},  // beyond 9 digits: cut
        {"2024-02-29T00:00:00Z", TimePoint{seconds(1709164800)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parseRFC3339(c.text);
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(*t, c.t);
    }
    // Cast to nanoseconds, the finest step the text can carry, so that the round trip can be
    // exact.
    const TimePoint now = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
    EXPECT_EQ(*parseRFC3339(formatRFC3339Nano(now)), now);
}

TEST(TimeParse, RejectsMalformedTextWithGoMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A layout mismatch quotes the text left over and the layout element it failed on; a field
    // that reads well but is too large or small is named instead. The day limit depends on month
    // and year, so 29 February fails in 2023, and second 60 is refused.
    const Case cases[] = {
        {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
        {"yesterday", R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")"},
        {"2024-03-05 07:08:09Z",
         R"(parsing time "2024-03-05 07:08:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 07:08:09Z" as "T")"},
        {"2024-03-05T07:08:09",
         R"(parsing time "2024-03-05T07:08:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
        {"2024-03-05T07:08:09+0100",
         R"(parsing time "2024-03-05T07:08:09+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
        {"2024-03-05T07:08:09.Z",
         R"(parsing time "2024-03-05T07:08:09.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
        {"2024-3-05T07:08:09Z",
         R"(parsing time "2024-3-05T07:08:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse "3-05T07:08:09Z" as "01")"},
        {"2024-03-05T07:08:09Zjunk", R"(parsing time "2024-03-05T07:08:09Zjunk": extra text: "junk")"},
        {"2024-13-05T07:08:09Z", R"(parsing time "2024-13-05T07:08:09Z": month out of range)"},
        {"2023-02-29T07:08:09Z", R"(parsing time "2023-02-29T07:08:09Z": day out of range)"},
        {"2024-03-00T07:08:09Z", R"(parsing time "2024-03-00T07:08:09Z": day out of range)"},
        {"2024-03-05T24:08:09Z", R"(parsing time "2024-03-05T24:08:09Z": hour out of range)"},
        {"2024-03-05T07:60:09Z", R"(parsing time "2024-03-05T07:60:09Z": minute out of range)"},
        {"2024-03-05T07:08:60Z", R"(parsing time "2024-03-05T07:08:60Z": second out of range)"},
        {"2024-03-05T07:08:09+24:00", R"(parsing time "2024-03-05T07:08:09+24:00": time zone offset out of range)"},
        {"0001-01-01T00:00:00Z", R"(parsing time "0001-01-01T00:00:00Z": time out of range)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parseRFC3339(c.text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().message(), c.message);
    }
}

}  // namespace
}  // namespace kestrova
