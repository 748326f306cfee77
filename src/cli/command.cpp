#include <algorithm>
#include <functional>
#include <istream>
#include <ostream>

#include "cli/internal.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::cli {

namespace {

// Own flags first, then the persistent flags of the ancestors (nearest first); a name seen
// earlier shadows the later ones.
template <class FlagPtr>
std::vector<FlagPtr> collectFlags(Command& command, bool own, bool inherited) {
    std::vector<FlagPtr> flags;
    const auto addAll = [&](FlagSet& set) {
        for (const auto& flag : set.all()) {
            const bool seen = std::ranges::any_of(flags, [&](FlagPtr f) { return f->name == flag->name; });
            if (!seen) flags.push_back(flag.get());
        }
    };
    addAll(command.flags());
    addAll(command.persistentFlags());
    // Marks where the command's own flags end. They are collected even when just the inherited
    // ones are wanted, so that they shadow ancestors' flags of the same name before being cut off.
    const auto ownCount = static_cast<long>(flags.size());
    if (inherited) {
        for (Command* ancestor = command.parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
            addAll(ancestor->persistentFlags());
        }
    }
    if (!own) flags.erase(flags.begin(), flags.begin() + ownCount);
    return flags;
}

// True when the next argument is this flag's value. With a string flag "out", "--out" gives true,
// while "--out=x", "-ox", "-" and "--" give false because nothing after them belongs to them.
bool isFlagWithValue(Command& command, const std::string& arg) {
    // How command lookup reads an argument: unknown flags are assumed to take a value.
    if (arg.size() > 2 && arg.starts_with("--") && arg.find('=') == std::string::npos) {
        const Flag* flag = command.findFlag(arg.substr(2));
        return flag == nullptr || flag->kind != FlagKind::Bool;
    }
    if (arg.size() == 2 && arg[0] == '-' && arg[1] != '=' && arg[1] != '-') {
        const Flag* flag = findByShorthand(Executor::mergedFlags(command), arg[1]);
        return flag == nullptr || flag->kind != FlagKind::Bool;
    }
    return false;
}

// The words of `args` that are not flags or flag values, up to "--".
std::vector<std::string> commandWords(Command& command, const std::vector<std::string>& args) {
    // With a string flag "region" and a bool flag "v", the arguments "--region eu list -v items"
    // yield "list" and "items".
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (isFlagWithValue(command, arg)) {
            // Skips the value. After a trailing flag the index merely passes the end and the loop
            // stops.
            ++i;
        } else if (!arg.empty() && arg[0] != '-') {
            words.push_back(arg);
        }
    }
    return words;
}

// `args` without the first occurrence of `word` that is not a flag value.
std::vector<std::string> withoutWord(Command& command, const std::vector<std::string>& args, const std::string& word) {
    // The skipping must match commandWords, or a different occurrence would be removed from the
    // one found there. Removing "list" from "--name list list", where "name" takes a value, leaves
    // "--name list".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (isFlagWithValue(command, arg)) {
            ++i;
        } else if (arg == word) {
            std::vector<std::string> rest(args.begin(), args.begin() + static_cast<long>(i));
            rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            return rest;
        }
    }
    return args;
}

