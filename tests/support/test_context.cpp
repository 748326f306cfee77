#include "support/test_context.hpp"

#include <gtest/gtest.h>

extern char** environ;

namespace kestrova::testkit {

namespace {

// The HTTP client of a test that expects no request at all.
class NoRequests final : public http::Client {
public:
    Result<http::Response> send(const http::Request& request) override {
        ADD_FAILURE() << "unexpected HTTP request: " << request.method << " " << request.url;
        return fail("unexpected HTTP request");
    }
};

}  // namespace

Environment processEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return Environment(std::move(entries));
}

Environment environmentOf(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return Environment(std::move(entries));
}

TestContext::TestContext(ProcessRunner& runner, http::Client* http)
    : noRequests_(http == nullptr ? std::make_unique<NoRequests>() : nullptr),
      context_{IOStreams{&in_, &out_, &err_}, Environment(), runner, http != nullptr ? *http : *noRequests_, clock} {}

void TestContext::set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        variables_[name] = *value;
    } else {
        variables_.erase(name);
    }
    context_.env = environmentOf(variables_);
}

void TestContext::setInput(const std::string& input) {
    in_.clear();
    in_.str(input);
}

void TestContext::clearOutput() {
    out_.str("");
    err_.str("");
}

}  // namespace kestrova::testkit
