#include "commands/help.hpp"

#include <algorithm>
#include <utility>

#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

using catalog::CapabilityMeta;
using catalog::ParamMeta;
using catalog::CapabilityGroup;
using catalog::capabilityInvocationByName;
using catalog::capabilityInvocation;
using catalog::capabilityDisplayName;
using catalog::ModeLabel;

namespace {

// The limit of 64 characters is also written out in renderCapabilityHelp; change both together.
const std::string kClientTokenHint =
    "可选，用于主动控制幂等；不传也默认幂等。重试复用同一值，强制重新执行请更换新的唯一值；长度不超过 64 个字符。";
const std::string kCallbackArgsHint = "用于透传回调参数，建议与 client_token 一起维护。";

// Compares the catalog name, which is spelled with an underscore (client_token), not the
// hyphenated flag shown to users (--client-token).
bool hasParam(const CapabilityMeta& meta, std::string_view name) {
    return std::ranges::any_of(meta.Params, [&](const ParamMeta& p) { return p.Name == name; });
}

bool hasJSONEncodedParams(const CapabilityMeta& meta) {
    return std::ranges::any_of(meta.Params, [](const ParamMeta& p) { return p.JSONEncoded; });
}

bool hasIdempotencyParams(const CapabilityMeta& meta) {
    return hasParam(meta, "client_token") || hasParam(meta, "callback_args");
}

// A default made only of whitespace counts as none, since it would print as an empty "default=". A
// shown default is printed untrimmed.
bool hasShownDefault(const ParamMeta& param) { return param.HasDefault && !trimSpace(param.DefaultValue).empty(); }

}  // namespace

std::string renderDomainHelp(std::string_view name, std::string_view description, const CapabilityGroup& capabilities) {
    std::vector<std::string> lines{textf("%s — %s", name, description), "", "Available commands:"};
    for (const CapabilityMeta* meta : capabilities) {
        lines.push_back(textf("- %s    %s    [%s]", meta->Name, meta->Description, meta->ModeLabel));
        lines.push_back(textf("  查看详情: %s --help", capabilityInvocation(*meta)));
    }
    if (capabilities.empty()) lines.emplace_back("- <no generated capabilities>");
    return join(lines, "\n");
}

std::string renderCapabilityHelp(const CapabilityMeta& meta) {
    std::vector<std::string> lines{
        textf("命令: %s", capabilityInvocation(meta)),
        textf("名称: %s", capabilityDisplayName(meta)),
        textf("分组: %s", meta.Domain),
        textf("描述: %s", meta.Description),
    };
    if (!meta.ModeLabel.empty()) lines.push_back(textf("模式: %s", meta.ModeLabel));
    lines.emplace_back("单次调用覆盖:");
    if (meta.Name == "fetch-file") {
        lines.emplace_back("  - `fetch-file` 是 local-only 工具，不支持 `--cloud`。");
        lines.emplace_back("  - 可使用 `kestrova-cli --local shared fetch-file --url <url-or-path>` 显式本地执行。");
    } else {
        // The braces are literal: the line shows the pattern, not this command.
        lines.emplace_back(
            "  - 可使用 `kestrova-cli --local {domain} {tool}`，仅强制当前命令按本地优先策略执行，不会修改全局 config.mode。");
        lines.emplace_back(
            "  - 可使用 `kestrova-cli --cloud {domain} {tool}`，仅强制当前命令按云端优先策略执行，不会修改全局 config.mode。");
    }
    if (!meta.LocalDeps.empty()) lines.push_back(textf("本地依赖: %s", join(meta.LocalDeps, ", ")));
    if (!meta.LocalLimitations.empty()) lines.push_back(textf("本地限制: %s", join(meta.LocalLimitations, "；")));
    if (!meta.Params.empty()) {
        lines.emplace_back("");
        lines.emplace_back("参数:");
        for (const auto& param : meta.Params) lines.push_back("  " + renderParamDetail(param));
    }
    if (hasJSONEncodedParams(meta)) {
        lines.emplace_back("");
        lines.emplace_back("复杂对象或复杂数组参数请使用 JSON 字符串传入。");
    }
    if (hasIdempotencyParams(meta)) {
        lines.emplace_back("");
        lines.emplace_back("幂等参数维护:");
        lines.emplace_back(
            "  - 默认开启幂等：即使不传 `--client-token`，相同账户 + 核心请求参数在 2 天内重复提交时，也会直接返回首次任务结果，不会重复创建任务。");
        if (hasParam(meta, "client_token")) {
            lines.emplace_back(
                "  - `--client-token` 是可选参数；如需主动控制幂等，请传该值，请求重试时复用同一值，强制重新执行时必须传新的唯一值。");
            lines.emplace_back("  - `--client-token` 由客户端生成，长度不超过 64 个字符。");
        }
        if (hasParam(meta, "callback_args")) {
            lines.emplace_back(
                "  - `--callback-args` 用于透传回调参数，建议与 `--client-token` 一起维护，便于回调对账与重试追踪。");
        }
    }
    if (meta.Async) {
        const std::string_view queryCommand = trimSpace(meta.AsyncQueryCommand);
        const std::string invocation =
            capabilityInvocationByName(queryCommand.empty() ? catalog::kQueryTaskCommand : queryCommand);
        lines.emplace_back("");
        lines.emplace_back("ASYNC TASK:");
        lines.push_back(textf("  提交后会返回 task_id，可使用 `%s --task-id <task_id>` 查询结果。", invocation));
    }
    return join(lines, "\n");
}

