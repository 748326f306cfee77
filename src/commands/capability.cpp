#include "commands/capability.hpp"

#include <algorithm>
#include <charconv>

#include "commands/help.hpp"
#include "commands/schema.hpp"
#include "commands/suggestions.hpp"
#include "modes/decision.hpp"
#include "modes/dispatch.hpp"
#include "output/document.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "support/numbers.hpp"
#include "support/stoppable_call.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

using catalog::CapabilityMeta;
using catalog::ParamMeta;
using catalog::domainList;
using catalog::capabilitiesInDomain;
using catalog::flagNameFor;

namespace {

// How a parameter is given on the command line and stored in the parameter map.
enum class ParamShape { String, Number, Integer, Boolean, StringList, JSON };

ParamShape paramShape(const ParamMeta& param) {
    if (param.Type == "string" && !param.JSONEncoded) return ParamShape::String;
    if (param.Type == "number") return ParamShape::Number;
    if (param.Type == "integer") return ParamShape::Integer;
    if (param.Type == "boolean") return ParamShape::Boolean;
    if (param.Type == "array" && param.ItemType == "string" && !param.JSONEncoded) return ParamShape::StringList;
    return ParamShape::JSON;
}

Status runCapability(Context& ctx, cli::Command& command, const CapabilityMeta& meta) {
    if (command.flags().getBool("schema").value_or(false)) {
        return output::DocumentWriter(ctx).write(
            buildCapabilitySchema(resolveSchemaMode(ctx, modeOverrideOf(command)), meta));
    }
    auto params = collectCapabilityParams(command, meta);
    if (!params) return fail(cli::withHint(params.error(), jsonParamHint(command, meta)));
    const std::string outputPath = command.stringFlag("output-path").value_or("");
    // From before the first probe or request to the end of the call, a signal ends the call with
    // its error document rather than the process without one.
    const InterruptScope interrupts;
    StoppableCall call(ctx, interrupts.token());
    Status dispatched = modes::Dispatch(call.context(), meta, *params, {modeOverrideOf(command), outputPath});
    if (dispatched || output::isBusinessFailure(dispatched.error())) return dispatched;
    Status written = output::DocumentWriter(ctx).writeError(dispatched.error());
    const bool documentWritten = !written && output::isBusinessFailure(written.error());
    if (documentWritten && dispatched.error().find<modes::MissingCloudKey>()) {
        *command.io().err << kCloudKeyHint << '\n';
    }
    return written;
}

void defineCapabilityFlags(cli::Command& command, const CapabilityMeta& meta) {
    command.longDescription = renderCapabilityHelp(meta);
    bindCapabilityFlags(command, meta);
    command.flags().addString("output-path", "", "本地文件输出目录（覆盖 config/env 设置）");
    command.flags().addBool("schema", false, "输出该工具的 JSON Schema 描述（供 Agent 使用）");
}

}  // namespace

std::vector<std::unique_ptr<cli::Command>> newGeneratedDomainCommands(Context& ctx) {
    std::vector<std::unique_ptr<cli::Command>> domains;
    for (const auto& domain : domainList()) {
        const auto& capabilities = capabilitiesInDomain(domain.Name);
        auto command = std::make_unique<cli::Command>();
        command->use = domain.Name;
        command->shortDescription = domain.Description;
        // The domain's help text is rendered only when that domain is the command shown.
        command->setup = [&domain, &capabilities](cli::Command& self) {
            self.longDescription = renderDomainHelp(domain.Name, domain.Description, capabilities);
        };
        command->args = cli::noArgs();
        command->usageHint = misplacedCapabilityHint;
        command->run = [](cli::Command& self, const std::vector<std::string>&) -> Status {
            self.printHelp();
            return {};
        };
        for (const CapabilityMeta* meta : capabilities) command->addCommand(newCapabilityCommand(ctx, *meta));
        domains.push_back(std::move(command));
    }
    return domains;
}

std::unique_ptr<cli::Command> newCapabilityCommand(Context& ctx, const CapabilityMeta& meta) {
    auto command = std::make_unique<cli::Command>();
    command->use = meta.Name;
    command->shortDescription = meta.Description;
    command->args = capabilityArgsValidator(meta);
    command->usageHint = unknownFlagHint;
    // Flags and the long description are built only for the command that runs or is shown.
    command->setup = [&meta](cli::Command& self) { defineCapabilityFlags(self, meta); };
    command->helpFunc = [&meta](cli::Command& self) {
        self.prepare();  // the flags and the -h/--help flag exist before the listing is rendered
        *self.io().out << renderCapabilityCommandHelp(self, capabilityBusinessFlagNames(meta));
    };
    command->run = [&ctx, &meta](cli::Command& self, const std::vector<std::string>&) {
        return runCapability(ctx, self, meta);
    };
    return command;
}

modes::ModeOverride modeOverrideOf(const cli::Command& command) {
    return {command.boolFlag("local").value_or(false), command.boolFlag("cloud").value_or(false)};
}

