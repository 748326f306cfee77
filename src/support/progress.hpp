#pragma once

#include <string>
#include <string_view>

#include "support/context.hpp"
#include "support/http.hpp"

namespace kestrova {

// One status line on standard error for a person at a terminal: redrawn in place at most ten
// times a second, never wider than the terminal (so it never wraps), and erased when it is
// cleared or goes away. It draws only when standard error is a terminal and CI is not set;
// otherwise it writes nothing at all, so agents and logs see exactly the same bytes either way.
// Each update that is drawn (or would be) also goes to the context's progress hook, if any.
class ProgressLine {
public:
    explicit ProgressLine(Context& ctx);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // It draws, or reports to a hook: only then is there a reason to follow the step.
    bool active() const { return terminal_ || static_cast<bool>(ctx_.progress); }
    // Shows `text`, with `done` of `total` for the hook (0: unknown), unless the last update was
    // less than a tenth of a second ago.
    void update(std::string_view text, double done = 0, double total = 0);
    // Erases the line now (before a warning or a document is written).
    void clear();
    // Seconds since the line was made; 0 for an inactive line, which never reads the clock.
    double elapsedSeconds() const;

private:
    Context& ctx_;
    bool terminal_;
    bool shown_ = false;    // drawn on the terminal and not cleared since
    bool updated_ = false;  // an update went out since the line was made or cleared
    TimePoint started_{};
    TimePoint lastUpdated_{};
};

enum class Transfer { Download, Upload };

// Shows on `line` how the sending of `request` advances, as
//   download clip.mp4  12.3 MiB / 1.0 GiB  45.6 MiB/s
// (or "upload ..."), without "/ total" while the size is unknown and without the rate before any
// time has passed. An inactive line leaves the request as it is. The line must outlive the sending.
void followTransfer(ProgressLine& line, http::Request& request, Transfer direction, std::string_view name);

// "12s", "3m05s", "1h02m03s": an elapsed time as the progress lines show it.
std::string formatElapsed(double seconds);

// "512 B", "1.5 KiB", "12.3 MiB", "1.0 GiB": a byte count as the progress lines show it.
std::string formatBytes(double bytes);

}  // namespace kestrova
