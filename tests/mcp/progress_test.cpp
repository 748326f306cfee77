#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/progress.hpp"

namespace kestrova::mcp {
namespace {

struct Sent {
    double progress;
    std::optional<double> total;
    std::string message;
    bool operator==(const Sent&) const = default;
};

// The notifications of a call whose steps report `reports`, none held back by the rate limit.
std::vector<Sent> notify(const std::vector<ProgressReport>& reports) {
    std::vector<Sent> sent;
    ProgressNotifier notifier(
        "token",
        [&](const Value& params) {
            EXPECT_EQ(params["progressToken"], "token");
            std::optional<double> total;
            if (params.contains("total")) total = params["total"].get<double>();
            sent.push_back({params["progress"].get<double>(), total, params["message"].get<std::string>()});
        },
        std::chrono::milliseconds(0));
    notifier.start("started");
    for (const ProgressReport& report : reports) notifier.report(report);
    return sent;
}

// A download of unknown size, then an ffmpeg run of 10 s, then a second run that starts over:
// one strictly increasing count, each step after the last one reported.
TEST(ProgressNotifier, StepsFollowOneAnotherOnOneIncreasingCount) {
    const auto sent = notify({{1000, 0, "download"},
                              {4000, 0, "download"},
                              {0, 10, "run 0%"},
                              {5, 10, "run 50%"},
                              {5, 10, "run 50%"},  // no news: nothing sent
                              {10, 10, "run 100%"},
                              {2, 10, "second run 20%"}});
    EXPECT_EQ(sent, (std::vector<Sent>{{0, std::nullopt, "started"},
                                       {1000, std::nullopt, "download"},
                                       {4000, std::nullopt, "download"},
                                       {4050, 4100, "run 50%"},
                                       {4100, 4100, "run 100%"},
                                       {4120, 4200, "second run 20%"}}));
}

TEST(ProgressNotifier, HoldsBackWhatComesTooSoon) {
    std::vector<double> sent;
    ProgressNotifier notifier(
        "t", [&](const Value& params) { sent.push_back(params["progress"].get<double>()); }, std::chrono::hours(1));
    notifier.start("started");
    notifier.report({5, 10, "half"});
    EXPECT_EQ(sent, std::vector<double>{0});
}

}  // namespace
}  // namespace kestrova::mcp
