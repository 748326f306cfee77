#include "local/plans/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "local/plans/filter_text.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "support/format.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// A string parameter the user gave: a text that is not blank.
bool supplied(const Value& params, std::string_view key) { return !valueOrDefault(params, key, "").empty(); }

// "p%" as the share p/100 of `base`; any other value as an expression of its own, escaped.
std::string percentOrExpression(std::string_view value, std::string_view base) {
    const std::string_view trimmed = trimSpace(value);
    if (trimmed.ends_with('%')) {
        const auto percent = parseFloatText(trimmed.substr(0, trimmed.size() - 1));
        if (percent && std::isfinite(*percent)) return std::string(base) + "*" + formatFloat(*percent / 100);
    }
    return escapeFilterPath(trimmed);
}

// The filter graph: the image, scaled against the video when a size is given, laid over it, then
// `evenStep` (which makes an odd picture even).
std::string overlayGraph(const Value& params, std::string_view evenStep) {
    const std::string overlay =
        "overlay=" + overlayPosition(params) + overlayEnable(params) + std::string(evenStep) + "[outv]";
    if (!hasOverlayScale(params)) return "[0:v][1:v]" + overlay;
    return "[1:v][0:v]scale2ref=" + overlayScale2Ref(params) + "[wm][base];[base][wm]" + overlay;
}

}  // namespace

Result<FFmpegPlan> buildAddImageToVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(inputs, requiredInputs(params, {"video_url", "sub_image_url"}, call));
    const LocalInputRef& video = inputs[0];
    const LocalInputRef& image = inputs[1];
    KESTROVA_TRY_ASSIGN(output, call.outputPath(".mp4"));

    std::vector<std::string> args{"-y",
                                  "-hide_banner",
                                  "-i",
                                  video.LocalPath,
                                  "-i",
                                  image.LocalPath,
                                  "-filter_complex",
                                  overlayGraph(params, evenSizeStep(call, video.LocalPath)),
                                  "-map",
                                  "[outv]",
                                  "-map",
                                  "0:a:0?",
                                  "-c:a",
                                  "aac",
                                  "-b:a",
                                  "128k"};
    std::ranges::copy(h264OutputArgs(call.h264Encoder(), "1300k"), std::back_inserter(args));
    args.push_back(output);
    return FFmpegPlan{std::move(args), videoResponse(output)};
}

bool hasOverlayScale(const Value& params) {
    return supplied(params, "sub_image_width") || supplied(params, "sub_image_height");
}

// scale2ref reads iw and ih as the size of its reference (the video), and main_w, main_h and mdar
// as the size and aspect of what it scales (the image). A bare -1 would keep the video's aspect
// ratio, so it becomes the image's aspect applied to the other side; both -1 keep the image's size.
std::string overlayScale2Ref(const Value& params) {
    const std::string width = valueOrDefault(params, "sub_image_width", "10%");
    const std::string height = valueOrDefault(params, "sub_image_height", "5%");
    const bool keepWidth = trimSpace(width) == "-1";
    const bool keepHeight = trimSpace(height) == "-1";
    if (keepWidth && keepHeight) return "w=main_w:h=main_h";
    return "w=" + (keepWidth ? std::string("oh*mdar") : overlayDimension(width, "iw")) +
           ":h=" + (keepHeight ? std::string("ow/mdar") : overlayDimension(height, "ih"));
}

std::string overlayPosition(const Value& params) {
    return overlayCoordinate(valueOrDefault(params, "sub_image_pos_x", "85%"), "W") + ":" +
           overlayCoordinate(valueOrDefault(params, "sub_image_pos_y", "90%"), "H");
}

std::string overlayEnable(const Value& params) {
    const auto start = numberField(params, "start_time");
    const auto end = numberField(params, "end_time");
    if (start && end) return ":enable='between(t," + formatFloat(*start) + "," + formatFloat(*end) + ")'";
    if (start) return ":enable='gte(t," + formatFloat(*start) + ")'";
    if (end) return ":enable='lte(t," + formatFloat(*end) + ")'";
    return "";
}

std::string overlayDimension(std::string_view value, std::string_view base) { return percentOrExpression(value, base); }

std::string overlayCoordinate(std::string_view value, std::string_view base) {
    return percentOrExpression(value, base);
}

std::vector<HandlerRow> overlayHandlers() {
    return {
        {"add-image-to-video", buildAddImageToVideoPlan},
    };
}

}  // namespace kestrova::local
