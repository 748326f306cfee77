#include "local/plans/length.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/format.hpp"
#include "support/numbers.hpp"

namespace kestrova::local {

namespace {

// How far the duration an input's container states may lie from what its streams decode to, and
// an output's own from what it was asked to last (its last frame aside). Measured on our media:
// an MP3 of 22.05 kHz states 56 ms more than it decodes to, and an MP3 output lasts as much longer;
// AAC adds its priming (21 ms at 48 kHz) to what it encodes.
constexpr double kInputSlack = 0.06;
constexpr double kOutputSlack = 0.06;
// atempo keeps a stretched sound's length to within this share (measured 0.7% short at speed 0.1).
constexpr double kStretchShare = 0.01;
// A picture that is copied is cut after its last frames in decoding order, which B-frames put up
// to this many frames past the cut (measured up to 5 on x264 and x265 defaults); 10 frames a second when the
// rate is unknown.
constexpr double kCopiedFrames = 5;
constexpr double kSlowestFrame = 0.1;

// Seconds to the millisecond, for messages.
std::string millis(double seconds) { return formatFloat(std::round(seconds * 1000) / 1000); }

}  // namespace

double lengthTolerance(double seconds, std::size_t inputs, double frameSeconds, double speed) {
    const double stretched = speed == 1 ? 0 : kStretchShare * seconds;
    return static_cast<double>(inputs) * kInputSlack / speed + stretched + std::max(frameSeconds, kOutputSlack);
}

LengthRange lengthAround(double seconds, std::size_t inputs, double frameSeconds, double speed) {
    const double tolerance = lengthTolerance(seconds, inputs, frameSeconds, speed);
    return {seconds - tolerance, seconds + tolerance};
}

double copiedPictureSlack(double frameSeconds) {
    return kCopiedFrames * (frameSeconds > 0 ? frameSeconds : kSlowestFrame);
}

Status checkLength(double seconds, const LengthRange& range) {
    if (seconds >= range.low && seconds <= range.high) return {};
    return fail(textf("输出时长 %s 秒不在预期的 %s 到 %s 秒之内", millis(seconds), millis(std::max(range.low, 0.0)),
                      millis(range.high)));
}

LengthCheck lengthWithin(const LengthRange& range) {
    return [range](double seconds, CallSupport&) { return checkLength(seconds, range); };
}

double frameSeconds(std::string_view rate) {
    const std::size_t slash = rate.find('/');
    const auto frames = parseFloatText(rate.substr(0, slash));
    const auto per = slash == std::string_view::npos ? Result<double>(1.0) : parseFloatText(rate.substr(slash + 1));
    if (!frames || !per || !(*frames > 0) || !(*per > 0) || !std::isfinite(*frames / *per)) return 0;
    return *per / *frames;
}

LengthCheck sameLength(double seconds, double frame, double speed) {
    if (!(seconds > 0)) return {};
    return lengthWithin(lengthAround(seconds / speed, 1, frame, speed));
}

LengthCheck sameLengthAs(std::string path, double speed) {
    return [path = std::move(path), speed](double seconds, CallSupport& call) -> Status {
        auto length = call.mediaDuration(path);
        if (!length) return {};
        return checkLength(seconds, lengthAround(*length / speed, 1, 0, speed));
    };
}

}  // namespace kestrova::local
