#include "support/context.hpp"

#include <algorithm>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "support/http.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

extern char** environ;

namespace kestrova {

namespace {

std::string_view entryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

class SystemClock final : public Clock {
public:
    TimePoint now() override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    }
    void sleepFor(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::vector<std::string> processEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace

bool sleepUnlessStopped(Clock& clock, std::chrono::nanoseconds duration, const StopToken& stop) {
    if (!stop.stoppable()) {
        clock.sleepFor(duration);
        return true;
    }
    constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(100);
    for (auto left = duration; !stop.stopRequested(); left -= kSlice) {
        if (left <= std::chrono::nanoseconds::zero()) return true;
        clock.sleepFor(std::min(left, kSlice));
    }
    return false;
}

Environment::Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (const std::string& entry : entries_) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        variables_.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
    }
}

std::optional<std::string_view> Environment::lookup(std::string_view name) const {
    const auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return std::string_view(found->second);
}

std::string_view Environment::get(std::string_view name) const { return lookup(name).value_or(std::string_view()); }

std::string_view Environment::trimmed(std::string_view name) const { return trimSpace(get(name)); }

Environment Environment::with(std::string_view name, std::string_view value) const {
    std::vector<std::string> entries = entries_;
    std::string entry = std::string(name) + "=" + std::string(value);
    bool replaced = false;
    for (std::string& existing : entries) {
        if (existing.find('=') != std::string::npos && entryName(existing) == name) {
            // Every entry of the name gets the new value, so no earlier one can shadow it.
            existing = entry;
            replaced = true;
        }
    }
    if (!replaced) entries.push_back(std::move(entry));
    return Environment(std::move(entries));
}

std::string Environment::tempDir() const {
    const std::string_view dir = get("TMPDIR");
    return dir.empty() ? "/tmp" : std::string(dir);
}

Context& processContext() {
    // Built once and never torn down: the process ends right after the one command it runs, and
    // children or the HTTP client may still be in use while static objects are destroyed.
    static Context& context = []() -> Context& {
        Environment env(processEnvironment());
        http::Client* client = http::newCurlClient(env).release();
        return *new Context{IOStreams{&std::cin, &std::cout, &std::cerr, STDIN_FILENO, ::isatty(STDIN_FILENO) == 1,
                                      ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1, STDERR_FILENO,
                                      STDOUT_FILENO},
                            std::move(env), systemProcessRunner(), *client, *new SystemClock};
    }();
    return context;
}

}  // namespace kestrova
