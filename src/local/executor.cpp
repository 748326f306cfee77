#include "local/executor.hpp"

#include <algorithm>
#include <array>

#include "catalog/constraints.hpp"

// Placeholder until the local executor lands: the registered names, and no execution.
namespace kestrova::local {

Status Execute(Context&, const std::string&, const Value&, const LocalOptions&) {
    return fail("local execution is not available yet");
}

bool Has(std::string_view command) {
    static constexpr std::array<std::string_view, 19> kRegistered = {
        "fetch-file",           "extract-audio",    "add-image-to-video",      "add-subtitle-to-video",
        "mux-audio-video",      "fade-video-audio", "adjust-video-volume",     "fade-audio",
        "adjust-audio-speed",   "mix-audio",        "probe-audio-metadata",    "probe-video-metadata",
        "matte-greenscreen-video", "concat-video",  "flip-video",              "trim-video",
        "adjust-video-speed",   "concat-audio",     "trim-audio"};
    return std::ranges::find(kRegistered, catalog::normalizeCapabilityName(std::string(command))) != kRegistered.end();
}

}  // namespace kestrova::local