// The match is exact and case-sensitive; null means there is no such child.
Command* childNamed(const std::vector<std::unique_ptr<Command>>& children, std::string_view name) {
    for (const auto& child : children) {
        if (child->name() == name) return child.get();
    }
    return nullptr;
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
    // One row is enough: after round i, row[j] is the distance between the first i characters of a
    // and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the result is
    // 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous round's value for j - 1, which the inner loop has already overwritten
        // when it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

template <class Hook>
const RunFunc* nearestHook(Command& command, Hook hook) {
    // Stops at the first command that has the hook set, so a hook on a subcommand replaces its
    // ancestors' hooks instead of adding to them.
    for (Command* c = &command; c != nullptr; c = c->parent()) {
        if (const RunFunc& f = std::invoke(hook, *c)) return &f;
    }
    return nullptr;
}

// The mistake to report when the flags of `args` do not parse: for a runnable command with
// subcommands, a word that names none of them comes first, as it does at the root, where command
// lookup refuses it; the flags were meant for the command the word should have named.
Error firstMistake(Command& command, const std::vector<std::string>& args, const Error& flagError) {
    if (!command.runnable() || !command.args || !command.hasAvailableSubCommands()) return flagError;
    const std::vector<std::string> words = commandWords(command, args);
    if (words.empty()) return flagError;
    auto refused = command.args(command, words);
    return refused ? flagError : refused.error();
}

Status checkRequiredFlags(Command& command) {
    std::vector<std::string> missing;
    for (const Flag* flag : Executor::mergedFlags(command)) {
        // A default value does not satisfy a required flag; it has to be marked as changed.
        if (flag->required && !flag->changed) missing.push_back(flag->name);
    }
    if (missing.empty()) return {};
    // Sorting makes the message independent of the order of definition. Missing "zone" and "name"
    // are listed as "name", "zone".
    std::ranges::sort(missing);
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    return fail("required flag(s) " + names + " not set");
}

}  // namespace

// Stands in for a stream the caller did not give: reads see the end of input, writes vanish.
struct Command::DiscardingStreams {
    std::istream in{nullptr};
    std::ostream out{nullptr};
};

std::string unknownCommandMessage(const std::string& word, const Command& command) {
    return textf("unknown command %q for %q", word, command.commandPath());
}

// --- validators ----------------------------------------------------------------------------

ArgsValidator noArgs() {
    // The first surplus argument is reported as an unknown command, not as a wrong count.
    return [](const Command& command, const std::vector<std::string>& args) -> Status {
        if (args.empty()) return {};
        return fail(unknownCommandMessage(args.front(), command));
    };
}

ArgsValidator exactArgs(int n) {
    return [n](const Command&, const std::vector<std::string>& args) -> Status {
        // std::ssize is signed, so the comparison with n involves no unsigned conversion.
        if (std::ssize(args) == n) return {};
        return fail(textf("accepts %d arg(s), received %d", n, args.size()));
    };
}

ArgsValidator minimumArgs(int n) {
    return [n](const Command&, const std::vector<std::string>& args) -> Status {
        if (std::ssize(args) >= n) return {};
        return fail(textf("requires at least %d arg(s), only received %d", n, args.size()));
    };
}

ArgsValidator maximumArgs(int n) {
    return [n](const Command&, const std::vector<std::string>& args) -> Status {
        if (std::ssize(args) <= n) return {};
        return fail(textf("accepts at most %d arg(s), received %d", n, args.size()));
    };
}

// --- suggestions ---------------------------------------------------------------------------

bool isCloseName(std::string_view typed, std::string_view name) {
    const std::string lowered = asciiLower(typed);
    const std::string candidate = asciiLower(name);
    // Lengths further apart than the limit cannot be within it; this keeps huge words cheap.
    const bool fewEdits =
        std::max(candidate.size(), lowered.size()) - std::min(candidate.size(), lowered.size()) <= 2 &&
        levenshtein(lowered, candidate) <= 2;
    // The prefix rule catches abbreviations that are too many edits away: "con" suggests
    // "configure". An empty word is a prefix of every name and so matches them all.
    return fewEdits || candidate.starts_with(lowered);
}

std::vector<std::string> closeNames(std::string_view typed, const std::vector<std::string>& names) {
    std::vector<std::string> close;
    std::ranges::copy_if(names, std::back_inserter(close),
                         [&](const std::string& name) { return isCloseName(typed, name); });
    return close;
}

std::vector<std::string> didYouMeanLines(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    // The leading empty entry becomes a blank line between the message and the suggestions once
    // the lines are joined.
    std::vector<std::string> lines{"", "Did you mean this?"};
    for (const std::string& name : names) lines.push_back("\t" + name);
    return lines;
}

