#pragma once

// Helpers the command tests share: catalog lookup, running a command tree in this process, and
// a user whose home is a sandbox.

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "cli/command.hpp"
#include "support/context.hpp"
#include "support/fake_runner.hpp"
#include "support/json.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::commands {

// The command tests speak of catalog entries by their plain names.
using catalog::CapabilityGroup;
using catalog::CapabilityMeta;
using catalog::ParamMeta;
using catalog::capabilityList;

// The catalog entry of `name`; a name missing from the catalog is a mistake in the test.
inline const CapabilityMeta& catalogEntry(const std::string& name) {
    const auto& list = capabilityList();
    auto found = std::ranges::find(list, name, &CapabilityMeta::Name);
    if (found == list.end()) throw std::runtime_error("not in the catalog: " + name);
    return *found;
}

// What a command run in this process gave back.
struct Ran {
    Status status;
    std::string out;
    std::string message() const { return status ? "" : status.error().message(); }
};

// Runs `args` on the tree `root` in `context` with `input` as standard input; what the run
// wrote to standard output comes back, the error stream stays in the context.
inline Ran runCommand(testkit::TestContext& context, cli::Command& root, const std::vector<std::string>& args,
                      const std::string& input = "") {
    context.clearOutput();
    context.setInput(input);
    Context& ctx = context.ctx();
    Status status = root.execute(args, ctx.streams, ctx.env);
    return {std::move(status), context.out()};
}

// `kestrova-cli <command> <args>` under a root that has only `command`.
inline Ran runUnderRoot(testkit::TestContext& context, std::unique_ptr<cli::Command> command,
                        const std::vector<std::string>& args, const std::string& input = "") {
    cli::Command root;
    root.use = "kestrova-cli";
    std::vector<std::string> argv{command->name()};
    argv.insert(argv.end(), args.begin(), args.end());
    root.addCommand(std::move(command));
    return runCommand(context, root, argv, input);
}

// A user whose HOME is a sandbox and who has no other setting in the environment; the commands
// under test run in `context`. Programs run only as `runner` is scripted.
class SandboxHomeTest : public ::testing::Test {
protected:
    SandboxHomeTest() { context_.set("HOME", sandbox_.home()); }

    std::string home() const { return sandbox_.home(); }
    std::string configFile() const { return home() + "/.kestrova/config.json"; }

    Value savedConfig() const {
        auto parsed = parseJson(testkit::readFile(configFile()));
        EXPECT_TRUE(parsed) << parsed.error().message();
        return parsed ? *parsed : Value();
    }

    testkit::Sandbox sandbox_;
    testkit::FakeRunner runner_;
    testkit::TestContext context_{runner_};
};

}  // namespace kestrova::commands
