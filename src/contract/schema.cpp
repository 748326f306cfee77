#include "contract/schema.hpp"

#include <algorithm>
#include <vector>

#include "contract/results.hpp"
#include "modes/dispatch.hpp"
#include "support/format.hpp"

namespace kestrova::contract {

using catalog::CapabilityMeta;
using catalog::ParamMeta;

namespace {

std::string schemaPropertyType(std::string_view type) {
    if (type == "array" || type == "number" || type == "integer" || type == "boolean") return std::string(type);
    return "string";
}

Value buildInputProperty(const ParamMeta& param) {
    Value property{{"type", schemaPropertyType(param.Type)}};
    if (param.Type == "array" && !param.ItemType.empty()) property["items"] = Value{{"type", param.ItemType}};
    if (!param.Description.empty()) property["description"] = param.Description;
    if (!param.Enum.empty()) property["enum"] = param.Enum;
    // Defaults stay text whatever the type, as the catalog stores them.
    if (param.HasDefault && !param.DefaultValue.empty()) property["default"] = param.DefaultValue;
    return property;
}

Value buildInputSchema(const CapabilityMeta& meta) {
    Value properties = Value::object();
    std::vector<std::string> required;
    for (const auto& param : meta.Params) {
        properties[param.Name] = buildInputProperty(param);
        if (param.Required) required.emplace_back(param.Name);
    }
    Value schema{{"type", "object"}, {"properties", properties}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

bool hasLocalSide(const CapabilityMeta& meta) { return meta.LocalSupported; }
bool hasCloudSide(const CapabilityMeta& meta) { return !catalog::isLocalOnly(meta); }
bool hasBothSides(const CapabilityMeta& meta) { return hasLocalSide(meta) && hasCloudSide(meta); }

// A capability with one side is described on that side whatever was asked.
SchemaSide sideOf(SchemaSide side, const CapabilityMeta& meta) {
    if (!hasLocalSide(meta)) return SchemaSide::Cloud;
    if (!hasCloudSide(meta)) return SchemaSide::Local;
    return side;
}

// A local-capable entry without a row of its own would still be described, as open.
ResultShape localShapeOf(const CapabilityMeta& meta) {
    if (const ResultShape* shape = localResultShape(meta.Name)) return *shape;
    return {"本地模式直接返回处理结果", {}, true};
}

ResultShape cloudShapeOf(const CapabilityMeta& meta) {
    if (meta.OutputType == "query-task") return queryTaskShape("query-task", "查询异步任务状态与结果");
    if (!meta.Async) return syncResultShape(meta.OutputType);
    return taskReferenceShape();
}

ResultShape anyModeShapeOf(const CapabilityMeta& meta) {
    if (!hasCloudSide(meta)) return localShapeOf(meta);
    if (!hasLocalSide(meta)) return cloudShapeOf(meta);
    const ResultShape local = localShapeOf(meta);
    const ResultShape cloud = cloudShapeOf(meta);
    return unionShape(local, cloud, "本地执行：" + local.description + "；云端执行：" + cloud.description);
}

std::string sideLabel(SchemaSide side) {
    switch (side) {
        case SchemaSide::Local: return "local";
        case SchemaSide::Cloud: return "cloud";
        case SchemaSide::Either: break;
    }
    return "待定（local 或 cloud）";
}

std::string asyncLines(SchemaSide side, const CapabilityMeta& meta) {
    static const std::string kPollLine = "\n- 轮询命令: kestrova-cli shared query-task --task-id <id> --poll-complete";
    if (!meta.Async || side == SchemaSide::Local) return "\n- Async: 否";
    if (side == SchemaSide::Cloud) return "\n- Async: 是" + kPollLine;
    return "\n- Async: 云端执行时是（返回 task_id），本地执行时否" + kPollLine;
}

std::string schemaDescription(const SchemaMode& mode, const CapabilityMeta& meta) {
    const SchemaSide side = sideOf(mode.side, meta);
    return textf("%s\n\n- Mode: %s\n- 本次执行: %s\n- 判定: %s", meta.Description, meta.ModeLabel, sideLabel(side),
                 mode.basis) +
           asyncLines(side, meta);
}

// Where the call could still end up on the other side, and how that shows.
std::string fallbackNote(const CapabilityMeta& meta, std::string_view note) {
    return hasBothSides(meta) ? "；" + std::string(note) : "";
}

SchemaMode forcedMode(const CapabilityMeta& meta, const modes::ModeOverride& flags) {
    if (flags.local) {
        return {SchemaSide::Local,
                "由 --local 指定" +
                    fallbackNote(meta,
                                 "本地工具不可用而已配置 API Key 时降级到云端执行（标准错误上有 Warning "
                                 "行），结果即为云端形式")};
    }
    return {SchemaSide::Cloud,
            "由 --cloud 指定" + fallbackNote(meta,
                                             "未配置 API Key 而本地工具可用时降级到本地执行（标准错误上有 "
                                             "Warning 行），结果即为本地形式")};
}

SchemaMode foreseenMode(Context& ctx, const CapabilityMeta& meta, const modes::ModeOverride& flags) {
    const std::string either = hasBothSides(meta) ? "；output_schema 包含本地与云端两种结果" : "";
    auto foreseen = modes::foreseeDecision(ctx, meta, flags);
    if (!foreseen) return {SchemaSide::Either, "按当前设置调用会失败：" + foreseen.error().message() + either};
    if (!foreseen->has_value()) {
        return {SchemaSide::Either, "本地工具尚未探测，首次调用时探测后判定" + either};
    }
    const modes::Decision& decision = **foreseen;
    std::string basis = "按当前配置、API Key 与已缓存的本地工具状态判定，未运行任何程序";
    if (!decision.Warning.empty()) basis += "；将降级执行：" + decision.Warning;
    basis += fallbackNote(meta, "设置或本地工具变化后判定随之改变，降级时标准错误上有 Warning 行");
    return {decision.Mode == modes::kLocal ? SchemaSide::Local : SchemaSide::Cloud, std::move(basis)};
}

}  // namespace

SchemaMode resolveSchemaMode(Context& ctx, const CapabilityMeta& meta, const modes::ModeOverride& flags) {
    if (flags.local || flags.cloud) return forcedMode(meta, flags);
    return foreseenMode(ctx, meta, flags);
}

Value buildAsyncCloudSchema(const CapabilityMeta& meta) {
    Value schema = resultSchema(taskReferenceShape());
    schema["final_result"] = resultSchema(queryTaskShape(meta.OutputType, "query-task 完成后的最终结果"));
    return schema;
}

Value buildOutputSchema(SchemaSide side, const CapabilityMeta& meta) {
    switch (sideOf(side, meta)) {
        case SchemaSide::Local: return resultSchema(localShapeOf(meta));
        case SchemaSide::Cloud:
            if (meta.Async && meta.OutputType != "query-task") return buildAsyncCloudSchema(meta);
            return resultSchema(cloudShapeOf(meta));
        case SchemaSide::Either: break;
    }
    return buildAnyModeOutputSchema(meta);
}

Value buildAnyModeOutputSchema(const CapabilityMeta& meta) { return resultSchema(anyModeShapeOf(meta)); }

Value buildCapabilitySchema(const SchemaMode& mode, const CapabilityMeta& meta) {
    std::string name(meta.Name);
    std::ranges::replace(name, '-', '_');
    return Value{
        {"name", name},
        {"description", schemaDescription(mode, meta)},
        {"input_schema", buildInputSchema(meta)},
        {"output_schema", buildOutputSchema(mode.side, meta)},
    };
}

}  // namespace kestrova::contract
