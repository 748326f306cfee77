#pragma once

#include <chrono>
#include <string>

#include "support/error.hpp"

namespace kestrova {

// Wall-clock time to the nanosecond, as every time stamp of the program is kept.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC ("Z"): whole seconds (sub-seconds truncated), or with up to nine
// fractional digits and trailing zeros removed (no "." when the fraction is zero).
std::string formatRFC3339(TimePoint t);
std::string formatRFC3339Nano(TimePoint t);

// The same in the local time zone ("+08:00"; "Z" when the offset is zero).
std::string formatRFC3339Local(TimePoint t);
std::string formatRFC3339NanoLocal(TimePoint t);

// Parses RFC 3339 with an optional fraction and a "Z" or ±hh:mm zone.
Result<TimePoint> parseRFC3339(const std::string& text);

}  // namespace kestrova
