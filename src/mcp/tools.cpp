#include "mcp/tools.hpp"

#include <algorithm>
#include <optional>

#include "catalog/constraints.hpp"
#include "config/config.hpp"
#include "contract/schema.hpp"
#include "support/format.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace kestrova::mcp {

using catalog::CapabilityMeta;
using catalog::ParamMeta;

namespace {

// The catalog's default text as a value of the parameter's declared type; nothing when it does
// not read as one.
std::optional<Value> typedDefault(const ParamMeta& param) {
    const std::string_view text = trimSpace(param.DefaultValue);
    if (param.Type == "number") {
        if (auto number = parseFloatText(text)) return Value(*number);
        return std::nullopt;
    }
    if (param.Type == "integer") {
        if (auto integer = parseIntText(text)) return Value(*integer);
        return std::nullopt;
    }
    if (param.Type == "boolean") {
        if (auto flag = parseBoolText(text)) return Value(*flag);
        return std::nullopt;
    }
    if (param.Type == "array" || param.Type == "object") {
        auto decoded = parseJson(text);
        if (decoded && (param.Type == "array" ? decoded->is_array() : decoded->is_object())) return *decoded;
        return std::nullopt;
    }
    return Value(param.DefaultValue);
}

// A property of the command line's schema retyped for a tool.
void retype(const ParamMeta& param, Value& property) {
    if (param.Type == "object") property["type"] = "object";
    if (param.Type == "array" && property.contains("enum")) {
        property["items"]["enum"] = property["enum"];
        property.erase("enum");
    }
    if (!property.contains("default")) return;
    if (auto typed = typedDefault(param)) {
        property["default"] = std::move(*typed);
    } else {
        property.erase("default");
    }
}

std::string outputText(const CapabilityMeta& meta) {
    if (meta.OutputType == "video")
        return "视频：video_url（本地执行为输出文件路径，云端为 URL）、duration、resolution";
    if (meta.OutputType == "audio") return "音频：audio_url（本地执行为输出文件路径，云端为 URL）、duration";
    if (meta.OutputType == "query-task") return "任务状态 status 与完成后的结果";
    return "结果数据或输出文件路径（见 outputSchema）";
}

std::string toolDescription(const CapabilityMeta& meta, const std::optional<std::string_view>& fixedMode) {
    std::string text = textf("%s\n\n- Mode: %s", meta.Description, meta.ModeLabel);
    if (fixedMode) text += textf("（本服务按 %s 执行）", *fixedMode);
    text += "\n- Output: " + outputText(meta);
    if (meta.Async && !catalog::isLocalOnly(meta)) {
        text += "\n- Async: 云端执行时返回 task_id，用 shared_query_task 查询结果（poll_complete 为 true 时等到完成）";
    }
    return text;
}

// What a host may tell its user before the call: probes and task queries change nothing; what may
// go to the cloud reaches beyond this machine (fetch-file downloads).
Value toolAnnotations(const CapabilityMeta& meta, const std::optional<std::string_view>& fixedMode) {
    const bool readOnly = meta.Name.starts_with("probe-") || meta.Name == catalog::kQueryTaskCommand;
    const bool runsHere = meta.LocalSupported && fixedMode == config::kModeLocalFirst;
    const bool openWorld = catalog::isFetchFile(meta.Name) || !runsHere;
    return Value{{"title", catalog::capabilityDisplayName(meta)},
                 {"readOnlyHint", readOnly},
                 {"openWorldHint", openWorld}};
}

Value toolDefinition(const CapabilityMeta& meta, const std::optional<std::string_view>& fixedMode) {
    return Value{{"name", toolName(meta)},
                 {"title", catalog::capabilityDisplayName(meta)},
                 {"description", toolDescription(meta, fixedMode)},
                 {"inputSchema", toolInputSchema(meta)},
                 // Every document a call can print, also under a fixed mode: that is a preference, as
                 // --local and --cloud are for one call (local-first falls back to the cloud when
                 // the local tools are missing and a key is set, cloud-first to the local side
                 // without a key), and a client rejects a result its schema does not describe.
                 {"outputSchema", contract::buildAnyModeOutputSchema(meta)},
                 {"annotations", toolAnnotations(meta, fixedMode)}};
}

}  // namespace

std::string toolName(const CapabilityMeta& meta) {
    std::string name = textf("%s_%s", meta.Domain, meta.Name);
    std::ranges::replace(name, '-', '_');
    return name;
}

Value toolInputSchema(const CapabilityMeta& meta) {
    // The side decides only the output schema of the document.
    Value schema = contract::buildCapabilitySchema(contract::SchemaMode{}, meta)["input_schema"];
    for (const ParamMeta& param : meta.Params) retype(param, schema["properties"][param.Name]);
    if (meta.LocalSupported) {
        schema["properties"][std::string(kOutputPathArgument)] =
            Value{{"type", "string"},
                  {"description", "本地执行时的输出目录或输出文件路径（覆盖 config/env 设置）；云端执行时忽略"}};
    }
    return schema;
}

Result<Toolset> Toolset::build(const std::vector<std::string>& domains, const modes::ModeOverride& mode) {
    if (mode.local && mode.cloud) return fail("`--local` 与 `--cloud` 不能同时使用");
    std::vector<std::string> known;
    for (const auto& domain : catalog::domainList()) known.emplace_back(domain.Name);
    for (const std::string& domain : domains) {
        if (std::ranges::find(known, domain) == known.end()) {
            return fail(textf("unknown domain %q for --domains (domains: %s)", domain, join(known, ", ")));
        }
    }
    const std::optional<std::string_view> fixedMode = modes::forcedMode(mode);
    Toolset toolset;
    for (const std::string& domain : known) {
        if (!domains.empty() && std::ranges::find(domains, domain) == domains.end()) continue;
        for (const CapabilityMeta* meta : catalog::capabilitiesInDomain(domain)) {
            toolset.tools_.push_back(Tool{toolName(*meta), meta, toolDefinition(*meta, fixedMode)});
            toolset.listing_.push_back(toolset.tools_.back().definition);
        }
    }
    return toolset;
}

const Tool* Toolset::find(std::string_view name) const {
    const auto found = std::ranges::find(tools_, name, &Tool::name);
    return found == tools_.end() ? nullptr : &*found;
}

}  // namespace kestrova::mcp
