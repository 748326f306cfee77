#include "mcp/progress.hpp"

#include <algorithm>

namespace kestrova::mcp {

namespace {

constexpr double kStepSpan = 100;

}  // namespace

void ProgressNotifier::start(std::string_view message) {
    const std::lock_guard lock(mutex_);
    emit(0, std::nullopt, message);
}

void ProgressNotifier::report(const ProgressReport& report) {
    const std::lock_guard lock(mutex_);
    const double done = std::max(0.0, report.done);
    if (report.total != stepTotal_ || done < stepDone_) {
        stepBase_ = sent_.value_or(0);
        stepTotal_ = report.total;
    }
    stepDone_ = done;
    if (report.total > 0) {
        emit(stepBase_ + kStepSpan * std::min(done, report.total) / report.total, stepBase_ + kStepSpan, report.text);
    } else {
        emit(stepBase_ + done, std::nullopt, report.text);
    }
}

void ProgressNotifier::emit(double progress, std::optional<double> total, std::string_view message) {
    const auto now = std::chrono::steady_clock::now();
    if (sent_ && (progress <= *sent_ || now - sentAt_ < interval_)) return;
    sent_ = progress;
    sentAt_ = now;
    Value params{{"progressToken", token_}, {"progress", progress}, {"message", message}};
    if (total) params["total"] = *total;
    send_(params);
}

}  // namespace kestrova::mcp
