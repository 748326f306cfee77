#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::cli {

// The streams of one invocation (the root owns them; every command reaches them through io()).
using IOStreams = kestrova::IOStreams;

enum class FlagKind { String, Bool, Float64, Int64, StringList };

using FlagValue = std::variant<std::string, bool, double, std::int64_t, std::vector<std::string>>;

// One defined flag with its current value and whether the command line set it.
struct Flag {
    std::string name;
    char shorthand = 0;  // 0: no one-letter form
    FlagKind kind = FlagKind::String;
    std::string usage;
    FlagValue value;
    std::string defaultText;  // the default as the listing shows it
    bool changed = false;     // string lists: the first occurrence replaces the default, later ones append
    bool hidden = false;
    bool required = false;  // checked by the parser after the pre-run hooks
};

// An ordered set of flags; lookups by long name or shorthand.
class FlagSet {
public:
    Flag& addString(std::string_view name, const std::string& def, const std::string& usage, char shorthand = 0);
    Flag& addBool(std::string_view name, bool def, const std::string& usage, char shorthand = 0);
    Flag& addFloat64(std::string_view name, double def, const std::string& usage, char shorthand = 0);
    Flag& addInt64(std::string_view name, std::int64_t def, const std::string& usage, char shorthand = 0);
    Flag& addStringList(std::string_view name, const std::vector<std::string>& def, const std::string& usage,
                        char shorthand = 0);

    Flag* lookup(std::string_view name);
    const Flag* lookup(std::string_view name) const;
    const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

    // Typed reads; an unknown name or a flag of another kind is an error
    // ("flag accessed but not defined: NAME", "trying to get bool value of flag of type string").
    Result<std::string> getString(std::string_view name) const;
    Result<bool> getBool(std::string_view name) const;
    Result<double> getFloat64(std::string_view name) const;
    Result<std::int64_t> getInt64(std::string_view name) const;
    Result<std::vector<std::string>> getStringList(std::string_view name) const;
    bool changed(std::string_view name) const;

    // Parses one textual value into the flag, with the parser's syntax and error texts
    // (the error is the bare cause, e.g. `strconv.ParseBool: parsing "x": invalid syntax`),
    // and marks the flag changed.
    static Status set(Flag& flag, const std::string& text);

private:
    Flag& add(Flag flag);
    std::vector<std::unique_ptr<Flag>> flags_;
};

// The standard listing of `flags` (sorted by name, hidden ones left out), one line per flag,
// each ending in a line feed; callers trim the block's trailing whitespace.
std::string flagUsages(std::vector<const Flag*> flags);

class Command;
using RunFunc = std::function<Status(Command&, const std::vector<std::string>&)>;
using ArgsValidator = std::function<Status(const Command&, const std::vector<std::string>&)>;
using HelpFunc = std::function<void(Command&)>;

// Bits of the completion protocol's directive line.
enum CompletionDirective : int {
    kCompletionDefault = 0,
    kCompletionError = 1,
    kCompletionNoSpace = 2,
    kCompletionNoFileComp = 4,
    kCompletionFilterFileExt = 8,
    kCompletionFilterDirs = 16,
    kCompletionKeepOrder = 32,
};

// Candidates ("value" or "value\tdescription") and the directive for the shell.
struct Completions {
    std::vector<std::string> candidates;
    int directive = kCompletionDefault;
};
// Completes a positional argument: the command, the positionals so far, the partial word.
using CompleteFunc = std::function<Completions(Command&, const std::vector<std::string>&, const std::string&)>;

// A command line that the parser refused for a command, as that command's usage hint sees it.
struct UsageMistake {
    std::string strayWord;               // the first word naming no subcommand, read as command lookup
                                         // reads words; "" when there is none
    std::vector<std::string> otherArgs;  // the command's arguments without that word, as given
    std::string unknownFlag;             // the flag the parser did not know, as typed without its dashes;
                                         // "" when the error was another one
    std::string invalidFlag;             // the flag whose value did not parse, by name; "" when none
    std::string invalidValue;            // that value as given
};
// Lines shown under the parser's error, whose own text stays as it is; none: the error alone.
using UsageHintFunc = std::function<std::vector<std::string>(Command&, const UsageMistake&)>;

// Whether `name` is close to `typed`: within two edits of it or starting with it, letter case aside.
bool isCloseName(std::string_view typed, std::string_view name);
// The names close to `typed`, in their given order.
std::vector<std::string> closeNames(std::string_view typed, const std::vector<std::string>& names);
// An empty line, "Did you mean this?" and one tab-indented line per name; nothing for no names.
std::vector<std::string> didYouMeanLines(const std::vector<std::string>& names);
// `error` with `lines` below its text, which stays as it is; the error stays reachable as the cause.
Error withHint(const Error& error, const std::vector<std::string>& lines);

// Positional-argument rules.
ArgsValidator noArgs();            // "unknown command %q for %q"
ArgsValidator exactArgs(int n);    // "accepts %d arg(s), received %d"
ArgsValidator minimumArgs(int n);  // "requires at least %d arg(s), only received %d"
ArgsValidator maximumArgs(int n);  // "accepts at most %d arg(s), received %d"

