#include "local/plans/plan.hpp"

namespace kestrova::local {

std::vector<std::string> h264OutputArgs(std::string_view encoder, std::string_view bitrate) {
    std::vector<std::string> args{"-c:v", std::string(encoder), "-b:v", std::string(bitrate)};
    if (encoder == "h264_videotoolbox" || encoder == "libx264") {
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    }
    return args;
}

Value videoResponse(const std::string& path) { return Value{{"video_url", path}}; }
Value audioResponse(const std::string& path) { return Value{{"audio_url", path}}; }

}  // namespace kestrova::local
