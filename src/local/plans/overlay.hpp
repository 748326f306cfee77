#pragma once

#include <string>
#include <string_view>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// An image placed on a video, optionally scaled against it and shown in a time window.
Result<FFmpegPlan> buildAddImageToVideoPlan(const Value& params, CallSupport& call);

// Whether the image is scaled: a width or a height is given.
bool hasOverlayScale(const Value& params);
// The scale2ref options "w=<width>:h=<height>": percentages of the video's size, pixels, or -1
// for the side that keeps the image's aspect ratio.
std::string overlayScale2Ref(const Value& params);
// The overlay position "<x>:<y>" on the video (W, H).
std::string overlayPosition(const Value& params);
// The timeline option ":enable='...'" of the start and end times, or "" without either.
std::string overlayEnable(const Value& params);

// A size or a coordinate: "p%" becomes "<base>*<p/100>"; anything else is an expression of its
// own, escaped so that it stays inside its option.
std::string overlayDimension(std::string_view value, std::string_view base);
std::string overlayCoordinate(std::string_view value, std::string_view base);

}  // namespace kestrova::local
