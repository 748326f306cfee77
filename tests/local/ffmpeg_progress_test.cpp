#include "local/ffmpeg_progress.hpp"

#include <gtest/gtest.h>

namespace kestrova::local {
namespace {

TEST(FFmpegProgress, FollowsTheStatisticsAcrossChunks) {
    FFmpegProgress progress;
    EXPECT_EQ(progress.line("trim-video", 0), "trim-video  elapsed 0s");
    progress.feed("Input #0, mov,mp4\n  Duration: 00:01:40.00, start: 0.000000, bitrate: 47 kb/s\n");
    progress.feed("frame=    1 fps=0.0 q=0.0 size=       0kB time=-00:00:00.07 bitrate=N/A speed=N/A    \r");
    EXPECT_EQ(progress.totalSeconds(), 100.0);
    EXPECT_EQ(progress.doneSeconds(), 0.0);
    EXPECT_EQ(progress.speed(), "");
    progress.feed("frame=  500 fps=250 q=-1.0 size=  1024kB ti");
    EXPECT_EQ(progress.doneSeconds(), 0.0);  // the line is not complete yet
    progress.feed("me=00:00:42.50 bitrate=  49.2kbits/s speed=1.9x    \r");
    EXPECT_EQ(progress.doneSeconds(), 42.5);
    EXPECT_EQ(progress.line("trim-video", 3.2), "trim-video  42%  elapsed 3s  1.9x");
    // A later input's duration does not replace the first.
    progress.feed("Input #1, wav\n  Duration: 00:00:05.00, start: 0\n");
    EXPECT_EQ(progress.totalSeconds(), 100.0);
}

TEST(FFmpegProgress, UnknownDurationShowsNoPercentage) {
    FFmpegProgress progress;
    progress.feed("  Duration: N/A, start: 0.000000, bitrate: N/A\nframe=1 time=00:00:02.00 speed=2x\r");
    EXPECT_EQ(progress.totalSeconds(), std::nullopt);
    EXPECT_EQ(progress.line("concat-video", 65), "concat-video  elapsed 1m05s  2x");
}

}  // namespace
}  // namespace kestrova::local
