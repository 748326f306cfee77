#include "commands/capability.hpp"

#include <algorithm>

#include "commands/help.hpp"
#include "commands/suggestions.hpp"
#include "contract/binding.hpp"
#include "contract/schema.hpp"
#include "modes/decision.hpp"
#include "modes/dispatch.hpp"
#include "output/document.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "support/stoppable_call.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

using catalog::CapabilityMeta;
using catalog::ParamMeta;
using catalog::domainList;
using catalog::capabilitiesInDomain;
using catalog::flagNameFor;

namespace {

using contract::ParamShape;
using contract::paramShape;

// The flags given on the command line, as the parser typed them.
class FlagValues final : public contract::ParamSource {
public:
    explicit FlagValues(cli::Command& command) : flags_(command.flags()) {}

    bool given(const ParamMeta& param) const override { return flags_.changed(param.FlagName); }

    Result<Value> typed(const ParamMeta& param) const override {
        const auto toValue = [](auto read) -> Result<Value> {
            if (!read) return fail(read.error());
            return Value(*read);
        };
        const std::string_view name = param.FlagName;
        switch (paramShape(param)) {
            case ParamShape::String:
            case ParamShape::JSON: return toValue(flags_.getString(name));
            case ParamShape::Number: return toValue(flags_.getFloat64(name));
            case ParamShape::Integer: return toValue(flags_.getInt64(name));
            case ParamShape::Boolean: return toValue(flags_.getBool(name));
            case ParamShape::StringList: return toValue(flags_.getStringList(name));
        }
        return fail("unknown parameter shape");
    }

private:
    const cli::FlagSet& flags_;
};

Status runCapability(Context& ctx, cli::Command& command, const CapabilityMeta& meta) {
    if (command.flags().getBool("schema").value_or(false)) {
        return output::DocumentWriter(ctx).write(
            contract::buildCapabilitySchema(contract::resolveSchemaMode(ctx, meta, modeOverrideOf(command)), meta));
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
    bindCapabilityFlags(command, meta);
    command.flags().addString("output-path", "", "本地文件输出目录（覆盖 config/env 设置）");
    command.flags().addBool("schema", false, "输出该工具的 JSON Schema 描述（供 Agent 使用）");
}

}  // namespace

std::vector<std::unique_ptr<cli::Command>> newGeneratedDomainCommands(Context& ctx) {
    std::vector<std::unique_ptr<cli::Command>> domains;
    for (const auto& domain : domainList()) {
        auto command = std::make_unique<cli::Command>();
        command->use = domain.Name;
        command->shortDescription = domain.Description;
        // The domain's help text is rendered only when it is shown, its capability commands only
        // for the domain a call names.
        command->renderLongDescription = [&domain](const cli::Command&) {
            return renderDomainHelp(domain.Name, domain.Description, capabilitiesInDomain(domain.Name));
        };
        command->addChildren = [&ctx, &domain](cli::Command& self) {
            for (const CapabilityMeta* meta : capabilitiesInDomain(domain.Name)) {
                self.addCommand(newCapabilityCommand(ctx, *meta));
            }
        };
        command->args = cli::noArgs();
        command->usageHint = misplacedCapabilityHint;
        command->run = [](cli::Command& self, const std::vector<std::string>&) -> Status {
            self.printHelp();
            return {};
        };
        domains.push_back(std::move(command));
    }
    return domains;
}

std::unique_ptr<cli::Command> newCapabilityCommand(Context& ctx, const CapabilityMeta& meta) {
    auto command = std::make_unique<cli::Command>();
    command->use = meta.Name;
    command->shortDescription = meta.Description;
    command->args = capabilityArgsValidator(meta);
    command->usageHint = flagMistakeHint;
    // Flags are built only for the command that runs or is shown, the help text only when it is shown.
    command->setup = [&meta](cli::Command& self) { defineCapabilityFlags(self, meta); };
    command->renderLongDescription = [&meta](const cli::Command&) { return renderCapabilityHelp(meta); };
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

// The returned validator refers to `meta` and reads it when the arguments are checked, not when
// the validator is made.
cli::ArgsValidator capabilityArgsValidator(const CapabilityMeta& meta) {
    return [&meta](const cli::Command& command, const std::vector<std::string>& args) -> Status {
        if (args.empty()) return {};
        const auto boolFlags = collectBoolFlagNames(meta);
        // A boolean flag does not take the next word as its value, so "--flag false" leaves
        // "false" behind as a positional argument. Such a leftover gets the message explaining the
        // "=" form, but only if this command has boolean parameters; otherwise the first word is
        // reported as an unknown command.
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
        names.push_back("--" + (param.FlagName.empty() ? flagNameFor(param.Name) : std::string(param.FlagName)));
    }
    return names;
}

// Trims and ignores ASCII case, so " TRUE " counts while "yes" and "t" do not.
bool isBoolLiteral(std::string_view text) {
    const std::string lowered = asciiLower(trimSpace(text));
    return lowered == "0" || lowered == "1" || lowered == "true" || lowered == "false";
}

std::set<std::string> capabilityBusinessFlagNames(const CapabilityMeta& meta) {
    std::set<std::string> names;
    for (const auto& param : meta.Params) names.emplace(param.FlagName);
    return names;
}

void bindCapabilityFlags(cli::Command& command, const CapabilityMeta& meta) {
    using namespace contract;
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
    return contract::bindParams(meta, FlagValues(command));
}

Result<Value> readCapabilityParamValue(cli::Command& command, const ParamMeta& param) {
    KESTROVA_TRY_ASSIGN(typed, FlagValues(command).typed(param));
    return contract::decodeParamValue(param, std::move(typed));
}

}  // namespace kestrova::commands
