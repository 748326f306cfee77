#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kestrova::cli {

// The positionals left after flag parsing; argsLenAtDash counts those before "--" (-1: none).
struct ParsedArgs {
    std::vector<std::string> positionals;
    int argsLenAtDash = -1;
};

// Parses `args` against `flags` (the command's own flags first, then inherited ones).
Result<ParsedArgs> parseFlagArgs(const std::vector<Flag*>& flags, const std::vector<std::string>& args);

// The machinery behind Command::execute, shared with the built-in commands.
class Executor {
public:
    struct Found {
        Command* command = nullptr;
        std::vector<std::string> args;  // what is left for the found command, flags included
    };
    // Resolves the command named by `args`, level by level, and applies the default
    // argument rule of the command found.
    static Result<Found> find(Command& root, const std::vector<std::string>& args);
    // The found command's run: flags, help/version, validation, hooks.
    static Status run(Command& command, const std::vector<std::string>& args);
    // Own flags first, then inherited persistent flags, without duplicate names.
    static std::vector<Flag*> mergedFlags(Command& command);
    // "\n\nDid you mean this?\n\t<name>\n…" for the available children close to `typed`, else "".
    static std::string suggestionsFor(const Command& parent, const std::string& typed);
    // Not runnable, not hidden, and nothing but further help topics below it.
    static bool isHelpTopic(const Command& command);
    static bool isHelpCommandOf(const Command& parent, const Command& child) {
        return parent.helpCommand_ == &child;
    }
};

// Checks that `flag` exists and is of `kind`, with the texts of FlagSet's typed reads.
Status checkFlagKind(const Flag* flag, const std::string& name, FlagKind kind);


// The built-in children of the root, added by execute.
std::unique_ptr<Command> newHelpCommand(Command& root);
std::unique_ptr<Command> newCompletionCommand(Command& root);
std::unique_ptr<Command> newCompleteRequestCommand(const std::string& invokedAs);

// Completion scripts for `name` that ask `name __complete` (or `__completeNoDesc`) for candidates.
std::string bashCompletionScript(const std::string& name, bool descriptions);
std::string zshCompletionScript(const std::string& name, bool descriptions);
std::string fishCompletionScript(const std::string& name, bool descriptions);
std::string powershellCompletionScript(const std::string& name, bool descriptions);

constexpr std::string_view kCompleteRequestCommand = "__complete";
constexpr std::string_view kCompleteRequestNoDescCommand = "__completeNoDesc";

}  // namespace kestrova::cli
