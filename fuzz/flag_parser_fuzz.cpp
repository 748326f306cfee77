// Feeds arbitrary argument vectors (the input split at NUL bytes) to a small command tree
// with every flag kind, help, completion and the completion protocol.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace {

using kestrova::Status;
using kestrova::cli::Command;

// Every flag set and subcommand hangs off the root returned here, so dropping that one pointer
// frees the whole tree. The callbacks do nothing and succeed, which leaves the argument handling
// as the code under test.
std::unique_ptr<Command> newFuzzTree() {
    const auto ok = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    auto root = std::make_unique<Command>();
    root->use = "tool";
    root->shortDescription = "Fuzzed tool";
    root->version = "1.0.0";
    root->run = ok;
    root->persistentPreRun = ok;
    root->persistentPostRun = ok;
    root->persistentFlags().addBool("local", false, "local");
    root->persistentFlags().addString("out", "", "output `dir`", 'o');

    auto group = std::make_unique<Command>();
    group->use = "group";
    group->shortDescription = "A group";
    auto leaf = std::make_unique<Command>();
    leaf->use = "leaf <input>";
    leaf->shortDescription = "A leaf";
    leaf->run = ok;
    leaf->args = kestrova::cli::maximumArgs(2);
    // The leaf's flags are declared inside this callback, so they do not exist until the command
    // code has called it.
    leaf->setup = [](Command& self) {
        self.flags().addString("name", "x y", "name", 'n');
        self.flags().addBool("dry-run", false, "", 'd');
        self.flags().addFloat64("start", 1e6, "start", 's');
        // Required in spite of its default of 3, so both properties meet in one flag.
        self.flags().addInt64("count", 3, "count", 'c').required = true;
        self.flags().addStringList("tags", {"a", "b,c"}, "tags\nsecond line", 't');
        self.flags().addBool("secret", false, "hidden").hidden = true;
    };
    group->addCommand(std::move(leaf));
    root->addCommand(std::move(group));

    auto strict = std::make_unique<Command>();
    strict->use = "strict";
    strict->run = ok;
    strict->args = kestrova::cli::exactArgs(1);
    root->addCommand(std::move(strict));
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One empty argument exists from the start, which keeps args.back() valid for the first byte.
    // The bytes a, NUL, b give {"a", "b"}; a trailing NUL adds an empty last argument, and empty
    // input gives one empty argument.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    // A new tree for each input keeps flag values from leaking into the next run.
    auto root = newFuzzTree();
    std::istringstream in;
    std::ostringstream out, err;
    (void)root->execute(args, {&in, &out, &err});
    return 0;
}
