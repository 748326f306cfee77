#pragma once

#include <span>
#include <string_view>

namespace kestrova::local::admission {

// How the presence of a tool or FFmpeg feature is found out.
enum class ProbeKind {
    SuiteVersion,  // the program itself, `-version` at least 5.1 (ffmpeg, ffprobe)
    Listing,       // a listing of ffmpeg (`-hide_banner <listingOption>`) contains `needle`
    BuildConfig,   // `ffmpeg -version` names the library, else pkg-config knows `pkgConfigModule`
    H264Encoder,   // an H.264 encoder among the encoders: libopenh264, else a stand-in
};

// One reviewed local tool or FFmpeg build feature: everything probing, readiness, install guidance
// and the admission report say about it. The table is the allow-list, in its fixed order.
struct LocalTool {
    std::string_view name;  // the allow-list name, the key of the environment cache
    ProbeKind probe;
    std::string_view listingOption = "";    // Listing and H264Encoder: -encoders, -demuxers, -filters, -decoders
    std::string_view needle = "";           // what the listing must contain (case-insensitive)
    std::string_view pkgConfigModule = "";  // the module whose version pkg-config reports
    std::string_view debianPackage = "";    // the package that brings it on Debian/Ubuntu besides ffmpeg
    std::string_view installHint = "";      // what a user missing it should do; "" for none
    std::string_view approvedAnchor = "";   // the reviewed library version, where one was approved
};

// The 15 tools in allow-list order: ffmpeg and ffprobe (required), then the 13 features.
std::span<const LocalTool> localTools();

// The row of `name` (exact, case-sensitive); nullptr for a name off the allow-list.
const LocalTool* findLocalTool(std::string_view name);

// Local execution cannot do without these: the SuiteVersion rows.
bool isRequiredTool(const LocalTool& tool);

}  // namespace kestrova::local::admission
