#include "support/progress.hpp"

#include <cmath>
#include <ostream>
#include <sys/ioctl.h>

#include "support/format.hpp"
#include "support/utf8.hpp"

namespace kestrova {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

// The terminal's width in columns; 80 when it cannot be asked.
std::size_t terminalWidth(int fd) {
    winsize size{};
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// `text` cut to fit in `columns` runes, leaving the last column free (some terminals wrap when the
// last column is written).
std::string fitted(std::string_view text, std::size_t columns) {
    const std::size_t limit = columns > 1 ? columns - 1 : 0;
    std::string out;
    std::size_t runes = 0;
    for (std::size_t pos = 0; pos < text.size() && runes < limit;) {
        const DecodedRune rune = decodeRune(text, pos);
        if (rune.valid && rune.value >= 0x20) appendRune(out, rune.value);
        pos += rune.size;
        ++runes;
    }
    return out;
}

}  // namespace

ProgressLine::ProgressLine(Context& ctx)
    : ctx_(ctx), active_(ctx.streams.errIsTerminal && ctx.streams.err != nullptr && ctx.env.trimmed("CI").empty()) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(std::string_view text) {
    if (!active_) return;
    const TimePoint now = ctx_.clock.now();
    if (shown_ && now - lastDrawn_ < kRedrawInterval) return;
    lastDrawn_ = now;
    shown_ = true;
    *ctx_.streams.err << '\r' << fitted(text, terminalWidth(ctx_.streams.errFd)) << "\x1b[K" << std::flush;
}

void ProgressLine::clear() {
    if (!active_ || !shown_) return;
    shown_ = false;
    *ctx_.streams.err << "\r\x1b[K" << std::flush;
}

std::string formatElapsed(double seconds) {
    const auto total = static_cast<long long>(std::max(0.0, seconds));
    const long long hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
    if (hours > 0) return textf("%dh%02dm%02ds", hours, minutes, secs);
    if (minutes > 0) return textf("%dm%02ds", minutes, secs);
    return textf("%ds", secs);
}

std::string formatBytes(double bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return textf("%d B", static_cast<long long>(std::max(0.0, bytes)));
    int unit = -1;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    const double tenths = std::round(bytes * 10) / 10;
    return formatFloat(tenths) + (tenths == std::floor(tenths) ? ".0 " : " ") + kUnits[unit];
}

}  // namespace kestrova
