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

#include "cli/command.hpp"
#include "catalog/catalog.hpp"
#include "support/json.hpp"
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

// Runs `args` on the tree `root` with `input` as standard input; the error stream is dropped.
inline Ran runCommand(cli::Command& root, const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    Status status = root.execute(args, {&in, &out, &err});
    return {std::move(status), out.str()};
}

// `kestrova-cli <command> <args>` under a root that has only `command`.
inline Ran runUnderRoot(std::unique_ptr<cli::Command> command, const std::vector<std::string>& args,
                        const std::string& input = "") {
    cli::Command root;
    root.use = "kestrova-cli";
    std::vector<std::string> argv{command->name()};
    argv.insert(argv.end(), args.begin(), args.end());
    root.addCommand(std::move(command));
    return runCommand(root, argv, input);
}

// A user whose HOME is a sandbox and who has none of the KESTROVA_* settings in the environment.
class SandboxHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", sandbox.home());
        for (const char* name : {"KESTROVA_API_KEY", "KESTROVA_ENDPOINT", "KESTROVA_SURFACE", "KESTROVA_RUNTIME",
                                 "KESTROVA_OUTPUT_PATH"}) {
            env.set(name, std::nullopt);
        }
    }

    std::string home() const { return sandbox.home(); }
    std::string configFile() const { return home() + "/.kestrova/config.json"; }

    Value savedConfig() const {
        auto parsed = parseJson(testkit::readFile(configFile()));
        EXPECT_TRUE(parsed) << parsed.error().message();
        return parsed ? *parsed : Value();
    }

    testkit::Sandbox sandbox;
    testkit::ScopedEnv env;
};

}  // namespace kestrova::commands
