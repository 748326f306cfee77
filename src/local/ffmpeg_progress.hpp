#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::local {

// Follows ffmpeg's own statistics in its output as it is written (no option is added to the
// planned command line): the first input's "Duration:" and the latest "time=" and "speed=".
class FFmpegProgress {
public:
    // Takes the next piece of output; lines end in "\r" (statistics) or "\n".
    void feed(std::string_view chunk);

    std::optional<double> totalSeconds() const { return total_; }
    std::optional<double> doneSeconds() const { return done_; }
    const std::string& speed() const { return speed_; }  // "1.9x", "" when unknown

    // "<capability>  42%  elapsed 3s  1.9x": the percentage only when the duration is known.
    std::string line(std::string_view capability, double elapsedSeconds) const;

private:
    void readLine(std::string_view line);

    std::string pending_;
    std::optional<double> total_;
    std::optional<double> done_;
    std::string speed_;
};

}  // namespace kestrova::local
