#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kestrova::cli::testing {

// The outcome of one run of a tree with string streams.
struct TreeRun {
    std::string out;
    std::string err;
    Status status;
};

inline TreeRun runTree(Command& root, const std::vector<std::string>& args, const Environment& env = Environment()) {
    std::istringstream in;
    std::ostringstream out, err;
    IOStreams streams{&in, &out, &err};
    Status status = root.execute(args, streams, env);
    return {out.str(), err.str(), std::move(status)};
}

// The small video tool used throughout: a non-runnable root with a version and a persistent
// --local, the runnable trim-video with one flag of every kind, and a help topic.
inline std::unique_ptr<Command> newToolTree() {
    auto root = std::make_unique<Command>();
    root->use = "tool";
    root->shortDescription = "Video tool";
    root->version = "1.0.0";
    root->persistentFlags().addString("local", "", "local path");

    auto trim = std::make_unique<Command>();
    trim->use = "trim-video <input>";
    trim->shortDescription = "Trim a video";
    trim->run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    trim->setup = [](Command& self) {
        FlagSet& flags = self.flags();
        flags.addBool("dry-run", false, "");
        flags.addBool("keep", true, "keep it");
        flags.addInt64("n", 0, "count").required = true;
        flags.addString("name", "x y", "the name");
        flags.addFloat64("start", 0, "start `seconds`", 's');
        flags.addStringList("tags", {"a", "b"}, "tags\nsecond line");
    };
    root->addCommand(std::move(trim));

    auto topic = std::make_unique<Command>();
    topic->use = "topic";
    topic->shortDescription = "A help topic";
    root->addCommand(std::move(topic));
    return root;
}

}  // namespace kestrova::cli::testing