std::string Executor::suggestionsFor(const Command& parent, const std::string& typed) {
    std::string block;
    for (const std::string& line : didYouMeanLines(closeNames(typed, parent.availableCommandNames()))) {
        block += "\n" + line;
    }
    return block.empty() ? "" : block + "\n";
}

Error Executor::withUsageHint(Command& command, const std::vector<std::string>& args, const Error& error) {
    if (!command.usageHint) return error;
    UsageMistake mistake;
    if (const std::vector<std::string> words = commandWords(command, args); !words.empty()) {
        mistake.strayWord = words.front();
        mistake.otherArgs = withoutWord(command, args, mistake.strayWord);
    } else {
        mistake.otherArgs = args;
    }
    if (const auto* flag = error.find<UnknownFlag>()) mistake.unknownFlag = flag->typed;
    if (const auto* invalid = error.find<InvalidFlagValue>()) {
        mistake.invalidFlag = invalid->flag;
        mistake.invalidValue = invalid->value;
    }
    return withHint(error, command.usageHint(command, mistake));
}

Error withHint(const Error& error, const std::vector<std::string>& lines) {
    if (lines.empty()) return error;
    std::string message = error.message();
    // A message with suggestions already ends in a newline; adding another would leave a blank
    // line before the hint.
    if (!message.ends_with('\n')) message += '\n';
    return Error::wrapping(message + join(lines, "\n"), error);
}

// --- Command -------------------------------------------------------------------------------

std::string Command::name() const { return use.substr(0, use.find(' ')); }

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

std::string Command::useLine() const {
    // Uses the whole of use, not name(), to keep the argument placeholders: "get <id>" below "tool
    // task" gives "tool task get <id>", plus " [flags]" if a flag is visible.
    std::string line = parent_ ? parent_->commandPath() + " " + use : use;
    if (disableFlagsInUseLine || line.find("[flags]") != std::string::npos) return line;
    if (anyVisible(localFlags()) || anyVisible(inheritedFlags())) {
        line += " [flags]";
    }
    return line;
}

Command& Command::root() {
    Command* c = this;
    while (c->parent_ != nullptr) c = c->parent_;
    return *c;
}

Command& Command::addCommand(std::unique_ptr<Command> child) {
    // Has to come before commandPath() below, which walks up through parent_ to measure the full
    // path.
    child->parent_ = this;
    children_.push_back(std::move(child));
    sorted_ = false;
    commandPathPadding_ = std::max(commandPathPadding_, children_.back()->commandPath().size());
    // The reference survives later additions and sorting, because the vector moves the owning
    // pointers and not the commands.
    return *children_.back();
}

const std::vector<std::unique_ptr<Command>>& Command::children() const {
    if (!childrenAdded_) {
        childrenAdded_ = true;
        // Commands are never created const: adding the deferred children completes the object
        // as it was meant to be, whoever asks first.
        auto& self = const_cast<Command&>(*this);
        if (addChildren) addChildren(self);
        if (builtInsPending_) self.addBuiltInCommands();
    }
    return children_;
}

void Command::addBuiltInCommands() {
    builtInsPending_ = false;
    if (children_.empty()) return;
    if (helpCommand_ == nullptr) helpCommand_ = &addCommand(newHelpCommand(*this));
    if (childNamed(children_, "completion") == nullptr) addCommand(newCompletionCommand(*this));
}

const std::vector<std::unique_ptr<Command>>& Command::commands() {
    children();
    if (!sorted_) {
        std::ranges::stable_sort(children_, {}, [](const auto& child) { return child->name(); });
        sorted_ = true;
    }
    return children_;
}

