#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "support/context.hpp"
#include "support/json.hpp"

namespace kestrova::mcp {

// Turns the progress of a call's steps (an ffmpeg run in seconds, a transfer in bytes, the
// polling of a task in attempts) into the params of notifications/progress for one progress
// token: `progress` strictly increasing over the whole call, `total` when the step's total is
// known, and the step's line as the `message`. A step that starts over (its done count goes
// back, or its total changes) continues after what was already reported: a step with a total
// spans 100 units, one without counts its own units. At most one notification per `interval`.
class ProgressNotifier {
public:
    using Send = std::function<void(const Value& params)>;

    ProgressNotifier(Value token, Send send, std::chrono::milliseconds interval = std::chrono::milliseconds(250))
        : token_(std::move(token)), send_(std::move(send)), interval_(interval) {}

    // Progress 0 with `message`: a host sees that the call has started.
    void start(std::string_view message);
    void report(const ProgressReport& report);

private:
    void emit(double progress, std::optional<double> total, std::string_view message);

    Value token_;
    Send send_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;  // a call's steps report from the threads they run on
    double stepBase_ = 0;
    double stepDone_ = 0;
    double stepTotal_ = -1;  // -1 before the first report
    std::optional<double> sent_;
    std::chrono::steady_clock::time_point sentAt_{};
};

}  // namespace kestrova::mcp
