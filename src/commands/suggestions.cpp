#include "commands/suggestions.hpp"

#include <algorithm>

#include "commands/capability.hpp"
#include "contract/binding.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

using catalog::CapabilityMeta;
using catalog::ParamMeta;

namespace {

// The visible flags of a command, its own (parameters first) before the inherited ones.
std::vector<std::string> visibleFlagNames(const cli::Command& command) {
    std::vector<std::string> names;
    for (const auto& flags : {command.localFlags(), command.inheritedFlags()}) {
        for (const cli::Flag* flag : flags) {
            if (!flag->hidden) names.push_back(flag->name);
        }
    }
    return names;
}

std::string helpLine(const cli::Command& command) { return "Run: " + command.commandPath() + " --help"; }

std::string_view jsonKind(const ParamMeta& param) {
    if (param.Type == "object") return "an object";
    if (param.Type == "array") return param.ItemType == "object" ? "an array of objects" : "an array";
    return "a JSON value";
}

bool isShellPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// `word` as a POSIX shell reads it back: unchanged when no character in it is special, else in
// single quotes, or in $'…' with escapes when it holds control characters (which would otherwise
// reach the terminal as they are).
std::string shellWord(std::string_view word) {
    if (!word.empty() && std::ranges::all_of(word, isShellPlain)) return std::string(word);
    if (std::ranges::none_of(word, isControl)) return "'" + replaceAll(std::string(word), "'", "'\\''") + "'";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "$'";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            quoted.append(1, '\\').append(1, c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (isControl(c)) {
            quoted.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::vector<std::string> misplacedCapabilityHint(cli::Command& command, const cli::UsageMistake& mistake) {
    if (mistake.strayWord.empty()) return {};
    std::vector<std::string> lines;
    if (command.parent() != nullptr) {
        std::vector<std::string> names;
        for (const auto& child : command.commands()) {
            if (child->isAvailable()) names.push_back(child->name());
        }
        lines = cli::didYouMeanLines(cli::closeNames(mistake.strayWord, names));
    }
    // The capability of exactly that name, when there is one, else every close one.
    std::vector<const CapabilityMeta*> elsewhere;
    for (const CapabilityMeta& meta : catalog::capabilityList()) {
        if (meta.Domain != command.name() && cli::isCloseName(mistake.strayWord, meta.Name)) elsewhere.push_back(&meta);
    }
    const auto exact = std::ranges::find(elsewhere, mistake.strayWord, &CapabilityMeta::Name);
    if (exact != elsewhere.end()) elsewhere = {*exact};
    std::string otherArgs;
    for (const std::string& arg : mistake.otherArgs) otherArgs += " " + shellWord(arg);
    for (const CapabilityMeta* meta : elsewhere) {
        lines.push_back(textf("%s is in the %s domain: %s", meta->Name, meta->Domain, capabilityInvocation(*meta)) +
                        otherArgs);
    }
    return lines;
}

std::vector<std::string> unknownFlagHint(cli::Command& command, const cli::UsageMistake& mistake) {
    if (mistake.unknownFlag.empty()) return {};
    std::vector<std::string> close = cli::closeNames(mistake.unknownFlag, visibleFlagNames(command));
    if (close.empty()) return {helpLine(command)};
    for (std::string& name : close) name.insert(0, "--");
    return cli::didYouMeanLines(close);
}

std::vector<std::string> jsonParamHint(cli::Command& command, const CapabilityMeta& meta) {
    std::vector<std::string> lines;
    for (const ParamMeta& param : meta.Params) {
        if (!contract::takesJSON(param) || !command.flagChanged(param.FlagName)) continue;
        // A blank value is refused as empty, which says all there is to say.
        if (trimSpace(command.stringFlag(param.FlagName).value_or("")).empty()) continue;
        if (readCapabilityParamValue(command, param)) continue;
        lines.push_back(
            textf("--%s takes JSON, %s, as one argument in single quotes", param.FlagName, jsonKind(param)));
    }
    if (!lines.empty()) lines.push_back(helpLine(command));
    return lines;
}

}  // namespace kestrova::commands