// Together with hasAvailableSubCommands() this recurses down the tree: a group that cannot run
// itself is available only while some descendant is.
bool Command::isAvailable() const {
    if (hidden || (parent_ != nullptr && parent_->helpCommand_ == this)) return false;
    return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
    return std::ranges::any_of(children(), [](const auto& child) { return child->isAvailable(); });
}

std::vector<std::string> Command::availableCommandNames() const {
    std::vector<std::string> names;
    for (const auto& child : children()) {
        if (child->isAvailable()) names.push_back(child->name());
    }
    return names;
}

std::vector<const Flag*> Command::localFlags() const {
    // The cast is needed because collectFlags takes a mutable command; the const Flag pointers
    // keep the result read-only.
    return collectFlags<const Flag*>(const_cast<Command&>(*this), true, false);
}

std::vector<const Flag*> Command::inheritedFlags() const {
    return collectFlags<const Flag*>(const_cast<Command&>(*this), false, true);
}

const Flag* Command::findFlag(std::string_view name) const {
    return findByName(Executor::mergedFlags(const_cast<Command&>(*this)), name);
}

Result<bool> Command::boolFlag(std::string_view name) const { return typedFlagValue<bool>(findFlag(name), name); }

Result<std::string> Command::stringFlag(std::string_view name) const {
    return typedFlagValue<std::string>(findFlag(name), name);
}

bool Command::flagChanged(std::string_view name) const {
    const Flag* flag = findFlag(name);
    return flag != nullptr && flag->changed;
}

IOStreams& Command::io() { return root().io_; }

const Environment& Command::environment() {
    static const Environment none;
    const Environment* env = root().env_;
    return env != nullptr ? *env : none;
}

void Command::printHelp() {
    // Setup may add subcommands or flags, which the help text would otherwise lack.
    ensureSetUp();
    for (Command* c = this; c != nullptr; c = c->parent_) {
        if (c->helpFunc) {
            // The nearest helpFunc upwards wins, but it receives the command whose help was
            // requested, not the one that owns the function.
            c->helpFunc(*this);
            return;
        }
    }
    *io().out << helpText();
}

const std::string& Command::longDescriptionText() {
    if (renderLongDescription) {
        longDescription = renderLongDescription(*this);
        renderLongDescription = nullptr;
    }
    return longDescription;
}

void Command::ensureHelpFlag() {
    const std::vector<Flag*> flags = Executor::mergedFlags(*this);
    // An existing "help" flag, own or inherited, takes precedence over the generated one.
    if (findByName(flags, "help") != nullptr) return;
    const std::string who = name().empty() ? "this command" : name();
    // If another flag already uses "h", the generated flag gets 0, meaning no shorthand.
    flags_.addBool("help", false, "help for " + who, findByShorthand(flags, 'h') ? 0 : 'h');
}

void Command::ensureVersionFlag() {
    if (version.empty()) return;
    const std::vector<Flag*> flags = Executor::mergedFlags(*this);
    if (findByName(flags, "version") != nullptr) return;
    const std::string who = name().empty() ? "this command" : name();
    flags_.addBool("version", false, "version for " + who, findByShorthand(flags, 'v') ? 0 : 'v');
}

void Command::ensureSetUp() {
    if (setUp_) return;
    // Set before the call, so that a setup function that leads back here does not run a second
    // time.
    setUp_ = true;
    if (setup) setup(*this);
}

void Command::prepare() {
    // Setup goes first because it may define "help", "version" or their shorthands itself, and the
    // two steps after it give way to flags that exist.
    ensureSetUp();
    ensureHelpFlag();
    ensureVersionFlag();
}

// Both are defined here, where DiscardingStreams is a complete type, as destroying the
// std::unique_ptr to it requires.
Command::Command() = default;
Command::~Command() = default;

