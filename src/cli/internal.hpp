#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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

// The detail of the parser's unknown-flag errors: the flag as typed, without its dashes or value.
struct UnknownFlag : ErrorDetail {
    explicit UnknownFlag(std::string typed) : typed(std::move(typed)) {}
    std::string typed;
};

// The detail of the parser's invalid-value errors: the flag by name and the value as given.
struct InvalidFlagValue : ErrorDetail {
    InvalidFlagValue(std::string flag, std::string value) : flag(std::move(flag)), value(std::move(value)) {}
    std::string flag;
    std::string value;
};

// The machinery behind Command::execute, shared with the built-in commands.
class Executor {
public:
    struct Found {
        Command* command = nullptr;
        std::vector<std::string> args;  // what is left for the found command, flags included
    };
    // Resolves the command named by `args`, level by level, prepares it, and applies the
    // default argument rule of the command found.
    static Result<Found> find(Command& root, const std::vector<std::string>& args);
    // The run of a command that find returned (so prepared): flags, help/version, validation, hooks.
    static Status run(Command& command, const std::vector<std::string>& args);
    // `error`, a refusal of `args` by the parser for `command`, with the command's usage hint
    // below its text; the error itself stays reachable as the cause.
    static Error withUsageHint(Command& command, const std::vector<std::string>& args, const Error& error);
    // Own flags first, then inherited persistent flags, without duplicate names.
    static std::vector<Flag*> mergedFlags(Command& command);
    // "\n\nDid you mean this?\n\t<name>\n…" for the available children close to `typed`, else "".
    static std::string suggestionsFor(const Command& parent, const std::string& typed);
    // Not runnable, not hidden, and nothing but further help topics below it.
    static bool isHelpTopic(const Command& command);
    static bool isHelpCommandOf(const Command& parent, const Command& child) { return parent.helpCommand_ == &child; }
};

// The flag called `name` (or with the one-letter form `c`) in a sequence of flag pointers,
// raw or owning; the first one wins, as in the merged order own flags shadow inherited ones.
template <class FlagPtrs>
auto findByName(const FlagPtrs& flags, std::string_view name) -> decltype(std::to_address(*flags.begin())) {
    for (const auto& flag : flags) {
        if (flag->name == name) return std::to_address(flag);
    }
    return nullptr;
}

template <class FlagPtrs>
auto findByShorthand(const FlagPtrs& flags, char c) -> decltype(std::to_address(*flags.begin())) {
    if (c == 0) return nullptr;
    for (const auto& flag : flags) {
        if (flag->shorthand == c) return std::to_address(flag);
    }
    return nullptr;
}

// Whether any of `flags` is listed (not hidden).
bool anyVisible(const std::vector<const Flag*>& flags);

// Checks that `flag` exists and is of `kind`, with the texts of FlagSet's typed reads.
Status checkFlagKind(const Flag* flag, std::string_view name, FlagKind kind);

// The kind whose flags hold a T.
template <class T>
constexpr FlagKind kFlagKindOf = [] {
    if constexpr (std::is_same_v<T, std::string>)
        return FlagKind::String;
    else if constexpr (std::is_same_v<T, bool>)
        return FlagKind::Bool;
    else if constexpr (std::is_same_v<T, double>)
        return FlagKind::Float64;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return FlagKind::Int64;
    else {
        static_assert(std::is_same_v<T, std::vector<std::string>>, "no flag kind holds this type");
        return FlagKind::StringList;
    }
}();

// The value of `flag` (found under `name`) as a T. The kind check is enough: every way a
// flag gets a value keeps the variant's type to the flag's kind.
template <class T>
Result<T> typedFlagValue(const Flag* flag, std::string_view name) {
    KESTROVA_TRY(checkFlagKind(flag, name, kFlagKindOf<T>));
    return std::get<T>(flag->value);
}

// "unknown command %q for %q", for a word that names no child of `command`.
std::string unknownCommandMessage(const std::string& word, const Command& command);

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
