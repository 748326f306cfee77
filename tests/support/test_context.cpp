/*
 * Builds the environments and string streams with which tests run the program's code inside their
 * own process. A test context keeps its variables in a map and rebuilds the whole environment from
 * it on each change, so the test process's variables stay out. Streams can be refilled or emptied
 * between commands.
 */
#include "support/test_context.hpp"

#include <gtest/gtest.h>

extern char** environ;

namespace kestrova::testkit {

Environment processEnvironment() {
    std::vector<std::string> entries;
    // The array ends with a null entry, and the array pointer itself may be null once the
    // environment was cleared.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return Environment(std::move(entries));
}

Environment environmentOf(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return Environment(std::move(entries));
}

// context_ is declared last, so the streams, clock and http passed to it are already constructed.
TestContext::TestContext(ProcessRunner& runner, http::Client* client)
    : context_{IOStreams{&in_, &out_, &err_}, Environment(), runner, client != nullptr ? *client : http, clock} {}

void TestContext::set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        variables_[name] = *value;
    } else {
        variables_.erase(name);
    }
    context_.env = environmentOf(variables_);
}

void TestContext::setInput(const std::string& input) {
    // Replacing the text does not reset an end-of-file state left by earlier reads; without clear
    // the new input could not be read.
    in_.clear();
    in_.str(input);
}

void TestContext::clearOutput() {
    out_.str("");
    err_.str("");
}

}  // namespace kestrova::testkit
