/*
 * Answers shell completion requests and builds the commands that print the shells' completion
 * scripts. The last element of a request is the word being completed; the ones before it select a
 * command, the word is classified as a flag's value or an argument, and the remaining arguments
 * are parsed into that command's flags. Candidates are chosen only after this parse, because the
 * changed marks on the flags decide which names are still offered. Candidate lines and a closing
 * directive line go to the output stream, while messages about the outcome go to the error stream.
 */
#include <algorithm>
#include <optional>
#include <ostream>

#include "cli/internal.hpp"
#include "cli/values.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace kestrova::cli {

namespace {

// When error is set, completions is empty and keeps the default directive, so an answer can be
// printed from either outcome without a special case.
struct CompletionOutcome {
    Completions completions;
    std::optional<Error> error;
};

// A list as the protocol's error lines show it: [a b].
std::string plainList(const std::vector<std::string>& items) { return "[" + join(items, " ") + "]"; }

// The length checks keep a bare "-" or "--" from counting as a flag: "--" fails the first test by
// its size and the second by its second character, while "-o" and "--o" both pass.
bool looksLikeFlag(const std::string& arg) {
    return (arg.size() >= 3 && arg.starts_with("--")) || (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-');
}

// The name arrives without its dashes. A single letter is tried as a shorthand first and then as a
// long name, so a flag whose whole name is one letter is still found. Returns null when neither
// lookup matches.
const Flag* flagForCompletion(Command& command, const std::string& name) {
    const std::vector<Flag*> flags = Executor::mergedFlags(command);
    if (name.size() == 1) {
        if (const Flag* flag = findByShorthand(flags, name[0])) return flag;
    }
    return findByName(flags, name);
}

// Sorts its own copy, so the caller's order is untouched; the stable sort leaves flags of equal
// name in the order they came in.
std::vector<const Flag*> sortedByName(std::vector<const Flag*> flags) {
    std::ranges::stable_sort(flags, {}, [](const Flag* flag) { return flag->name; });
    return flags;
}

// "--name<TAB>usage" and "-n<TAB>usage" where they start with `word`.
void addFlagNames(const Flag& flag, const std::string& word, std::vector<std::string>& out) {
    // This test comes before both forms, so a hidden flag is not offered even when it is required.
    if (flag.hidden) return;
    // The word "-" matches the long and the short form, "--" only the long one, and an empty word
    // matches both.
    if (const std::string longName = "--" + flag.name; longName.starts_with(word)) {
        out.push_back(longName + "\t" + flag.usage);
    }
    if (flag.shorthand != 0) {
        if (const std::string shortName = std::string("-") + flag.shorthand; shortName.starts_with(word)) {
            out.push_back(shortName + "\t" + flag.usage);
        }
    }
}

// Inherited flags first, then the command's own, each sorted by name.
std::vector<const Flag*> completionFlagOrder(const Command& command) {
    std::vector<const Flag*> flags = sortedByName(command.inheritedFlags());
    std::ranges::copy(sortedByName(command.localFlags()), std::back_inserter(flags));
    return flags;
}

// Relies on the changed marks, so the arguments before the word must have been parsed already;
// otherwise flags the user has given would be offered again.
std::vector<std::string> requiredFlagNames(const Command& command, const std::string& word) {
    std::vector<std::string> out;
    for (const Flag* flag : completionFlagOrder(command)) {
        if (flag->required && !flag->changed) addFlagNames(*flag, word, out);
    }
    return out;
}

// What the word being completed is: a flag's value (after "--name=" or after a separate
// "--name") or an argument, with the arguments before it.
struct CompletedWord {
    std::vector<std::string> args;  // the arguments before the word, without a flag waiting for it
    std::string word;               // the text to complete (after "=" for --name=value)
    // Null when the word is an argument. Points at a flag the command tree owns, so it must not
    // outlive that tree.
    const Flag* valueFlag = nullptr;
    std::optional<Error> flagError = std::nullopt;  // the word or the argument before it names an unknown flag
};

// Starts from the assumption that the word is a plain argument, and changes that only if the word
// itself has the form "-x=..." or the argument before it is a flag that may be waiting for a
// value. Nothing is parsed here; the caller parses the arguments this returns.
CompletedWord classifyCompletedWord(Command& command, const std::vector<std::string>& args, const std::string& typed) {
    CompletedWord completed{args, typed};
    std::string flagName;
    bool withEquals = false;
    if (typed.starts_with('-')) {
        if (const std::size_t equals = typed.find('='); equals != std::string::npos) {
            // For "--out=fi" the equals sign is at 5, so substr(2, 3) gives "out" and the word
            // becomes "fi". With a single dash only the letter before the sign counts: "-vo=fi"
            // gives "o", the last of the grouped shorthands.
            flagName = typed.starts_with("--") ? typed.substr(2, equals - 2) : typed.substr(equals - 1, 1);
            completed.word = typed.substr(equals + 1);
            withEquals = true;
        }
    } else if (!args.empty() && looksLikeFlag(args.back()) && args.back().find('=') == std::string::npos) {
        // This branch needs a word without a leading dash. As above, the last letter of a
        // shorthand group is the one that can take the value, so "-vo" gives "o". An argument
        // containing "=" already carries its value and is passed over.
        flagName = args.back().starts_with("--") ? args.back().substr(2) : args.back().substr(args.back().size() - 1);
        // Removed so that the parser does not meet a flag whose value is still being typed.
        completed.args.pop_back();
    }
    if (flagName.empty()) return completed;
    completed.valueFlag = flagForCompletion(command, flagName);
    if (completed.valueFlag == nullptr) {
        // Puts back the arguments and the word as typed. The error is only recorded, since after a
        // "--" the word is a positional and the caller then ignores it.
        completed = CompletedWord{args, typed};
        completed.flagError = Error("Subcommand '" + command.name() + "' does not support flag '" + flagName + "'");
    } else if (!withEquals && completed.valueFlag->kind == FlagKind::Bool) {
        // Restoring the popped flag lets the parse see it, so in "--verbose fi" the flag is set
        // and "fi" completes as an argument. The form "--verbose=" does not come here and stays a
        // flag value.
        completed.args = args;  // a bool takes no separate value: complete an argument
        completed.valueFlag = nullptr;
    }
    return completed;
}

// The flags a word starting with "-" may become: the required ones not given yet if there are
// any, else every flag not given yet (lists may repeat).
Completions flagNameCandidates(const Command& command, const std::string& word) {
    Completions result{requiredFlagNames(command, word), kCompletionNoFileComp};
    // Empty also when required flags are outstanding but none starts with the word. With "--out"
    // still required, the word "--v" falls through to the full list.
    if (result.candidates.empty()) {
        for (const Flag* flag : completionFlagOrder(command)) {
            if (!flag->changed || flag->kind == FlagKind::StringList) addFlagNames(*flag, word, result.candidates);
        }
    }
    return result;
}

// Subcommands (before any positional or local flag), required flags and the command's own
// argument candidates.
Completions argumentCandidates(Command& command, const std::vector<std::string>& positionals, const std::string& word) {
    Completions result;
    // Looks only at the command's local flags, so a persistent flag given earlier does not stop
    // subcommands from being offered.
    const bool localFlagSet =
        std::ranges::any_of(command.flags().all(), [](const auto& flag) { return flag->changed; });
    if (positionals.empty() && !localFlagSet) {
        for (const auto& child : command.commands()) {
            // The help command does not count as available in listings, so it needs its own
            // exception to be offered here.
            if (!child->isAvailable() && !Executor::isHelpCommandOf(command, *child)) continue;
            // Set before the prefix test: a word that matches no subcommand still turns file
            // completion off, because a subcommand name is what belongs in this place.
            result.directive = kCompletionNoFileComp;
            if (child->name().starts_with(word))
                result.candidates.push_back(child->name() + "\t" + child->shortDescription);
        }
    }
    // Offered even for an empty word, so the user sees what must still be given without typing a
    // dash first.
    std::ranges::copy(requiredFlagNames(command, word), std::back_inserter(result.candidates));
    if (command.completeArgs) {
        // The command's own candidates are added to those found so far, but its directive replaces
        // the one set for subcommands. A completer that returns the default directive therefore
        // allows file completion again.
        Completions more = command.completeArgs(command, positionals, word);
        std::ranges::move(more.candidates, std::back_inserter(result.candidates));
        result.directive = more.directive;
    }
    return result;
}

// The request must hold at least one element, since the last one is split off without a check;
// newCompleteRequestCommand demands that with minimumArgs(1). The order matters: classification
// must remove a flag still waiting for its value before the parse, and the tests after the parse
// read the flags it has set.
CompletionOutcome computeCompletions(Command& root, const std::vector<std::string>& request) {
    // For the request "get", "--out", "" the words are "get" and "--out", and the empty last
    // element is the text to complete.
    const std::vector<std::string> words(request.begin(), request.end() - 1);
    auto found = Executor::find(root, words);
    if (!found) return {{}, Error("unable to find a command for arguments: " + plainList(words))};
    Command& command = *found->command;
    CompletedWord completed = classifyCompletedWord(command, found->args, request.back());

    auto parsed = parseFlagArgs(Executor::mergedFlags(command), completed.args);
    if (!parsed) {
        return {{},
                Error("Error while parsing flags from args " + plainList(completed.args) + ": " +
                      parsed.error().message())};
    }
    // A non-negative argsLenAtDash means a bare "--" came earlier. Everything after it is
    // positional, so a word starting with "-" is then no flag and an unknown flag name is no
    // error.
    const bool flagCompletion = parsed->argsLenAtDash < 0;
    if (completed.flagError && flagCompletion) return {{}, completed.flagError};
    // With help or version requested there is nothing useful left to complete, and file names are
    // held back too. The version flag counts only on a command that has a version text, since
    // another command may define a flag of that name for its own purpose.
    if (command.flagChanged("help") || (!command.version.empty() && command.flagChanged("version"))) {
        return {{{}, kCompletionNoFileComp}, std::nullopt};
    }
    // A flag's value has no candidates of ours: the shell completes files.
    if (flagCompletion && completed.valueFlag != nullptr) return {};
    const std::string& word = completed.word;
    if (flagCompletion && word.starts_with('-') && word.find('=') == std::string::npos) {
        return {flagNameCandidates(command, word), std::nullopt};
    }
    return {argumentCandidates(command, parsed->positionals, word), std::nullopt};
}

// The known bits add up to 63, so 64 is the first value outside them. A directive of 6 gives
// "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp", and 0, having no bit set, gives the
// default name.
std::string directiveNames(int directive) {
    if (directive >= 64) return "ERROR: unexpected ShellCompDirective value: " + std::to_string(directive);
    static constexpr std::pair<int, std::string_view> kNames[] = {
        {kCompletionError, "ShellCompDirectiveError"},
        {kCompletionNoSpace, "ShellCompDirectiveNoSpace"},
        {kCompletionNoFileComp, "ShellCompDirectiveNoFileComp"},
        {kCompletionFilterFileExt, "ShellCompDirectiveFilterFileExt"},
        {kCompletionFilterDirs, "ShellCompDirectiveFilterDirs"},
        {kCompletionKeepOrder, "ShellCompDirectiveKeepOrder"},
    };
    std::string out;
    for (const auto& [bit, name] : kNames) {
        if ((directive & bit) != 0) {
            if (!out.empty()) out += ", ";
            out += name;
        }
    }
    return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// One candidate line: without its description when asked, first line only, trimmed.
std::string candidateLine(std::string candidate, bool descriptions) {
    if (!descriptions) candidate = candidate.substr(0, candidate.find('\t'));
    // The answer is read line by line, so a line feed inside a description would otherwise start a
    // false candidate.
    candidate = candidate.substr(0, candidate.find('\n'));
    return std::string(trimSpace(candidate));
}

// "<ROOT>_COMPLETION_DESCRIPTIONS": the root name upper-cased, every character outside
// [A-Z0-9_] (a whole UTF-8 sequence counting as one) turned into "_".
std::string descriptionsVariable(std::string_view rootName) {
    std::string name;
    for (std::size_t i = 0; i < rootName.size();) {
        const DecodedRune rune = decodeRune(rootName, i);
        // Advances by the whole decoded sequence, so no continuation byte is looked at by itself.
        // A root named "my-app" gives "MY_APP_COMPLETION_DESCRIPTIONS".
        i += rune.size;
        const char32_t upper = rune.value >= 'a' && rune.value <= 'z' ? rune.value - 'a' + 'A' : rune.value;
        const bool kept = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '_';
        name += kept ? static_cast<char>(upper) : '_';
    }
    return name + "_COMPLETION_DESCRIPTIONS";
}

// Descriptions stay unless asked for by name without them, or switched off by the root's
// variable (else the generic COBRA_COMPLETION_DESCRIPTIONS) holding a false bool.
bool descriptionsWanted(Command& self) {
    // The name the command was built under carries the choice, and it wins over both variables.
    if (self.name() == kCompleteRequestNoDescCommand) return false;
    const Environment& env = self.environment();
    std::string_view value = env.get(descriptionsVariable(self.root().name()));
    if (value.empty()) value = env.get("COBRA_COMPLETION_DESCRIPTIONS");
    // Only text that parses as false switches descriptions off; an unset variable or one that is
    // no bool leaves them on.
    return value.empty() || parseBoolText(value).value_or(true);
}

// Returns success even when no completion could be computed: the error goes to the error stream
// and the output still ends with a directive line, ":0" in that case. A normal answer could be
// "get", a tab and its description, followed by ":4".
Status answerCompletionRequest(Command& self, const std::vector<std::string>& request) {
    const CompletionOutcome outcome = computeCompletions(self.root(), request);
    IOStreams& io = self.io();
    if (outcome.error) *io.err << "[Error] " + outcome.error->message() + "\n";
    const bool descriptions = descriptionsWanted(self);
    std::string out;
    for (const auto& candidate : outcome.completions.candidates) out += candidateLine(candidate, descriptions) + "\n";
    out += ":" + std::to_string(outcome.completions.directive) + "\n";
    *io.out << out;
    *io.err << "Completion ended with directive: " + directiveNames(outcome.completions.directive) + "\n";
    return {};
}

// Pairs a shell's name with the function that generates its script from the root's name and
// whether descriptions are wanted.
struct ShellScript {
    std::string_view shell;
    std::string (*script)(const std::string&, bool);
};

// The PowerShell text is the fallthrough for every name not tested before it, so a new shell needs
// a branch of its own here as well as an entry in the table of shells.
std::string shellLongDescription(std::string_view shell, const std::string& name) {
    if (shell == "bash") {
        return "Generate the autocompletion script for the bash shell.\n\n"
               "This script depends on the 'bash-completion' package.\n"
               "If it is not installed already, you can install it via your OS's package manager.\n\n"
               "To load completions in your current shell session:\n\n"
               "\tsource <(" +
               name +
               " completion bash)\n\n"
               "To load completions for every new session, execute once:\n\n"
               "#### Linux:\n\n"
               "\t" +
               name + " completion bash > /etc/bash_completion.d/" + name +
               "\n\n"
               "#### macOS:\n\n"
               "\t" +
               name + " completion bash > $(brew --prefix)/etc/bash_completion.d/" + name +
               "\n\n"
               "You will need to start a new shell for this setup to take effect.\n";
    }
    if (shell == "zsh") {
        return "Generate the autocompletion script for the zsh shell.\n\n"
               "If shell completion is not already enabled in your environment you will need\n"
               "to enable it.  You can execute the following once:\n\n"
               "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
               "To load completions in your current shell session:\n\n"
               "\tsource <(" +
               name +
               " completion zsh)\n\n"
               "To load completions for every new session, execute once:\n\n"
               "#### Linux:\n\n"
               "\t" +
               name + " completion zsh > \"${fpath[1]}/_" + name +
               "\"\n\n"
               "#### macOS:\n\n"
               "\t" +
               name + " completion zsh > $(brew --prefix)/share/zsh/site-functions/_" + name +
               "\n\n"
               "You will need to start a new shell for this setup to take effect.\n";
    }
    if (shell == "fish") {
        return "Generate the autocompletion script for the fish shell.\n\n"
               "To load completions in your current shell session:\n\n"
               "\t" +
               name +
               " completion fish | source\n\n"
               "To load completions for every new session, execute once:\n\n"
               "\t" +
               name + " completion fish > ~/.config/fish/completions/" + name +
               ".fish\n\n"
               "You will need to start a new shell for this setup to take effect.\n";
    }
    return "Generate the autocompletion script for powershell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\t" +
           name +
           " completion powershell | Out-String | Invoke-Expression\n\n"
           "To load completions for every new session, add the output of the above command\n"
           "to your powershell profile.\n";
}

}  // namespace

// The given name becomes the first word of the use line, which is how descriptionsWanted later
// tells the two request forms apart.
std::unique_ptr<Command> newCompleteRequestCommand(const std::string& invokedAs) {
    auto command = std::make_unique<Command>();
    command->use = invokedAs + " [command-line]";
    command->shortDescription = "Request shell completion choices for the specified command-line";
    command->longDescription = std::string(kCompleteRequestCommand) +
                               " is a special command that is used by the shell completion logic\n"
                               "to request completion choices for the specified command-line.";
    command->hidden = true;
    // The arguments belong to the command line being completed, so its flags must reach the
    // handler untouched instead of being parsed as flags of this command.
    command->disableFlagParsing = true;
    command->disableFlagsInUseLine = true;
    command->args = minimumArgs(1);
    command->run = answerCompletionRequest;
    return command;
}

std::unique_ptr<Command> newCompletionCommand(Command& root) {
    const std::string name = root.name();
    auto completion = std::make_unique<Command>();
    completion->use = "completion";
    completion->shortDescription = "Generate the autocompletion script for the specified shell";
    completion->longDescription = "Generate the autocompletion script for " + name +
                                  " for the specified shell.\n"
                                  "See each sub-command's help for details on how to use the generated script.\n";
    completion->args = noArgs();
    static constexpr ShellScript kShells[] = {
        {"bash", bashCompletionScript},
        {"zsh", zshCompletionScript},
        {"fish", fishCompletionScript},
        {"powershell", powershellCompletionScript},
    };
    for (const ShellScript& shell : kShells) {
        auto command = std::make_unique<Command>();
        command->use = std::string(shell.shell);
        command->shortDescription = "Generate the autocompletion script for " + command->use;
        // Captures a copy of the root's name and a view of a string literal, so both are still
        // valid when the set-up runs long after this function has returned.
        command->setup = [shell = shell.shell, name](Command& self) {
            self.longDescription = shellLongDescription(shell, name);
        };
        command->args = noArgs();
        command->disableFlagsInUseLine = shell.shell == "bash";
        command->flags().addBool("no-descriptions", false, "disable completion descriptions");
        // These commands take no arguments, and without a completer the shell would offer file
        // names.
        command->completeArgs = [](Command&, const std::vector<std::string>&, const std::string&) {
            return Completions{{}, kCompletionNoFileComp};
        };
        command->run = [script = shell.script](Command& self, const std::vector<std::string>&) -> Status {
            // The flag is phrased negatively, so its value is inverted; if it cannot be read,
            // descriptions stay on.
            const bool descriptions = !self.boolFlag("no-descriptions").value_or(false);
            *self.io().out << script(self.root().name(), descriptions);
            return {};
        };
        completion->addCommand(std::move(command));
    }
    return completion;
}

}  // namespace kestrova::cli