std::string renderCapabilityCommandHelp(cli::Command& command, const std::set<std::string>& businessFlags) {
    std::vector<std::string> lines{trimTrailingLineBreaks(command.longDescriptionText()), "",
                                   "Usage:", "  " + command.useLine()};
    if (auto local = filteredFlagUsages(command.localFlags(), businessFlags); !local.empty()) {
        lines.insert(lines.end(), {"", "Flags:", local});
    }
    if (auto global = filteredFlagUsages(command.inheritedFlags(), {}); !global.empty()) {
        lines.insert(lines.end(), {"", "Global Flags:", global});
    }
    return trimTrailingLineBreaks(join(lines, "\n")) + "\n";
}

std::string filteredFlagUsages(const std::vector<const cli::Flag*>& flags, const std::set<std::string>& leaveOut) {
    std::vector<const cli::Flag*> kept;
    for (const cli::Flag* flag : flags) {
        if (!leaveOut.contains(flag->name)) kept.push_back(flag);
    }
    // Hidden flags stay in the list but do not count here: with only hidden flags left, or none at
    // all, the result is empty and the caller drops the heading.
    if (std::ranges::none_of(kept, [](const cli::Flag* flag) { return !flag->hidden; })) return "";
    return trimTrailingLineBreaks(cli::flagUsages(std::move(kept)));
}

std::string renderParamType(const ParamMeta& param) {
    if (param.Type.empty()) return "string";
    if (param.Type == "array" && !param.ItemType.empty()) return textf("array<%s>", param.ItemType);
    return std::string(param.Type);
}

std::string idempotencyParamHint(const ParamMeta& param) {
    if (param.Name == "client_token") return kClientTokenHint;
    if (param.Name == "callback_args") return kCallbackArgsHint;
    return "";
}

std::string renderParamDetail(const ParamMeta& param) {
    std::vector<std::string> qualifiers{renderParamType(param)};
    if (param.Required) qualifiers.emplace_back("required");
    if (hasShownDefault(param)) qualifiers.push_back(textf("default=%s", param.DefaultValue));
    std::string line = textf("- --%s [%s]", param.FlagName, join(qualifiers, ", "));
    if (auto description = trimSpace(param.Description); !description.empty()) {
        line += " ";
        line += description;
    }
    if (auto hint = idempotencyParamHint(param); !hint.empty()) line += " " + hint;
    if (!param.Enum.empty()) line += " 可选值: " + join(param.Enum, ", ");
    if (param.JSONEncoded) line += " 复杂值请使用 JSON 字符串。";
    return line;
}

std::string renderParamHelp(const ParamMeta& param) {
    std::vector<std::string> parts;
    if (auto description = trimSpace(param.Description); !description.empty()) parts.emplace_back(description);
    if (auto hint = idempotencyParamHint(param); !hint.empty()) parts.push_back(hint);
    if (!param.Enum.empty()) parts.push_back("可选值: " + join(param.Enum, ", "));
    if (param.JSONEncoded) parts.emplace_back("使用 JSON 字符串传入");
    if (hasShownDefault(param)) parts.push_back(textf("默认值: %s", param.DefaultValue));
    return join(parts, " ");
}

}  // namespace kestrova::commands
