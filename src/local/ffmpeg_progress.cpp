/*
 * Turns ffmpeg's log text, which may arrive cut at any point, into a one-line progress display.
 * feed gathers the pieces and hands each finished line to readLine, which stores the input's
 * length, the position reached and the speed. line formats whatever is stored at that moment and
 * changes nothing, so it can be called between pieces.
 */
#include "local/ffmpeg_progress.hpp"

#include <algorithm>

#include "support/format.hpp"
#include "support/numbers.hpp"
#include "support/progress.hpp"

namespace kestrova::local {

namespace {

// "hh:mm:ss.ff" (optionally negative) in seconds; nothing for "N/A" or anything else.
std::optional<double> clockSeconds(std::string_view text) {
    // The sign comes off first: in "-00:00:01.50" the hours alone would parse as 0 and lose it.
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto hours = parseIntText(text.substr(0, first));
    auto minutes = parseIntText(text.substr(first + 1, second - first - 1));
    auto seconds = parseFloatText(text.substr(second + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;
    const double value = static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *seconds;
    return negative ? -value : value;
}

// The word after `key` up to the next blank or comma.
std::optional<std::string_view> valueAfter(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    return rest.substr(0, rest.find_first_of(" ,"));
}

}  // namespace

void FFmpegProgress::feed(std::string_view chunk) {
    pending_ += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
        readLine(std::string_view(pending_).substr(start, end - start));
    }
    // The unfinished tail waits for the next piece, so "time=00:0" followed by "0:04.00 " and a
    // line end is read as one value.
    pending_.erase(0, start);
}

void FFmpegProgress::readLine(std::string_view line) {
    // Only the first duration that parses is kept; "N/A" leaves total_ empty for a later line to
    // fill.
    if (!total_) {
        if (auto duration = valueAfter(line, "Duration:")) total_ = clockSeconds(*duration);
    }
    if (auto time = valueAfter(line, "time=")) {
        if (auto seconds = clockSeconds(*time)) done_ = std::max(0.0, *seconds);
    }
    // Here "N/A" clears the old speed, whereas an unreadable time keeps the last position.
    if (auto speed = valueAfter(line, "speed=")) speed_ = *speed == "N/A" ? "" : std::string(*speed);
}

std::string FFmpegProgress::line(std::string_view capability, double elapsedSeconds) const {
    std::string text(capability);
    if (total_ && *total_ > 0 && done_) {
        // The time may run past the stated duration, hence the clamp; the cast cuts down, so 59.97
        // of 60 seconds shows 99%.
        const double percent = std::clamp(*done_ / *total_ * 100, 0.0, 100.0);
        text += textf("  %d%%", static_cast<int>(percent));
    }
    text += "  elapsed " + formatElapsed(elapsedSeconds);
    if (!speed_.empty()) text += "  " + speed_;
    return text;
}

}  // namespace kestrova::local
