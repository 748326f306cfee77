#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/context.hpp"
#include "support/fake_http.hpp"
#include "support/http.hpp"
#include "support/process.hpp"

namespace kestrova::testkit {

// The test process's own environment at the moment of the call (tests may read it; the program
// only ever sees its invocation's snapshot).
Environment processEnvironment();

// An environment holding exactly `variables`.
Environment environmentOf(const std::map<std::string, std::string>& variables);

// A clock that stands still until a test moves it; every wait moves it by the time waited and is
// recorded, so code that polls or retries runs at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'767'323'045)))  // 2026-01-02T03:04:05Z
        : now_(start) {}
    TimePoint now() override { return now_; }
    void sleepFor(std::chrono::nanoseconds duration) override {
        sleeps.push_back(duration);
        now_ += duration;
    }
    void advance(std::chrono::nanoseconds duration) { now_ += duration; }

    std::vector<std::chrono::nanoseconds> sleeps;

private:
    TimePoint now_;
};

// An invocation context for in-process tests: an environment of its own (nothing of the test
// process's), string streams, the given runner and HTTP client, and a manual clock. Without an
// HTTP client of its own, requests go to `http`, which fails the test on any it was not told of.
class TestContext {
public:
    explicit TestContext(ProcessRunner& runner = systemProcessRunner(), http::Client* client = nullptr);
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    Context& ctx() { return context_; }

    // Sets a variable of the context's environment; std::nullopt removes it.
    void set(const std::string& name, const std::optional<std::string>& value);
    // What the next command reads from standard input.
    void setInput(const std::string& input);
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }
    // Empties both output streams.
    void clearOutput();

    ManualClock clock;
    FakeHttpClient http;

private:
    std::map<std::string, std::string> variables_;
    std::istringstream in_;
    std::ostringstream out_;
    std::ostringstream err_;
    Context context_;
};

}  // namespace kestrova::testkit