cli::ArgsValidator capabilityArgsValidator(const CapabilityMeta& meta) {
    return [&meta](const cli::Command& command, const std::vector<std::string>& args) -> Status {
        if (args.empty()) return {};
        const auto boolFlags = collectBoolFlagNames(meta);
        if (!boolFlags.empty() && std::ranges::any_of(args, [](const std::string& a) { return isBoolLiteral(a); })) {
            return fail(textf(
                "boolean flag 必须写成 --flag=true / --flag=false 或裸 --flag，不能用空格分隔；当前命令的 boolean 参数: %s",
                join(boolFlags, ", ")));
        }
        return fail(textf("unknown command %q for %q", args.front(), command.commandPath()));
    };
}

std::vector<std::string> collectBoolFlagNames(const CapabilityMeta& meta) {
    std::vector<std::string> names;
    for (const auto& param : meta.Params) {
        if (param.Type != "boolean") continue;
        names.push_back("--" + (param.FlagName.empty() ? flagNameFor(param.Name) : param.FlagName));
    }
    return names;
}

bool takesJSON(const ParamMeta& param) { return paramShape(param) == ParamShape::JSON; }

bool isBoolLiteral(std::string_view text) {
    const std::string lowered = asciiLower(trimSpace(text));
    return lowered == "0" || lowered == "1" || lowered == "true" || lowered == "false";
}

std::set<std::string> capabilityBusinessFlagNames(const CapabilityMeta& meta) {
    std::set<std::string> names;
    for (const auto& param : meta.Params) names.insert(param.FlagName);
    return names;
}

void bindCapabilityFlags(cli::Command& command, const CapabilityMeta& meta) {
    auto& flags = command.flags();
    for (const auto& param : meta.Params) {
        const std::string usage = renderParamHelp(param);
        switch (paramShape(param)) {
            case ParamShape::String:
            case ParamShape::JSON: flags.addString(param.FlagName, defaultString(param), usage); break;
            case ParamShape::Number: flags.addFloat64(param.FlagName, defaultFloat64(param), usage); break;
            case ParamShape::Integer: flags.addInt64(param.FlagName, defaultInt64(param), usage); break;
            case ParamShape::Boolean: flags.addBool(param.FlagName, defaultBool(param), usage); break;
            case ParamShape::StringList: flags.addStringList(param.FlagName, defaultStringSlice(param), usage); break;
        }
    }
}

Result<Value> collectCapabilityParams(cli::Command& command, const CapabilityMeta& meta) {
    std::vector<std::string> missing;
    for (const auto& param : meta.Params) {
        if (param.Required && !command.flags().changed(param.FlagName)) missing.push_back("--" + param.FlagName);
    }
    if (!missing.empty()) return fail(textf("required flag(s) %s not set", join(missing, ", ")));

    Value params = Value::object();
    for (const auto& param : meta.Params) {
        if (!command.flags().changed(param.FlagName)) continue;
        auto value = readCapabilityParamValue(command, param);
        if (!value) return fail(errorf("%s 参数无效: %w", param.Name, value.error()));
        params[param.Name] = std::move(*value);
    }
    return params;
}

Result<Value> readCapabilityParamValue(cli::Command& command, const ParamMeta& param) {
    const auto& flags = command.flags();
    const auto& name = param.FlagName;
    const auto toValue = [](auto read) -> Result<Value> {
        if (!read) return fail(read.error());
        return Value(*read);
    };
    switch (paramShape(param)) {
        case ParamShape::String: return toValue(flags.getString(name));
        case ParamShape::Number: return toValue(flags.getFloat64(name));
        case ParamShape::Integer: return toValue(flags.getInt64(name));
        case ParamShape::Boolean: return toValue(flags.getBool(name));
        case ParamShape::StringList: return toValue(flags.getStringList(name));
        case ParamShape::JSON: break;
    }
    KESTROVA_TRY_ASSIGN(raw, flags.getString(name));
    const std::string_view text = trimSpace(raw);
    if (text.empty()) return fail("不能为空");
    auto decoded = parseJson(text);
    if (!decoded) return fail(errorf("需要合法 JSON: %w", decoded.error()));
    return decoded;
}

std::string defaultString(const ParamMeta& param) { return param.HasDefault ? param.DefaultValue : ""; }

double defaultFloat64(const ParamMeta& param) {
    if (!param.HasDefault) return 0;
    return parseFloatText(trimSpace(param.DefaultValue)).value_or(0);
}

std::int64_t defaultInt64(const ParamMeta& param) {
    if (!param.HasDefault) return 0;
    std::string_view text = trimSpace(param.DefaultValue);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty() ? value : 0;
}

bool defaultBool(const ParamMeta& param) {
    if (!param.HasDefault) return false;
    return parseBoolText(trimSpace(param.DefaultValue)).value_or(false);
}

std::vector<std::string> defaultStringSlice(const ParamMeta& param) {
    if (!param.HasDefault || trimSpace(param.DefaultValue).empty()) return {};
    auto decoded = parseJson(param.DefaultValue);
    if (!decoded || !decoded->is_array()) return {};
    std::vector<std::string> items;
    for (const auto& item : *decoded) {
        auto text = asString(item);
        if (!text) return {};
        items.emplace_back(*text);
    }
    return items;
}

}  // namespace kestrova::commands
