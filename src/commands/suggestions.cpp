#include "commands/suggestions.hpp"

#include <algorithm>

#include "cli/values.hpp"
#include "commands/capability.hpp"
#include "contract/binding.hpp"
#include "support/format.hpp"
#include "support/json.hpp"
#include "support/shell_quote.hpp"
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

// The phrase includes its article because jsonParamHint puts it into the middle of a sentence.
std::string_view jsonKind(const ParamMeta& param) {
    if (param.Type == "object") return "an object";
    if (param.Type == "array") return param.ItemType == "object" ? "an array of objects" : "an array";
    return "a JSON value";
}

// A list flag's value that is no comma-separated list, most often a JSON array: the list as the flag
// takes it.
std::vector<std::string> listValueHint(const cli::Command& command, const cli::UsageMistake& mistake) {
    const cli::Flag* flag = command.findFlag(mistake.invalidFlag);
    if (flag == nullptr || flag->kind != cli::FlagKind::StringList) return {};
    const auto json = parseJson(mistake.invalidValue);
    const bool strings = json && json->is_array() && !json->empty() &&
                         std::ranges::all_of(*json, [](const Value& item) { return item.is_string(); });
    if (!strings) {
        return {textf("--%s takes a comma-separated list: --%s first,second (a field that holds a comma or a "
                      "double quote in double quotes)",
                      flag->name, flag->name),
                helpLine(command)};
    }
    const std::vector<std::string> items = json->get<std::vector<std::string>>();
    return {textf("--%s takes a comma-separated list, not JSON: --%s %s", flag->name, flag->name,
                  shellWord(cli::formatCsvRecord(items))),
            helpLine(command)};
}

}  // namespace

std::vector<std::string> misplacedCapabilityHint(cli::Command& command, const cli::UsageMistake& mistake) {
    if (mistake.strayWord.empty()) return {};
    std::vector<std::string> lines;
    if (command.parent() != nullptr) {
        lines = cli::didYouMeanLines(cli::closeNames(mistake.strayWord, command.availableCommandNames()));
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

std::vector<std::string> flagMistakeHint(cli::Command& command, const cli::UsageMistake& mistake) {
    if (!mistake.invalidFlag.empty()) return listValueHint(command, mistake);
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
