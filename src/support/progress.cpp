#include "support/progress.hpp"

#include <algorithm>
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

// The columns a rune takes: 0 for a control character, which is left out (names and statuses
// come from outside and must not move the cursor or start an escape sequence), 2 for the wide
// East Asian scripts and pictographs, 1 otherwise. Counting a rune too wide only shortens the line.
std::size_t columnsOf(char32_t rune) {
    if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return 0;
    const bool wide = (rune >= 0x1100 && rune <= 0x115F) || (rune >= 0x2E80 && rune <= 0xA4CF) ||
                      (rune >= 0xAC00 && rune <= 0xD7A3) || (rune >= 0xF900 && rune <= 0xFAFF) ||
                      (rune >= 0xFE30 && rune <= 0xFE4F) || (rune >= 0xFF00 && rune <= 0xFF60) ||
                      (rune >= 0xFFE0 && rune <= 0xFFE6) || (rune >= 0x1F300 && rune <= 0x1FAFF) ||
                      (rune >= 0x20000 && rune <= 0x3FFFD);
    return wide ? 2 : 1;
}

// `text` without control characters or invalid bytes, cut to fit in `columns`, leaving the last
// column free (some terminals wrap when the last column is written).
std::string fitted(std::string_view text, std::size_t columns) {
    const std::size_t limit = columns > 1 ? columns - 1 : 0;
    std::string out;
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        pos += rune.size;
        const std::size_t width = rune.valid ? columnsOf(rune.value) : 0;
        if (width == 0) continue;
        if (used + width > limit) break;
        used += width;
        appendRune(out, rune.value);
    }
    return out;
}

std::string transferText(std::string_view label, std::int64_t done, std::int64_t total, double seconds) {
    std::string text = std::string(label) + "  " + formatBytes(static_cast<double>(done));
    if (total >= 0) text += " / " + formatBytes(static_cast<double>(total));
    if (seconds > 0) text += "  " + formatBytes(static_cast<double>(done) / seconds) + "/s";
    return text;
}

}  // namespace

ProgressLine::ProgressLine(Context& ctx)
    : ctx_(ctx), terminal_(ctx.streams.errIsTerminal && ctx.streams.err != nullptr && ctx.env.trimmed("CI").empty()) {
    if (active()) started_ = ctx_.clock.now();
}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(std::string_view text, double done, double total) {
    if (!active()) return;
    const TimePoint now = ctx_.clock.now();
    // A clock set back is no reason to stop redrawing.
    if (updated_ && now >= lastUpdated_ && now - lastUpdated_ < kRedrawInterval) return;
    lastUpdated_ = now;
    updated_ = true;
    if (ctx_.progress) ctx_.progress(ProgressReport{done, total, text});
    if (!terminal_) return;
    shown_ = true;
    *ctx_.streams.err << '\r' << fitted(text, terminalWidth(ctx_.streams.errFd)) << "\x1b[K" << std::flush;
}

void ProgressLine::clear() {
    updated_ = false;
    if (!terminal_ || !shown_) return;
    shown_ = false;
    *ctx_.streams.err << "\r\x1b[K" << std::flush;
}

double ProgressLine::elapsedSeconds() const {
    if (!active()) return 0;
    return std::max(0.0, std::chrono::duration<double>(ctx_.clock.now() - started_).count());
}

void followTransfer(ProgressLine& line, http::Request& request, Transfer direction, std::string_view name) {
    if (!line.active()) return;
    const bool upload = direction == Transfer::Upload;
    std::string label = (upload ? "upload " : "download ") + std::string(name);
    request.onProgress = [&line, upload, label = std::move(label)](const http::Progress& progress) {
        const std::int64_t done = upload ? progress.uploaded : progress.downloaded;
        const std::int64_t total = upload ? progress.uploadTotal : progress.downloadTotal;
        line.update(transferText(label, done, total, line.elapsedSeconds()), static_cast<double>(done),
                    static_cast<double>(std::max<std::int64_t>(total, 0)));
    };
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
    // Up a unit also when the tenths would round to 1024 ("1023.96 KiB" shows as "1.0 MiB").
    while (bytes >= 1024 - 0.05 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    const double tenths = std::round(bytes * 10) / 10;
    return formatFloat(tenths) + (tenths == std::floor(tenths) ? ".0 " : " ") + kUnits[unit];
}

}  // namespace kestrova
