#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// The length a right output has: no success for a file that lasts another, whatever ffmpeg said.
// The tolerances are measured on the media the tests make (phone clips, a varying rate, odd and
// 10-bit pictures, WebM, MP3 and Opus): what right outputs differ by, with room to spare, and far
// below what a wrong join or cut is off by.

// The seconds that a right output may last.
struct LengthRange {
    double low = 0;
    double high = 0;
};

// How far a right output's length may lie from the `seconds` planned from its inputs: the duration
// that each input's container states may be off what its streams decode to (an MP3 counts its
// encoder's delay and padding), stretched as the plan stretches time by 1 / `speed` (which is
// itself exact only to a share of the length), and the output's own by its last frame
// (`frameSeconds`, 0 for sound alone) or its audio encoder's padding.
double lengthTolerance(double seconds, std::size_t inputs, double frameSeconds, double speed = 1);
// `seconds` give or take lengthTolerance.
LengthRange lengthAround(double seconds, std::size_t inputs, double frameSeconds, double speed = 1);
// How far past its cut a copied picture may run: the frames that B-frames reorder behind it.
// `frameSeconds` 0 for an unknown rate.
double copiedPictureSlack(double frameSeconds);
// "输出时长 <s> 秒不在预期的 <low> 到 <high> 秒之内" unless `seconds` lies in the range.
Status checkLength(double seconds, const LengthRange& range);
// A CheckLength for a range known when the plan is made.
LengthCheck lengthWithin(const LengthRange& range);
// The seconds of one frame at a frame rate ("30000/1001", "25"); 0 when unknown.
double frameSeconds(std::string_view rate);
// The check of an output as long as an input of `seconds` whose frames last `frame` seconds,
// stretched by 1 / `speed`; none when the input's length is unknown.
LengthCheck sameLength(double seconds, double frame, double speed = 1);
// The same for the input `path`, whose length is probed when the check runs (a plan that had no
// reason to probe it before); an input of unknown length passes.
LengthCheck sameLengthAs(std::string path, double speed = 1);

}  // namespace kestrova::local
