#pragma once

#include <string>
#include <string_view>

#include "support/context.hpp"

namespace kestrova {

// One status line on standard error for a person at a terminal: redrawn in place at most ten
// times a second, never wider than the terminal (so it never wraps), and erased when it is
// cleared or goes away. It is active only when standard error is a terminal and CI is not set;
// otherwise it writes nothing at all, so agents and logs see exactly the same bytes either way.
class ProgressLine {
public:
    explicit ProgressLine(Context& ctx);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool active() const { return active_; }
    // Shows `text` unless the last drawing was less than a tenth of a second ago.
    void update(std::string_view text);
    // Erases the line now (before a warning or a document is written).
    void clear();

private:
    Context& ctx_;
    bool active_;
    bool shown_ = false;
    TimePoint lastDrawn_{};
};

// "12s", "3m05s", "1h02m03s": an elapsed time as the progress lines show it.
std::string formatElapsed(double seconds);

// "512 B", "1.5 KiB", "12.3 MiB", "1.0 GiB": a byte count as the progress lines show it.
std::string formatBytes(double bytes);

}  // namespace kestrova
