#pragma once

// The real ffmpeg on clips a test generates: a plain clip, the frame at a moment, the pixels of a
// colour in a region, and ffprobe's view of a file. Burned-in texts and overlays are found by
// where their colour shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/testkit.hpp"

namespace kestrova::mediatest {

constexpr int kClipWidth = 320;
constexpr int kClipHeight = 240;

inline testkit::RunResult runTool(const testkit::Sandbox& sandbox, const std::string& program,
                                  const std::vector<std::string>& args) {
    return testkit::run(program, args, sandbox.env());
}

// A black 320x240 clip of 2 s with a sine tone, H.264 and AAC.
inline void makeClip(const testkit::Sandbox& sandbox, const std::string& path) {
    const auto made = runTool(sandbox, "ffmpeg",
                              {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               "color=c=black:s=320x240:d=2:r=25", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
    ASSERT_EQ(made.status, 0) << made.err;
}

// A single-frame image of one colour.
inline void makeImage(const testkit::Sandbox& sandbox, const std::string& path, const std::string& colour) {
    const auto made = runTool(sandbox, "ffmpeg",
                              {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               "color=c=" + colour + ":s=32x32", "-frames:v", "1", path});
    ASSERT_EQ(made.status, 0) << made.err;
}

// One decoded frame of a clip: RGB, three bytes a pixel, row by row.
struct Frame {
    int width = 0;
    int height = 0;
    std::string rgb;
};

inline Frame frameAt(const testkit::Sandbox& sandbox, const std::string& path, const std::string& seconds,
                     int width = kClipWidth, int height = kClipHeight) {
    const auto decoded = runTool(sandbox, "ffmpeg",
                                 {"-hide_banner", "-loglevel", "error", "-ss", seconds, "-i", path, "-frames:v", "1",
                                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out.size(), static_cast<std::size_t>(width) * height * 3);
    return {width, height, decoded.out};
}

struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Clearly red or clearly blue, even after the chroma of yuv420p has blurred the edges.
inline bool isRed(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r > 128 && r > g + 60 && r > b + 60; }
inline bool isBlue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 128 && b > r + 60 && b > g + 60; }

template <class Test>
int countPixels(const Frame& frame, const Region& region, Test test) {
    if (frame.rgb.size() != static_cast<std::size_t>(frame.width) * frame.height * 3) return -1;
    int count = 0;
    for (int y = region.y; y < region.y + region.height && y < frame.height; ++y) {
        for (int x = region.x; x < region.x + region.width && x < frame.width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 3;
            const auto channel = [&](std::size_t i) { return static_cast<std::uint8_t>(frame.rgb[at + i]); };
            if (test(channel(0), channel(1), channel(2))) ++count;
        }
    }
    return count;
}

// ffprobe's format duration and streams (codec, size, pixel format) of a file.
inline Value probe(const testkit::Sandbox& sandbox, const std::string& path) {
    const auto probed = runTool(sandbox, "ffprobe",
                                {"-v", "error", "-show_entries",
                                 "format=duration:stream=codec_type,codec_name,width,height,pix_fmt", "-of", "json",
                                 path});
    EXPECT_EQ(probed.status, 0) << probed.err;
    auto parsed = parseJson(probed.out);
    EXPECT_TRUE(parsed.has_value()) << probed.out;
    return parsed ? *parsed : Value();
}

// The output is an H.264 yuv420p video of the clip's size and length with its AAC audio.
inline void expectClipLikeOutput(const testkit::Sandbox& sandbox, const std::string& path) {
    const Value probed = probe(sandbox, path);
    const Value* streams = arrayMember(probed, "streams");
    ASSERT_NE(streams, nullptr) << probed.dump();
    ASSERT_EQ(streams->size(), 2u) << probed.dump();
    for (const Value& stream : *streams) {
        if (stringMember(stream, "codec_type") == "video") {
            EXPECT_EQ(stringMember(stream, "codec_name"), "h264");
            EXPECT_EQ(stringMember(stream, "pix_fmt"), "yuv420p");
            EXPECT_EQ(numberMember(stream, "width"), kClipWidth);
            EXPECT_EQ(numberMember(stream, "height"), kClipHeight);
        } else {
            EXPECT_EQ(stringMember(stream, "codec_name"), "aac");
        }
    }
    const Value* format = objectMember(probed, "format");
    ASSERT_NE(format, nullptr);
    const double duration = std::stod(std::string(stringMember(*format, "duration").value_or("0")));
    EXPECT_NEAR(duration, 2.0, 0.1);
}

}  // namespace kestrova::mediatest
