#include "local/plans/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "local/plans/length.hpp"
#include "local/plans/params.hpp"
#include "local/plans/registrations.hpp"
#include "output/classify.hpp"
#include "support/format.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// A string parameter the user gave: a text that is not blank.
bool supplied(const Value& params, std::string_view key) { return !valueOrDefault(params, key, "").empty(); }

// A number written in full, finite.
std::optional<double> finiteNumber(std::string_view text) {
    const auto number = parseFloatText(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return *number;
}

// "p%" as the share p/100 of `base`, or a number of pixels; nothing for another text, or for a
// value at or below 0 where only sizes above 0 serve.
std::optional<std::string> percentOrPixels(std::string_view value, std::string_view base, bool positive) {
    const std::string_view trimmed = trimSpace(value);
    const bool percent = trimmed.ends_with('%');
    const auto number = finiteNumber(percent ? trimmed.substr(0, trimmed.size() - 1) : trimmed);
    if (!number || (positive && !(*number > 0))) return std::nullopt;
    return percent ? std::string(base) + "*" + formatFloat(*number / 100) : formatFloat(*number);
}

Result<std::string> overlaySize(const Value& params, std::string_view key, std::string_view fallback,
                                std::string_view base) {
    auto size = percentOrPixels(valueOrDefault(params, key, fallback), base, true);
    if (!size) return fail(output::mustBe(key, "大于 0 的像素值或百分比（如 160、10%），或 -1（按图片宽高比）"));
    return std::move(*size);
}

Result<std::string> overlayCoordinate(const Value& params, std::string_view key, std::string_view fallback,
                                      std::string_view base) {
    auto coordinate = percentOrPixels(valueOrDefault(params, key, fallback), base, false);
    if (!coordinate) return fail(output::mustBe(key, "像素值或百分比（如 20、85%）"));
    return std::move(*coordinate);
}

// The overlay filter of the image at its place and time ("overlay=..."), and the scale2ref options
// when it is scaled ("" when not).
struct Placement {
    std::string overlay;
    std::string scale;
};

Result<Placement> placement(const Value& params) {
    KESTROVA_TRY_ASSIGN(position, overlayPosition(params));
    KESTROVA_TRY_ASSIGN(enable, overlayEnable(params));
    std::string overlay = "overlay=" + position + enable;
    if (!hasOverlayScale(params)) return Placement{std::move(overlay), ""};
    KESTROVA_TRY_ASSIGN(scale, overlayScale2Ref(params));
    return Placement{std::move(overlay), std::move(scale)};
}

// The filter graph: the image, scaled against the video when a size is given, laid over it, then
// `evenStep` (which makes an odd picture even).
std::string overlayGraph(const Placement& placed, std::string_view evenStep) {
    const std::string overlay = placed.overlay + std::string(evenStep) + "[outv]";
    if (placed.scale.empty()) return "[0:v][1:v]" + overlay;
    return "[1:v][0:v]scale2ref=" + placed.scale + "[wm][base];[base][wm]" + overlay;
}

}  // namespace

Result<FFmpegPlan> buildAddImageToVideoPlan(const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(inputs, requiredInputs(params, {"video_url", "sub_image_url"}, call));
    const LocalInputRef& video = inputs[0];
    const LocalInputRef& image = inputs[1];
    KESTROVA_TRY_ASSIGN(placed, placement(params));
    KESTROVA_TRY_ASSIGN(probed, probeVideoInput(video, call));
    KESTROVA_TRY_ASSIGN(output, videoOutputPath(call));
    const std::string graph = overlayGraph(placed, evenSizeStep(probed.picture.width, probed.picture.height));

    std::vector<std::string> args{
        "-y",  "-hide_banner", "-i",     video.LocalPath, "-i",    image.LocalPath, "-filter_complex",
        graph, "-map",         "[outv]", "-map",          "0:a:0?"};
    std::ranges::copy(aacSound(), std::back_inserter(args));
    std::ranges::copy(h264OutputArgs(call.h264Encoder(), "1300k"), std::back_inserter(args));
    args.push_back(output);
    FFmpegPlan plan{std::move(args), videoResponse(output)};
    plan.checkLength = sameLength(probed.duration, probed.frame);
    return plan;
}

bool hasOverlayScale(const Value& params) {
    return supplied(params, "sub_image_width") || supplied(params, "sub_image_height");
}

// scale2ref reads iw and ih as the size of its reference (the video), and main_w, main_h and mdar
// as the size and aspect of what it scales (the image). A bare -1 would keep the video's aspect
// ratio, so it becomes the image's aspect applied to the other side; both -1 keep the image's size.
Result<std::string> overlayScale2Ref(const Value& params) {
    const bool keepWidth = trimSpace(valueOrDefault(params, "sub_image_width", "")) == "-1";
    const bool keepHeight = trimSpace(valueOrDefault(params, "sub_image_height", "")) == "-1";
    if (keepWidth && keepHeight) return std::string("w=main_w:h=main_h");
    const auto side = [&](bool keep, std::string_view kept, std::string_view key, std::string_view fallback,
                          std::string_view base) -> Result<std::string> {
        if (keep) return std::string(kept);
        return overlaySize(params, key, fallback, base);
    };
    KESTROVA_TRY_ASSIGN(width, side(keepWidth, "oh*mdar", "sub_image_width", "10%", "iw"));
    KESTROVA_TRY_ASSIGN(height, side(keepHeight, "ow/mdar", "sub_image_height", "5%", "ih"));
    return "w=" + width + ":h=" + height;
}

Result<std::string> overlayPosition(const Value& params) {
    KESTROVA_TRY_ASSIGN(x, overlayCoordinate(params, "sub_image_pos_x", "85%", "W"));
    KESTROVA_TRY_ASSIGN(y, overlayCoordinate(params, "sub_image_pos_y", "90%", "H"));
    return x + ":" + y;
}

Result<std::string> overlayEnable(const Value& params) {
    KESTROVA_TRY_ASSIGN(start, optionalFloatParam(params, "start_time"));
    KESTROVA_TRY_ASSIGN(end, optionalFloatParam(params, "end_time"));
    if (start && end && !(*start < *end)) return fail(output::mustBeAbove("end_time", "start_time"));
    if (start && end) return ":enable='between(t," + formatFloat(*start) + "," + formatFloat(*end) + ")'";
    if (start) return ":enable='gte(t," + formatFloat(*start) + ")'";
    if (end) return ":enable='lte(t," + formatFloat(*end) + ")'";
    return std::string();
}

std::vector<HandlerRow> overlayHandlers() {
    return {
        {"add-image-to-video", buildAddImageToVideoPlan},
    };
}

}  // namespace kestrova::local
