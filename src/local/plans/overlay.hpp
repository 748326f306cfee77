#pragma once

#include <string>
#include <string_view>

#include "local/plans/plan.hpp"

namespace kestrova::local {

// An image placed on a video, optionally scaled against it and shown in a time window.
Result<FFmpegPlan> buildAddImageToVideoPlan(const Value& params, CallSupport& call);

// Whether the image is scaled: a width or a height is given.
bool hasOverlayScale(const Value& params);

// The placement is checked before anything runs: a value that is not what its parameter takes is
// that parameter's error, not ffmpeg's.

// The scale2ref options "w=<width>:h=<height>": percentages of the video's size or pixels (above
// 0), or -1 for the side that keeps the image's aspect ratio.
Result<std::string> overlayScale2Ref(const Value& params);
// The overlay position "<x>:<y>" on the video (W, H): pixels or percentages.
Result<std::string> overlayPosition(const Value& params);
// The timeline option ":enable='...'" of the start and end times, or "" without either; the end
// must come after the start.
Result<std::string> overlayEnable(const Value& params);

}  // namespace kestrova::local
