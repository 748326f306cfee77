#include <algorithm>
#include <ostream>

#include "cli/internal.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::cli {

namespace {

constexpr std::size_t kMinimumPadding = 11;

// The value name shown after the flag: the first `quoted` word of the usage (whose
// backquotes are dropped from the usage), else a name for the kind.
std::pair<std::string, std::string> valueNameAndUsage(const Flag& flag) {
    // With usage "write to `file` now" this gives the name "file" and the usage "write to file
    // now". A lone backquote has no closing partner, so the usage stays as it is and the kind
    // supplies the name.
    const std::size_t open = flag.usage.find('`');
    if (open != std::string::npos) {
        const std::size_t close = flag.usage.find('`', open + 1);
        if (close != std::string::npos) {
            std::string name = flag.usage.substr(open + 1, close - open - 1);
            return {name, flag.usage.substr(0, open) + name + flag.usage.substr(close + 1)};
        }
    }
    switch (flag.kind) {
        case FlagKind::Bool: return {"", flag.usage};
        case FlagKind::Float64: return {"float", flag.usage};
        case FlagKind::Int64: return {"int", flag.usage};
        case FlagKind::String: return {"string", flag.usage};
        case FlagKind::StringList: return {"strings", flag.usage};
    }
    return {"", flag.usage};
}

// Decides whether flagUsages leaves out the "(default ...)" note. It compares the default's text,
// not its value, so a number counts as zero only when written exactly "0".
bool defaultIsZero(const Flag& flag) {
    switch (flag.kind) {
        case FlagKind::Bool: return flag.defaultText == "false";
        case FlagKind::Float64:
        case FlagKind::Int64: return flag.defaultText == "0";
        case FlagKind::String: return flag.defaultText.empty();
        case FlagKind::StringList: return flag.defaultText == "[]";
    }
    return false;
}

std::string backquotedList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ' ';
        out += quoteBackquoted(items[i]);
    }
    return out + "]";
}

}  // namespace

bool anyVisible(const std::vector<const Flag*>& flags) {
    return std::ranges::any_of(flags, [](const Flag* flag) { return !flag->hidden; });
}

bool Executor::isHelpTopic(const Command& command) {
    if (command.runnable() || command.hidden) return false;
    return std::ranges::all_of(command.children(), [](const auto& child) { return isHelpTopic(*child); });
}

std::string flagUsages(std::vector<const Flag*> flags) {
    std::erase_if(flags, [](const Flag* flag) { return flag->hidden; });
    // Sorting acts on the by-value copy of the pointer list, so the caller's order is untouched.
    std::ranges::stable_sort(flags, {}, [](const Flag* flag) { return flag->name; });
    struct Line {
        std::string left;
        std::string right;
    };
    std::vector<Line> lines;
    std::size_t width = 0;
    for (const Flag* flag : flags) {
        auto [valueName, usage] = valueNameAndUsage(*flag);
        // Both prefixes are eight characters long, so long names line up whether or not a flag has
        // a shorthand.
        std::string left = flag->shorthand != 0 ? std::string("  -") + flag->shorthand + ", --" : "      --";
        left += flag->name;
        if (!valueName.empty()) left += " " + valueName;
        if (!defaultIsZero(*flag)) {
            usage +=
                " (default " + (flag->kind == FlagKind::String ? quote(flag->defaultText) : flag->defaultText) + ")";
        }
        width = std::max(width, left.size());
        lines.push_back({std::move(left), std::move(usage)});
    }
    // The usage column starts at width + 3. If the widest left part is "      --output string"
    // (21), "  -v, --verbose" (15) gets 9 spaces and both usages start after 24 characters;
    // further lines of a usage are indented by the same 24.
    const std::string continuation = "\n" + std::string(width + 3, ' ');
    std::string out;
    for (const auto& line : lines) {
        out += line.left;
        out.append(3 + width - line.left.size(), ' ');
        out += replaceAll(line.right, "\n", continuation);
        out += '\n';
    }
    return out;
}

std::string Command::helpText() {
    ensureSetUp();
    std::string out;
    const std::string& description = longDescriptionText().empty() ? shortDescription : longDescription;
    if (!description.empty()) {
        out += trimRightSpace(description);
        out += "\n\n";
    }
    if (runnable() || !children().empty()) out += usageText();
    return out;
}

std::string Command::usageText() {
    ensureSetUp();
    const bool listsCommands = hasAvailableSubCommands();
    std::string out = "Usage:";
    if (runnable()) out += "\n  " + useLine();
    if (listsCommands) {
        out += "\n  " + commandPath() + " [command]";
        std::size_t namePadding = kMinimumPadding;
        for (const auto& child : children()) namePadding = std::max(namePadding, child->name().size());
        out += "\n\nAvailable Commands:";
        for (const auto& child : commands()) {
            if (child->isAvailable() || child->name() == "help") {
                out += "\n  " + padRight(child->name(), namePadding) + " " + child->shortDescription;
            }
        }
    }
    if (auto local = localFlags(); anyVisible(local)) {
        out += "\n\nFlags:\n";
        out += trimRightSpace(flagUsages(std::move(local)));
    }
    if (auto inherited = inheritedFlags(); anyVisible(inherited)) {
        out += "\n\nGlobal Flags:\n";
        out += trimRightSpace(flagUsages(std::move(inherited)));
    }
    std::string topics;
    const std::size_t pathPadding = std::max(kMinimumPadding, commandPathPadding_);
    for (const auto& child : commands()) {
        if (Executor::isHelpTopic(*child)) {
            topics += "\n  " + padRight(child->commandPath(), pathPadding) + " " + child->shortDescription;
        }
    }
    if (!topics.empty()) out += "\n\nAdditional help topics:" + topics;
    if (listsCommands) {
        out += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
    }
    out += "\n";
    return out;
}

std::unique_ptr<Command> newHelpCommand(Command& root) {
    auto help = std::make_unique<Command>();
    help->use = "help [command]";
    help->shortDescription = "Help about any command";
    help->longDescription = "Help provides help for any command in the application.\nSimply type " + root.name() +
                            " help [path to command] for full details.";
    // The lambda captures nothing and asks self for the root, so it does not depend on the
    // reference passed to newHelpCommand. An unknown topic is reported on the error stream but
    // still returns success.
    help->run = [](Command& self, const std::vector<std::string>& args) -> Status {
        Command& root = self.root();
        auto found = Executor::find(root, args);
        if (!found) {
            *self.io().err << "Unknown help topic " + backquotedList(args) + "\n" + root.usageText();
            return {};
        }
        found->command->printHelp();
        return {};
    };
    // Offers the children of the command named so far, as "name<TAB>description" lines. File names
    // stay disabled even when the lookup fails and the list is empty.
    help->completeArgs = [](Command& self, const std::vector<std::string>& args, const std::string& word) {
        Completions result{{}, kCompletionNoFileComp};
        auto found = Executor::find(self.root(), args);
        if (!found) return result;
        Command& named = *found->command;
        for (const auto& child : named.commands()) {
            if ((child->isAvailable() || Executor::isHelpCommandOf(named, *child)) && child->name().starts_with(word)) {
                result.candidates.push_back(child->name() + "\t" + child->shortDescription);
            }
        }
        return result;
    };
    return help;
}

}  // namespace kestrova::cli