Status Command::execute(const std::vector<std::string>& args, IOStreams streams, const Environment& env) {
    // Every command writes through io() without checking: a stream not given is a discarding one.
    if (streams.in == nullptr || streams.out == nullptr || streams.err == nullptr) {
        if (!discarding_) discarding_ = std::make_unique<DiscardingStreams>();
        if (streams.in == nullptr) streams.in = &discarding_->in;
        if (streams.out == nullptr) streams.out = &discarding_->out;
        if (streams.err == nullptr) streams.err = &discarding_->out;
    }
    io_ = streams;
    // Borrowed for the run, not copied: the caller's environment outlives the call.
    env_ = &env;
    Status status = executeTree(args);
    env_ = nullptr;
    return status;
}

Status Command::executeTree(const std::vector<std::string>& args) {
    // The built-in commands follow the root's own children, which may be added only on demand.
    builtInsPending_ = true;
    if (childrenAdded_) addBuiltInCommands();
    if (!args.empty() && (args[0] == kCompleteRequestCommand || args[0] == kCompleteRequestNoDescCommand) &&
        childNamed(children(), args[0]) == nullptr) {
        addCommand(newCompleteRequestCommand(args[0]));
    }
    auto found = Executor::find(*this, args);
    // Only the root refuses a word during lookup.
    if (!found) return fail(Executor::withUsageHint(*this, args, found.error()));
    return Executor::run(*found->command, found->args);
}

// --- Executor ------------------------------------------------------------------------------

std::vector<Flag*> Executor::mergedFlags(Command& command) { return collectFlags<Flag*>(command, true, true); }

Result<Executor::Found> Executor::find(Command& root, const std::vector<std::string>& args) {
    Command* command = &root;
    std::vector<std::string> rest = args;
    while (true) {
        command->ensureSetUp();
        const std::vector<std::string> words = commandWords(*command, rest);
        if (words.empty()) break;
        Command* child = childNamed(command->children(), words.front());
        if (child == nullptr) break;
        rest = withoutWord(*command, rest, words.front());
        command = child;
    }
    // The default rule: a root with subcommands takes no stray word.
    if (!command->args && command->parent_ == nullptr) {
        const std::vector<std::string> words = commandWords(*command, rest);
        if (!words.empty() && !command->children().empty()) {
            return fail(unknownCommandMessage(words.front(), *command) + suggestionsFor(*command, words.front()));
        }
    }
    command->prepare();
    return Found{command, std::move(rest)};
}

Status Executor::run(Command& command, const std::vector<std::string>& args) {
    std::vector<std::string> positionals = args;
    if (!command.disableFlagParsing) {
        auto parsed = parseFlagArgs(mergedFlags(command), args);
        if (!parsed) return fail(withUsageHint(command, args, firstMistake(command, args, parsed.error())));
        positionals = std::move(parsed->positionals);
        if (command.boolFlag("help").value_or(false)) {
            command.printHelp();
            return {};
        }
        if (!command.version.empty() && command.boolFlag("version").value_or(false)) {
            const std::string name = command.name();
            *command.io().out << (name.empty() ? "" : name + " ") + "version " + command.version + "\n";
            return {};
        }
    }
    if (!command.runnable()) {
        command.printHelp();
        return {};
    }
    if (command.args) {
        if (auto status = command.args(command, positionals); !status) {
            return fail(withUsageHint(command, args, status.error()));
        }
    }
    if (const RunFunc* hook = nearestHook(command, &Command::persistentPreRun)) {
        KESTROVA_TRY((*hook)(command, positionals));
    }
    if (command.preRun) {
        KESTROVA_TRY(command.preRun(command, positionals));
    }
    KESTROVA_TRY(checkRequiredFlags(command));
    KESTROVA_TRY(command.run(command, positionals));
    if (command.postRun) {
        KESTROVA_TRY(command.postRun(command, positionals));
    }
    if (const RunFunc* hook = nearestHook(command, &Command::persistentPostRun)) {
        KESTROVA_TRY((*hook)(command, positionals));
    }
    return {};
}

}  // namespace kestrova::cli
