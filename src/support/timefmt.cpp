/*
 * Converts nanosecond time points to RFC 3339 text and back. The four public formatters share one
 * routine and differ only in the zone offset and in whether a fraction is written. Parsing goes
 * through a single-use reader that moves a cursor over the text and remembers the element it
 * expects, so that a failure can name both. It checks the whole syntax first, then the ranges, and
 * only then computes the instant.
 */
#include "support/timefmt.hpp"

#include <ctime>
#include <limits>
#include <string_view>

#include "support/format.hpp"

namespace kestrova {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Used only in the error text; the grammar itself is spelled out step by step in parse(), so
// changing this string does not change what is accepted.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// `width` is a minimum: 7 in width 2 gives "07", while a longer number is written whole.
void appendDigits(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// Formats `t` as seen in a zone `offset` seconds east of UTC.
std::string format(TimePoint t, long offset, bool withFraction) {
    // Shifting the instant by the offset lets the UTC calendar arithmetic below yield the local
    // date and time.
    const auto local = t + seconds(offset);
    // Rounds down rather than towards zero, so `sinceMidnight` is not negative before 1970: one
    // second before the epoch is day -1 at 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const nanoseconds sinceMidnight = local - day;
    const auto time = std::chrono::hh_mm_ss<nanoseconds>(sinceMidnight);

    std::string out;
    appendDigits(out, static_cast<int>(date.year()), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    appendDigits(out, time.hours().count(), 2);
    out += ':';
    appendDigits(out, time.minutes().count(), 2);
    out += ':';
    appendDigits(out, time.seconds().count(), 2);
    if (withFraction && time.subseconds().count() != 0) {
        std::string fraction;
        // Padding to nine digits keeps the place value before the zeros are stripped: 5,000,000 ns
        // becomes "005000000", then ".005".
        appendDigits(fraction, time.subseconds().count(), 9);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += '.';
        out += fraction;
    }
    if (offset == 0) {
        out += 'Z';
        return out;
    }
    // The sign is written separately, so the division works on the magnitude: -12600 gives 210
    // minutes and "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;  // offset seconds are dropped
    out += offset < 0 ? '-' : '+';
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
    return out;
}

// The offset is looked up for the instant itself, since daylight saving can change it during the
// year. If the conversion fails, 0 makes the caller print the same instant in UTC.
long localOffset(TimePoint t) {
    const std::time_t secs = static_cast<std::time_t>(std::chrono::floor<seconds>(t).time_since_epoch().count());
    std::tm parts{};
    if (::localtime_r(&secs, &parts) == nullptr) return 0;
    return parts.tm_gmtoff;
}

// A strict reader of "2006-01-02T15:04:05[.fraction](Z|±07:00)"; its error texts name the layout
// element that failed, the texts agents and users match on.
class TimeParser {
public:
    explicit TimeParser(const std::string& text) : text_(text) {}

    // Call once per object: the cursor is not reset.
    Result<TimePoint> parse() {
        long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        // The chain stops at the first mismatch, leaving `element_` and `pos_` describing it. For
        // "2024-1-05" the error says that "1-05" cannot be parsed as "01".
        if (!number(year, 4, "2006") || !literal('-', "-") || !number(month, 2, "01") || !literal('-', "-") ||
            !number(day, 2, "02") || !literal('T', "T") || !number(hour, 2, "15") || !literal(':', ":") ||
            !number(minute, 2, "04") || !literal(':', ":") || !number(second, 2, "05")) {
            return fail(cannotParse());
        }
        long long nanos = 0;
        // A dot without a digit after it is not consumed, so the zone check below reports it.
        if (pos_ + 1 < text_.size() && text_[pos_] == '.' && isDigit(text_[pos_ + 1])) {
            std::size_t digits = 0;
            for (++pos_; pos_ < text_.size() && isDigit(text_[pos_]); ++pos_, ++digits) {
                if (digits < 9) nanos = nanos * 10 + (text_[pos_] - '0');  // further digits are cut
            }
            // Scales a short fraction to nanoseconds: ".25" gives 25 after two digits, and seven
            // more multiplications make 250,000,000.
            for (; digits < 9; ++digits) nanos *= 10;
        }
        long long offset = 0;
        element_ = "Z07:00";
        if (pos_ < text_.size() && text_[pos_] == 'Z') {
            ++pos_;
        } else {
            if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return fail(cannotParse());
            const bool west = text_[pos_] == '-';
            const std::size_t zoneStart = pos_++;
            long long zoneHour = 0, zoneMinute = 0;
            // Uses digitsAt rather than number so that `element_` keeps naming the whole zone.
            if (!digitsAt(zoneHour, 2) || !literal(':', "Z07:00") || !digitsAt(zoneMinute, 2)) {
                // Goes back to the sign, so the error quotes the zone from its start, as in
                // "+8:00".
                pos_ = zoneStart;
                return fail(cannotParse());
            }
            if (zoneHour > 23 || zoneMinute > 59) return fail(problem("time zone offset out of range"));
            offset = (zoneHour * 3600 + zoneMinute * 60) * (west ? -1 : 1);
        }
        if (pos_ != text_.size()) return fail(problem("extra text: " + quote(text_.substr(pos_))));

        if (month < 1 || month > 12) return fail(problem("month out of range"));
        const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                               std::chrono::month(static_cast<unsigned>(month)),
                                               std::chrono::day(static_cast<unsigned>(day))};
        // ok() knows month lengths and leap years: 2024-02-29 passes and 2023-02-29 fails.
        if (day < 1 || !date.ok()) return fail(problem("day out of range"));
        if (hour > 23) return fail(problem("hour out of range"));
        if (minute > 59) return fail(problem("minute out of range"));
        // A leap second written as 60 is rejected as well.
        if (second > 59) return fail(problem("second out of range"));

        const long long days = std::chrono::sys_days(date).time_since_epoch().count();
        // The text holds local time, so the offset is subtracted: 08:00:00+08:00 on 1970-01-01 is
        // 28800 - 28800 = 0.
        const long long secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
        // Four-digit years reach far beyond what 64-bit nanoseconds can hold (about 1677 to 2262).
        // The spare second leaves room for adding `nanos` without overflow.
        constexpr long long kLimit = std::numeric_limits<long long>::max() / 1'000'000'000 - 1;
        if (secs > kLimit || secs < -kLimit) return fail(problem("time out of range"));
        return TimePoint(nanoseconds(secs * 1'000'000'000 + nanos));
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // On failure the cursor stays at the offending character and `value` is partial; callers must
    // rewind it themselves.
    bool digitsAt(long long& value, int width) {
        value = 0;
        for (int i = 0; i < width; ++i, ++pos_) {
            if (pos_ >= text_.size() || !isDigit(text_[pos_])) return false;
            value = value * 10 + (text_[pos_] - '0');
        }
        return true;
    }

    // Rewinds on failure, so the error quotes the field from its first digit.
    bool number(long long& value, int width, std::string_view element) {
        element_ = element;
        const std::size_t start = pos_;
        if (digitsAt(value, width)) return true;
        pos_ = start;
        return false;
    }

    bool literal(char c, std::string_view element) {
        element_ = element;
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // `parsing time "VALUE" as "LAYOUT": cannot parse "REST" as "ELEMENT"`
    std::string cannotParse() const {
        return "parsing time " + quote(text_) + " as " + quote(kLayout) + ": cannot parse " +
               quote(std::string_view(text_).substr(pos_)) + " as " + quote(element_);
    }

    std::string problem(const std::string& message) const { return "parsing time " + quote(text_) + ": " + message; }

    // A reference, not a copy: the string must outlive the parser.
    const std::string& text_;
    std::size_t pos_ = 0;
    std::string_view element_;
};

}  // namespace

std::string formatRFC3339(TimePoint t) { return format(t, 0, false); }
std::string formatRFC3339Nano(TimePoint t) { return format(t, 0, true); }
std::string formatRFC3339Local(TimePoint t) { return format(t, localOffset(t), false); }
std::string formatRFC3339NanoLocal(TimePoint t) { return format(t, localOffset(t), true); }

Result<TimePoint> parseRFC3339(const std::string& text) { return TimeParser(text).parse(); }

}  // namespace kestrova
