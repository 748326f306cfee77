#include <gtest/gtest.h>

#include <sstream>

#include "catalog/catalog.hpp"
#include "commands/command_fixtures.hpp"
#include "contract/schema.hpp"
#include "output/document.hpp"

namespace kestrova::contract {
namespace {

using commands::catalogEntry;
using catalog::capabilityList;

const Value& property(const Value& schema, const std::string& name) {
    return schema.at("input_schema").at("properties").at(name);
}

TEST(SchemaTest, QueryTaskDocumentIsExact) {
    std::ostringstream out;
    ASSERT_TRUE(
        output::DocumentWriter(out, {}).write(buildCapabilitySchema("cloud-first", catalogEntry("query-task"))));
    EXPECT_EQ(out.str(), R"({
  "description": "异步任务结果查询通过task_id查询任务信息\n\n- Mode: cloud only\n- Async: 否",
  "input_schema": {
    "properties": {
      "max_poll_attempts": {
        "description": "最大轮询次数；0 表示不自动轮询。",
        "type": "integer"
      },
      "poll_complete": {
        "description": "是否持续轮询直到任务完成。",
        "type": "boolean"
      },
      "poll_interval_seconds": {
        "default": "10",
        "description": "轮询间隔秒数；仅 query-task 使用。",
        "type": "number"
      },
      "task_id": {
        "description": "Path parameter `task_id`.",
        "type": "string"
      }
    },
    "required": [
      "task_id"
    ],
    "type": "object"
  },
  "name": "query_task",
  "output_schema": {
    "description": "查询异步任务状态与结果",
    "properties": {
      "audio_url": {
        "description": "任务完成后的输出文件 URL（音频类任务）",
        "type": "string"
      },
      "request_id": {
        "description": "请求 ID",
        "type": "string"
      },
      "status": {
        "description": "任务状态（processing, success, failed）",
        "type": "string"
      },
      "task_id": {
        "description": "任务 ID",
        "type": "string"
      },
      "video_url": {
        "description": "任务完成后的输出文件 URL（视频类任务）",
        "type": "string"
      }
    },
    "type": "object"
  }
}
)");
}

// The output schema every capability gets under each mode, by its kind in the catalog.
TEST(SchemaTest, OutputSchemaFollowsTheCapabilityKindAndMode) {
    const std::string local = "本地模式直接返回处理结果";
    const std::string cloudSync = "云端同步返回结果";
    const std::string async = "云端异步模式返回 task_id，需通过 query-task 轮询获取最终结果";
    const std::string queryTask = "查询异步任务状态与结果";
    for (const auto& meta : capabilityList()) {
        SCOPED_TRACE(meta.Name);
        std::string underLocal, underCloud;
        if (meta.Name == "query-task") {
            underLocal = underCloud = queryTask;
        } else if (meta.Name == "fetch-file") {
            underLocal = underCloud = local;
        } else if (meta.LocalSupported) {
            ASSERT_TRUE(meta.Async);
            underLocal = local;
            underCloud = async;
        } else {
            underLocal = underCloud = meta.Async ? async : cloudSync;
        }
        EXPECT_EQ(buildOutputSchema("local-first", meta).at("description"), underLocal);
        EXPECT_EQ(buildOutputSchema("cloud-first", meta).at("description"), underCloud);
    }
}

TEST(SchemaTest, TrimVideoResultsUnderEachMode) {
    const auto& trim = catalogEntry("trim-video");
    const Value localResult = buildOutputSchema("local-first", trim);
    EXPECT_EQ(localResult, buildFinalResultSchema("video", "本地模式直接返回处理结果"));
    EXPECT_EQ(localResult.at("properties"),
              (Value{{"video_url", {{"type", "string"}, {"description", "输出视频文件路径或 URL"}}},
                     {"duration", {{"type", "number"}, {"description", "视频时长，单位：秒"}}},
                     {"resolution",
                      {{"type", "string"}, {"description", "视频分辨率档位（如 360p, 480p, 720p, 1080p, 2k, 4k）"}}}}));

    const Value cloud = buildOutputSchema("cloud-first", trim);
    EXPECT_EQ(cloud.at("properties"),
              (Value{{"task_id", {{"type", "string"}, {"description", "异步任务 ID，用于 query-task 查询"}}},
                     {"request_id", {{"type", "string"}, {"description", "请求 ID"}}}}));
    EXPECT_EQ(cloud.at("final_result"), buildFinalResultSchema("video", "query-task 完成后的最终结果"));
    // An unknown configured mode is described as cloud-first.
    EXPECT_EQ(buildOutputSchema("Local-First", trim), cloud);
}

TEST(SchemaTest, FinalResultPropertiesByOutputType) {
    const auto names = [](const std::string& type) {
        const Value schema = buildFinalResultSchema(type, "d");
        std::vector<std::string> keys;
        for (const auto& [key, _] : schema.at("properties").items()) keys.push_back(key);
        return keys;
    };
    EXPECT_EQ(names("file"), (std::vector<std::string>{"local_path"}));
    EXPECT_EQ(names("audio"), (std::vector<std::string>{"audio_url", "duration"}));
    EXPECT_EQ(names("other"), (std::vector<std::string>{}));
    EXPECT_EQ(buildFinalResultSchema("other", "d"),
              (Value{{"description", "d"}, {"type", "object"}, {"properties", Value::object()}}));
}

TEST(SchemaTest, InputPropertiesKeepCatalogTextsAndTypes) {
    const Value evaluate = buildCapabilitySchema("cloud-first", catalogEntry("evaluate-image-quality"));
    EXPECT_EQ(property(evaluate, "standard_evaluate_items").at("default"), R"(["vqscore","noise","aesthetic","blur"])");
    EXPECT_EQ(property(evaluate, "standard_evaluate_items").at("items"), (Value{{"type", "string"}}));

    const Value concat = buildCapabilitySchema("cloud-first", catalogEntry("concat-video"));
    EXPECT_EQ(property(concat, "transitions").at("enum").size(), 12u);
    EXPECT_EQ(property(concat, "transitions").at("enum").at(0), "1182359");

    const Value highlights = buildCapabilitySchema("cloud-first", catalogEntry("analyze-video-highlights"));
    EXPECT_EQ(property(highlights, "minigame_info").at("type"), "string");
    EXPECT_FALSE(property(highlights, "minigame_info").contains("items"));
    EXPECT_EQ(highlights.at("input_schema").at("required"), (Value{"video_urls", "model", "mode"}));

    const Value images = buildCapabilitySchema("cloud-first", catalogEntry("image-to-video"));
    EXPECT_EQ(property(images, "images").at("type"), "array");
    EXPECT_EQ(property(images, "images").at("items"), (Value{{"type", "object"}}));

    const Value flip = buildCapabilitySchema("cloud-first", catalogEntry("flip-video"));
    EXPECT_EQ(property(flip, "is_flip_vertical").at("default"), "false");

    EXPECT_FALSE(
        buildCapabilitySchema("cloud-first", catalogEntry("separate-voice")).at("input_schema").contains("required"));
}

TEST(SchemaTest, DescriptionNamesModeAndAsyncBehaviour) {
    const auto& trim = catalogEntry("trim-video");
    const Value schema = buildCapabilitySchema("local-first", trim);
    EXPECT_EQ(schema.at("name"), "trim_video");
    EXPECT_EQ(
        schema.at("description"),
        trim.Description +
            "\n\n- Mode: cloud + local\n- Async: 是\n- 轮询命令: kestrova-cli shared query-task --task-id <id> --poll-complete");
}

}  // namespace
}  // namespace kestrova::contract