// A node of the command tree. Fields are set by whoever builds the command.
class Command {
public:
    std::string use;  // first word is the name
    std::string shortDescription;
    std::string longDescription;
    // Renders the long description the first time a help text shows it: for a text that costs to
    // build and that a call merely passing through this command never needs.
    std::function<std::string(const Command&)> renderLongDescription;
    std::string version;  // only the root has one: adds -v/--version
    bool hidden = false;
    bool disableFlagParsing = false;     // every argument reaches `run` as it is
    bool disableFlagsInUseLine = false;  // no " [flags]" after the use line
    ArgsValidator args;                  // empty: the conventional default rule
    RunFunc run;                         // empty: not runnable (prints help)
    RunFunc persistentPreRun;
    RunFunc preRun;
    RunFunc postRun;
    RunFunc persistentPostRun;
    HelpFunc helpFunc;          // empty: the standard help layout (or the nearest ancestor's help function)
    CompleteFunc completeArgs;  // empty: positionals complete as files
    UsageHintFunc usageHint;    // asked only when the parser refuses this command's arguments
    // Deferred set-up (flags), run once when the parser resolves this command or lists its
    // flags, so that start-up builds only what the called command needs.
    std::function<void(Command&)> setup;
    // Deferred subcommands, added once (with addCommand) the first time anything asks for this
    // command's children: a word to look up, a listing, a completion. A call that names no
    // subcommand, such as --version, never builds them.
    std::function<void(Command&)> addChildren;

    Command();
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    std::string name() const;
    std::string commandPath() const;
    std::string useLine() const;
    Command* parent() const { return parent_; }
    Command& root();

    Command& addCommand(std::unique_ptr<Command> child);
    // Children sorted by name, as every listing shows them.
    const std::vector<std::unique_ptr<Command>>& commands();
    bool runnable() const { return static_cast<bool>(run); }
    // Listed in help and completion: not hidden, not the root's help command, and runnable or
    // with such a child.
    bool isAvailable() const;
    bool hasAvailableSubCommands() const;
    // The names of the available children in their current order (as added, unless a listing has
    // sorted them): the names a mistyped word is compared with.
    std::vector<std::string> availableCommandNames() const;

    FlagSet& flags() { return flags_; }                      // local to this command
    FlagSet& persistentFlags() { return persistentFlags_; }  // inherited by descendants
    // A flag by name among this command's own and inherited flags.
    const Flag* findFlag(std::string_view name) const;
    Result<bool> boolFlag(std::string_view name) const;
    Result<std::string> stringFlag(std::string_view name) const;
    bool flagChanged(std::string_view name) const;
    // This command's own flags (local and persistent) and its ancestors' persistent flags that
    // it does not shadow, each without duplicate names.
    std::vector<const Flag*> localFlags() const;
    std::vector<const Flag*> inheritedFlags() const;

    // The invocation's streams and environment (the root's); the environment is the one execute
    // was given while it runs, and an empty one otherwise.
    IOStreams& io();
    const Environment& environment();

    // longDescription, rendered first where it is deferred.
    const std::string& longDescriptionText();
    // Help and usage texts in the standard layout.
    std::string helpText();
    std::string usageText();
    // Writes this command's help (custom help function if any) to out.
    void printHelp();
    // Adds -h/--help if this command does not have it yet.
    void ensureHelpFlag();
    // Adds -v/--version if this command has a version and no such flag yet.
    void ensureVersionFlag();
    // Runs `setup` the first time it is called.
    void ensureSetUp();
    // Everything a command needs before it parses or lists its flags: set-up, then the help
    // and version flags. Calling it again changes nothing.
    void prepare();

    // Runs the tree against `args` (without the program name); only on the root. `env` is what
    // the layer's own settings are read from (completion descriptions).
    Status execute(const std::vector<std::string>& args, IOStreams streams, const Environment& env = Environment());

private:
    friend class Executor;
    struct DiscardingStreams;

    Command* parent_ = nullptr;
    Command* helpCommand_ = nullptr;  // the auto-added `help` child of the root
    std::vector<std::unique_ptr<Command>> children_;
    // The children as added so far; every read goes through children(), which adds the deferred ones.
    const std::vector<std::unique_ptr<Command>>& children() const;
    // The root's help and completion commands, once it has children of its own.
    void addBuiltInCommands();
    // execute's work once the streams and the environment are in place.
    Status executeTree(const std::vector<std::string>& args);

    bool sorted_ = true;
    bool setUp_ = false;
    mutable bool childrenAdded_ = false;
    bool builtInsPending_ = false;        // execute's help and completion commands, added after the own children
    std::size_t commandPathPadding_ = 0;  // longest child path, measured when each child is added
    FlagSet flags_;
    FlagSet persistentFlags_;
    IOStreams io_;
    const Environment* env_ = nullptr;               // borrowed from execute for its run
    std::unique_ptr<DiscardingStreams> discarding_;  // only when execute was given a null stream
};

}  // namespace kestrova::cli
