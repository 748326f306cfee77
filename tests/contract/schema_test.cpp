#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "commands/command_fixtures.hpp"
#include "contract/results.hpp"
#include "contract/schema.hpp"
#include "support/fake_cloud.hpp"

namespace kestrova::contract {
namespace {

using catalog::capabilityList;
using catalog::CapabilityMeta;
using commands::catalogEntry;

const Value& property(const Value& schema, const std::string& name) {
    return schema.at("input_schema").at("properties").at(name);
}

std::set<std::string> keysOf(const Value& object) {
    std::set<std::string> keys;
    for (const auto& [key, _] : object.items()) keys.insert(key);
    return keys;
}

std::set<std::string> requiredOf(const Value& schema) {
    const Value required = schema.value("required", Value::array());
    return {required.begin(), required.end()};
}

// Calls `visit` on every schema object inside `schema` (itself included), with its path.
void walk(const Value& schema, const std::string& path,
          const std::function<void(const Value&, const std::string&)>& visit) {
    visit(schema, path);
    const Value properties = schema.value("properties", Value::object());
    for (const auto& [key, value] : properties.items()) walk(value, path + "." + key, visit);
    if (schema.contains("items") && schema.at("items").is_object()) walk(schema.at("items"), path + "[]", visit);
}

// Every capability that runs locally has the members of its result declared, and no other.
TEST(SchemaTest, EveryLocalSideHasItsResultMembers) {
    for (const CapabilityMeta& meta : capabilityList()) {
        SCOPED_TRACE(meta.Name);
        const ResultShape* shape = localResultShape(meta.Name);
        EXPECT_EQ(shape != nullptr, meta.LocalSupported);
        if (shape == nullptr) continue;
        const Value schema = buildOutputSchema(SchemaSide::Local, meta);
        EXPECT_EQ(schema.at("description"), "本地模式直接返回处理结果");
        EXPECT_EQ(schema.at("additionalProperties"), false);
        EXPECT_TRUE(keysOf(schema.at("properties")).contains("_notice"));
        EXPECT_FALSE(requiredOf(schema).contains("_notice"));
        EXPECT_EQ(keysOf(schema.at("properties")).size(), shape->members.size() + 1);
    }
    const Value trim = buildOutputSchema(SchemaSide::Local, catalogEntry("trim-video"));
    EXPECT_EQ(requiredOf(trim), (std::set<std::string>{"video_url", "duration", "resolution"}));
    EXPECT_EQ(trim.at("properties").at("resolution").at("enum").size(), 8u);

    const Value probe = buildOutputSchema(SchemaSide::Local, catalogEntry("probe-video-metadata"));
    EXPECT_EQ(requiredOf(probe), (std::set<std::string>{"format_meta", "video_stream_meta", "audio_stream_meta"}));
    const Value& stream = probe.at("properties").at("video_stream_meta");
    EXPECT_EQ(stream.at("type"), (Value{"object", "null"}));
    EXPECT_EQ(stream.at("additionalProperties"), false);
    EXPECT_EQ(stream.at("properties").at("dynamic_range").at("enum"), (Value{"HDR", "SDR", nullptr}));
    EXPECT_EQ(stream.at("properties").at("width").at("type"), (Value{"integer", "null"}));

    // The matte is not probed for a resolution.
    EXPECT_EQ(requiredOf(buildOutputSchema(SchemaSide::Local, catalogEntry("matte-greenscreen-video"))),
              (std::set<std::string>{"video_url", "duration"}));
    EXPECT_EQ(keysOf(buildOutputSchema(SchemaSide::Cloud, catalogEntry("fetch-file")).at("properties")),
              (std::set<std::string>{"_notice", "localPath", "source", "sourceType"}));
}

TEST(SchemaTest, CloudSidesDescribeTheTaskReferenceTheSyncResultAndTheTaskQuery) {
    const Value trim = buildOutputSchema(SchemaSide::Cloud, catalogEntry("trim-video"));
    EXPECT_EQ(trim.at("description"), "云端异步模式返回 task_id，需通过 query-task 轮询获取最终结果");
    EXPECT_EQ(keysOf(trim.at("properties")), (std::set<std::string>{"_notice", "request_id", "success", "task_id"}));
    EXPECT_EQ(requiredOf(trim), std::set<std::string>{"task_id"});
    EXPECT_EQ(trim.at("additionalProperties"), false);
    const Value& final = trim.at("final_result");
    EXPECT_EQ(final.at("description"), "query-task 完成后的最终结果");
    EXPECT_TRUE(keysOf(final.at("properties")).contains("video_url"));
    EXPECT_FALSE(final.contains("additionalProperties"));  // the service's result members come along

    // The service's members of a synchronous result are its own: the schema leaves room for them.
    const Value ocr = buildOutputSchema(SchemaSide::Local, catalogEntry("image-ocr"));
    EXPECT_EQ(ocr.at("description"), "云端同步返回结果；云端 result 对象的成员并入顶层");
    EXPECT_FALSE(ocr.contains("additionalProperties"));
    EXPECT_FALSE(ocr.contains("required"));

    const Value query = buildOutputSchema(SchemaSide::Local, catalogEntry("query-task"));
    EXPECT_EQ(query.at("description"), "查询异步任务状态与结果");
    EXPECT_EQ(keysOf(query.at("properties")), (std::set<std::string>{"_notice", "audio_url", "error", "request_id",
                                                                     "status", "success", "task_id", "video_url"}));
    EXPECT_FALSE(query.at("properties").at("error").contains("type"));
}

// For a front end that declares one schema per capability: every shape in one object schema.
TEST(SchemaTest, AnyModeSchemaCoversEveryShapeWithoutCombinators) {
    for (const CapabilityMeta& meta : capabilityList()) {
        SCOPED_TRACE(meta.Name);
        const Value schema = buildAnyModeOutputSchema(meta);
        EXPECT_EQ(schema.at("type"), "object");
        walk(schema, std::string(meta.Name), [](const Value& node, const std::string& path) {
            for (const char* keyword : {"$ref", "oneOf", "anyOf", "allOf", "format"}) {
                EXPECT_FALSE(node.contains(keyword)) << path << " has " << keyword;
            }
        });
        // Each side's members are in it, required only where every side requires them.
        for (SchemaSide side : {SchemaSide::Local, SchemaSide::Cloud}) {
            const Value one = buildOutputSchema(side, meta);
            for (const auto& [name, _] : one.at("properties").items()) {
                EXPECT_TRUE(schema.at("properties").contains(name)) << name;
            }
            for (const std::string& name : requiredOf(schema)) EXPECT_TRUE(requiredOf(one).contains(name)) << name;
        }
    }
    const Value trim = buildAnyModeOutputSchema(catalogEntry("trim-video"));
    EXPECT_FALSE(trim.contains("required"));
    EXPECT_EQ(trim.at("additionalProperties"), false);
    EXPECT_EQ(keysOf(trim.at("properties")), (std::set<std::string>{"_notice", "duration", "request_id", "resolution",
                                                                    "success", "task_id", "video_url"}));
    EXPECT_EQ(requiredOf(buildAnyModeOutputSchema(catalogEntry("fetch-file"))),
              (std::set<std::string>{"localPath", "source", "sourceType"}));
}

TEST(SchemaTest, UnionOfShapesThatDescribeAMemberDifferentlyTakesBothTypes) {
    ResultShape a{"a", {}, false};
    ResultShape b{"b", {}, false};
    a.members.push_back({"size", {"integer"}, "bytes", true, {}, {}});
    b.members.push_back({"size", {"string"}, "text", true, {}, {}});
    b.members.push_back({"extra", {"string"}, "only in b", true, {}, {}});
    const ResultShape united = unionShape(a, b, "both");
    ASSERT_EQ(united.members.size(), 2u);
    EXPECT_EQ(united.members[0].types, (std::vector<std::string>{"integer", "string"}));
    EXPECT_FALSE(united.members[0].required);
    EXPECT_FALSE(united.members[1].required);
}

TEST(SchemaTest, DescriptionLinesAreTrueForTheSideDescribed) {
    const auto& trim = catalogEntry("trim-video");
    const std::string trimDescription(trim.Description);
    const std::string poll = "\n- 轮询命令: kestrova-cli shared query-task --task-id <id> --poll-complete";
    const auto description = [&](SchemaSide side) {
        return buildCapabilitySchema({side, "B"}, trim).at("description").get<std::string>();
    };
    EXPECT_EQ(description(SchemaSide::Local),
              trimDescription + "\n\n- Mode: cloud + local\n- 本次执行: local\n- 判定: B\n- Async: 否");
    EXPECT_EQ(description(SchemaSide::Cloud),
              trimDescription + "\n\n- Mode: cloud + local\n- 本次执行: cloud\n- 判定: B\n- Async: 是" + poll);
    EXPECT_EQ(description(SchemaSide::Either), trimDescription +
                                                   "\n\n- Mode: cloud + local\n- 本次执行: 待定（local 或 cloud）\n- "
                                                   "判定: B\n- Async: 云端执行时是（返回 task_id），本地执行时否" +
                                                   poll);
    // One side only: described on it whatever was asked.
    const Value query = buildCapabilitySchema({SchemaSide::Local, "B"}, catalogEntry("query-task"));
    EXPECT_EQ(
        query.at("description"),
        "异步任务结果查询通过task_id查询任务信息\n\n- Mode: cloud only\n- 本次执行: cloud\n- 判定: B\n- Async: 否");
    EXPECT_EQ(query.at("name"), "query_task");
}

TEST(SchemaTest, InputPropertiesKeepCatalogTextsAndTypes) {
    const auto schemaOf = [](const std::string& name) {
        return buildCapabilitySchema({SchemaSide::Cloud, ""}, catalogEntry(name));
    };
    const Value evaluate = schemaOf("evaluate-image-quality");
    EXPECT_EQ(property(evaluate, "standard_evaluate_items").at("default"), R"(["vqscore","noise","aesthetic","blur"])");
    EXPECT_EQ(property(evaluate, "standard_evaluate_items").at("items"), (Value{{"type", "string"}}));

    const Value concat = schemaOf("concat-video");
    EXPECT_EQ(property(concat, "transitions").at("enum").size(), 12u);
    EXPECT_EQ(property(concat, "transitions").at("enum").at(0), "1182359");

    const Value highlights = schemaOf("analyze-video-highlights");
    EXPECT_EQ(property(highlights, "minigame_info").at("type"), "string");
    EXPECT_FALSE(property(highlights, "minigame_info").contains("items"));
    EXPECT_EQ(highlights.at("input_schema").at("required"), (Value{"video_urls", "model", "mode"}));

    const Value images = schemaOf("image-to-video");
    EXPECT_EQ(property(images, "images").at("type"), "array");
    EXPECT_EQ(property(images, "images").at("items"), (Value{{"type", "object"}}));

    EXPECT_EQ(property(schemaOf("flip-video"), "is_flip_vertical").at("default"), "false");
    EXPECT_EQ(property(schemaOf("query-task"), "poll_interval_seconds").at("default"), "10");
    EXPECT_FALSE(schemaOf("separate-voice").at("input_schema").contains("required"));
}

// Without a mode flag the schema takes the call's own decision from the settings and the cached
// readiness; the runner of this context fails the test on any probe.
class SchemaModeTest : public commands::SandboxHomeTest {
protected:
    void writeEnvCache(const std::vector<std::string>& available) {
        Value tools = Value::object();
        for (const std::string& tool : available) tools[tool] = {{"available", true}, {"version", "6.1"}};
        sandbox_.writeFile("home/.kestrova/env_cache.json",
                           Value{{"checked_at", "2026-01-02T03:04:05Z"}, {"tools", tools}}.dump(), 0600);
    }
    void writeMode(const std::string& mode) {
        sandbox_.writeFile("home/.kestrova/config.json", Value{{"mode", mode}}.dump(), 0600);
    }
    SchemaMode modeOf(const std::string& capability, modes::ModeOverride flags = {}) {
        return resolveSchemaMode(context_.ctx(), catalogEntry(capability), flags);
    }
};

// Before the first probe the side is known only where what the probe finds changes nothing.
TEST_F(SchemaModeTest, NeverProbedIsUndecidedWhereTheProbeWouldDecide) {
    const SchemaMode mode = modeOf("trim-video");
    EXPECT_EQ(mode.side, SchemaSide::Either);
    EXPECT_EQ(mode.basis, "本地工具尚未探测，首次调用时探测后判定；output_schema 包含本地与云端两种结果");
    EXPECT_EQ(modeOf("fetch-file").side, SchemaSide::Local);
    EXPECT_TRUE(modeOf("enhance-video").basis.starts_with("按当前设置调用会失败：云端凭据未配置"))
        << modeOf("enhance-video").basis;

    context_.set("KESTROVA_API_KEY", "sk-x");
    EXPECT_EQ(modeOf("trim-video").side, SchemaSide::Cloud);  // cloud-first with a key
    writeMode("local-first");
    EXPECT_EQ(modeOf("trim-video").side, SchemaSide::Either);
    EXPECT_EQ(modeOf("query-task").side, SchemaSide::Cloud);
}

TEST_F(SchemaModeTest, TheCallsOwnDecision) {
    writeEnvCache({"ffmpeg", "ffprobe"});
    // Cloud-first without a key falls back to the ready local side, as the call would.
    SchemaMode mode = modeOf("trim-video");
    EXPECT_EQ(mode.side, SchemaSide::Local);
    EXPECT_NE(mode.basis.find("；将降级执行：云端凭据未配置，降级到本地执行"), std::string::npos) << mode.basis;

    context_.set("KESTROVA_API_KEY", "sk-x");
    EXPECT_EQ(modeOf("trim-video").side, SchemaSide::Cloud);
    writeMode("local-first");
    EXPECT_EQ(modeOf("trim-video").side, SchemaSide::Local);
    // flip-video needs an H.264 encoder, which this cache lacks: local-first falls back to the cloud.
    mode = modeOf("flip-video");
    EXPECT_EQ(mode.side, SchemaSide::Cloud);
    EXPECT_NE(mode.basis.find("；将降级执行：本地依赖缺失: openh264"), std::string::npos) << mode.basis;

    context_.set("KESTROVA_API_KEY", std::nullopt);
    mode = modeOf("flip-video");
    EXPECT_EQ(mode.side, SchemaSide::Either);
    EXPECT_TRUE(mode.basis.starts_with("按当前设置调用会失败：本地依赖缺失: openh264")) << mode.basis;
    EXPECT_EQ(modeOf("enhance-video").side, SchemaSide::Either);
    EXPECT_TRUE(modeOf("enhance-video").basis.ends_with("且云端凭据未配置，无法降级")) << modeOf("enhance-video").basis;
}

TEST_F(SchemaModeTest, ModeFlagsNameTheSide) {
    EXPECT_EQ(modeOf("trim-video", {true, false}).side, SchemaSide::Local);
    EXPECT_EQ(modeOf("trim-video", {false, true}).side, SchemaSide::Cloud);
    EXPECT_EQ(modeOf("trim-video", {true, true}).side, SchemaSide::Local);
    EXPECT_EQ(
        modeOf("trim-video", {true, false}).basis,
        "由 --local 指定；本地工具不可用而已配置 API Key 时降级到云端执行（标准错误上有 Warning 行），结果即为云端形式");
    // A capability with one side has nothing to fall back to.
    EXPECT_EQ(modeOf("enhance-video", {true, false}).basis, "由 --local 指定");
}

}  // namespace
}  // namespace kestrova::contract
