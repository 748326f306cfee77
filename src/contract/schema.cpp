#include "contract/schema.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "config/config.hpp"

namespace kestrova::contract {

using catalog::CapabilityMeta;
using catalog::ParamMeta;
using catalog::ModeLabel;

namespace {

struct ResultProperty {
    std::string name;
    std::string type;
    std::string description;
};

const std::map<std::string, std::vector<ResultProperty>>& resultPropertiesByOutputType() {
    static const std::map<std::string, std::vector<ResultProperty>> table{
        {"file", {{"local_path", "string", "本地文件路径"}}},
        {"audio", {{"audio_url", "string", "输出音频文件路径或 URL"}, {"duration", "number", "音频时长，单位：秒"}}},
        {"video",
         {{"video_url", "string", "输出视频文件路径或 URL"},
          {"duration", "number", "视频时长，单位：秒"},
          {"resolution", "string", "视频分辨率档位（如 360p, 480p, 720p, 1080p, 2k, 4k）"}}},
        {"query-task",
         {{"task_id", "string", "任务 ID"},
          {"status", "string", "任务状态（processing, success, failed）"},
          {"request_id", "string", "请求 ID"},
          {"video_url", "string", "任务完成后的输出文件 URL（视频类任务）"},
          {"audio_url", "string", "任务完成后的输出文件 URL（音频类任务）"}}},
    };
    return table;
}

Value typedProperty(const std::string& type, const std::string& description) {
    return Value{{"type", type}, {"description", description}};
}

std::string schemaPropertyType(const std::string& type) {
    if (type == "array" || type == "number" || type == "integer" || type == "boolean") return type;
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
        if (param.Required) required.push_back(param.Name);
    }
    Value schema{{"type", "object"}, {"properties", properties}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

std::string schemaDescription(const CapabilityMeta& meta) {
    std::string description = meta.Description + "\n\n- Mode: " + meta.ModeLabel;
    if (meta.Async) {
        description += "\n- Async: 是\n- 轮询命令: kestrova-cli shared query-task --task-id <id> --poll-complete";
    } else {
        description += "\n- Async: 否";
    }
    return description;
}

}  // namespace

std::string resolveSchemaMode(Context& ctx, const modes::ModeOverride& flags) {
    if (auto forced = modes::forcedMode(flags)) return std::string(*forced);
    auto home = config::ResolveHomeDir(ctx.env);
    if (!home) return std::string(config::kModeCloudFirst);
    auto resolved = config::ResolveConfig(ctx.env, *home);
    if (!resolved) return std::string(config::kModeCloudFirst);
    return resolved->Mode;
}

Value buildFinalResultSchema(const std::string& outputType, const std::string& description) {
    Value properties = Value::object();
    const auto& table = resultPropertiesByOutputType();
    if (auto found = table.find(outputType); found != table.end()) {
        for (const auto& property : found->second) {
            properties[property.name] = typedProperty(property.type, property.description);
        }
    }
    return Value{{"description", description}, {"type", "object"}, {"properties", properties}};
}

Value buildAsyncCloudSchema(const CapabilityMeta& meta) {
    return Value{
        {"description", "云端异步模式返回 task_id，需通过 query-task 轮询获取最终结果"},
        {"type", "object"},
        {"properties",
         {{"task_id", typedProperty("string", "异步任务 ID，用于 query-task 查询")},
          {"request_id", typedProperty("string", "请求 ID")}}},
        {"final_result", buildFinalResultSchema(meta.OutputType, "query-task 完成后的最终结果")},
    };
}

Value buildOutputSchema(const std::string& mode, const CapabilityMeta& meta) {
    static const std::string kLocalResult = "本地模式直接返回处理结果";
    static const std::string kCloudSyncResult = "云端同步返回结果";
    if (meta.OutputType == "query-task") return buildFinalResultSchema("query-task", "查询异步任务状态与结果");
    if (mode == config::kModeLocalFirst) {
        if (meta.LocalSupported) return buildFinalResultSchema(meta.OutputType, kLocalResult);
        if (!meta.Async) return buildFinalResultSchema(meta.OutputType, kCloudSyncResult);
        return buildAsyncCloudSchema(meta);
    }
    if (!meta.Async) {
        const bool cloudResult = !meta.LocalSupported || meta.CloudOnly;
        return buildFinalResultSchema(meta.OutputType, cloudResult ? kCloudSyncResult : kLocalResult);
    }
    return buildAsyncCloudSchema(meta);
}

Value buildCapabilitySchema(const std::string& mode, const CapabilityMeta& meta) {
    std::string name = meta.Name;
    std::ranges::replace(name, '-', '_');
    return Value{
        {"name", name},
        {"description", schemaDescription(meta)},
        {"input_schema", buildInputSchema(meta)},
        {"output_schema", buildOutputSchema(mode, meta)},
    };
}

}  // namespace kestrova::contract
