#include "local/plans/registrations.hpp"

#include "local/plans/cut_join.hpp"
#include "local/plans/fetch_file.hpp"
#include "local/plans/filters.hpp"
#include "local/plans/metadata.hpp"
#include "local/plans/overlay.hpp"
#include "local/plans/subtitles.hpp"

namespace kestrova::local {

namespace {

constexpr const char* kGenerated = "generated";

// The tools of a subtitle burn-in: the H.264 encoder, libass and the libraries it renders with.
const std::vector<std::string> kSubtitleTools{"ffmpeg",        "openh264",   "libass",     "libfreetype",
                                              "libfontconfig", "libfribidi", "libharfbuzz"};

}  // namespace

std::vector<Registration> Registrations() {
    return {
        {"fetch-file", kGenerated, {}, fetchFileHandler},
        {"extract-audio", kGenerated, {"ffmpeg", "libmp3lame"}, buildExtractAudioPlan},
        {"add-image-to-video", kGenerated, {"ffmpeg", "openh264", "libpng"}, buildAddImageToVideoPlan},
        {"add-subtitle-to-video", kGenerated, kSubtitleTools, buildAddSubtitleToVideoPlan},
        {"mux-audio-video", kGenerated, {"ffmpeg"}, buildMuxAudioVideoPlan},
        {"fade-video-audio", kGenerated, {"ffmpeg"}, buildFadeVideoAudioPlan},
        {"adjust-video-volume", kGenerated, {"ffmpeg"}, buildAdjustVideoVolumePlan},
        {"fade-audio", kGenerated, {"ffmpeg", "libmp3lame"}, buildFadeAudioPlan},
        {"adjust-audio-speed", kGenerated, {"ffmpeg"}, buildAdjustAudioSpeedPlan},
        {"mix-audio", kGenerated, {"ffmpeg", "libmp3lame"}, buildMixAudioPlan},
        {"probe-audio-metadata", kGenerated, {"ffprobe"}, buildProbeAudioMetadataResult},
        {"probe-video-metadata", kGenerated, {"ffprobe"}, buildProbeVideoMetadataResult},
        {"matte-greenscreen-video", kGenerated, {"ffmpeg", "prores_ks"}, buildMatteGreenscreenVideoResult},
        {"concat-video", kGenerated, {"ffmpeg", "demuxer"}, buildConcatVideoPlan},
        {"flip-video", kGenerated, {"ffmpeg", "openh264"}, buildFlipVideoPlan},
        {"trim-video", kGenerated, {"ffmpeg"}, buildTrimVideoPlan},
        {"adjust-video-speed", kGenerated, {"ffmpeg", "openh264"}, buildAdjustVideoSpeedPlan},
        {"concat-audio", kGenerated, {"ffmpeg", "demuxer"}, buildConcatAudioPlan},
        {"trim-audio", kGenerated, {"ffmpeg"}, buildTrimAudioPlan},
    };
}

}  // namespace kestrova::local
