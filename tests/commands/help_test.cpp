#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "command_fixtures.hpp"
#include "commands/help.hpp"
#include "support/query_task_help.hpp"

namespace kestrova::commands {
namespace {

// The match is byte for byte, so an expected part that spans several lines also proves that those
// lines follow one another directly.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HelpTest, QueryTaskHelpIsExact) {
    EXPECT_EQ(renderCapabilityHelp(catalogEntry("query-task")), testkit::kQueryTaskDescription);
}

TEST(HelpTest, FetchFileShowsItsOwnOverridesAndNoOptionalSections) {
    const auto text = renderCapabilityHelp(catalogEntry("fetch-file"));
    EXPECT_TRUE(contains(text,
                         "单次调用覆盖:\n  - `fetch-file` 是 local-only 工具，不支持 `--cloud`。\n"
                         "  - 可使用 `kestrova-cli --local shared fetch-file --url <url-or-path>` 显式本地执行。\n"));
    EXPECT_TRUE(contains(text, "模式: local only"));
    // Besides the headings of sections that do not apply, the list has "{domain}", which would
    // show up if a placeholder were left unfilled.
    for (const std::string absent : {"本地依赖", "{domain}", "复杂对象", "幂等参数维护", "ASYNC TASK"}) {
        EXPECT_FALSE(contains(text, absent)) << absent;
    }
}

TEST(HelpTest, ConcatVideoShowsDependenciesLimitationIdempotencyAndAsyncHint) {
    const auto text = renderCapabilityHelp(catalogEntry("concat-video"));
    EXPECT_TRUE(contains(
        text, "\n本地依赖: ffmpeg, demuxer\n本地限制: 支持本地 FFmpeg 无转场拼接；transitions 需使用 cloud 模式。\n"));
    EXPECT_TRUE(contains(
        text,
        "\n\n幂等参数维护:\n"
        "  - 默认开启幂等：即使不传 `--client-token`，相同账户 + 核心请求参数在 2 天内重复提交时，也会直接返回首次任务结果，不会重复创建任务。\n"
        "  - `--client-token` 是可选参数；如需主动控制幂等，请传该值，请求重试时复用同一值，强制重新执行时必须传新的唯一值。\n"
        "  - `--client-token` 由客户端生成，长度不超过 64 个字符。\n"
        "  - `--callback-args` 用于透传回调参数，建议与 `--client-token` 一起维护，便于回调对账与重试追踪。\n"
        "\n"
        "ASYNC TASK:\n"
        "  提交后会返回 task_id，可使用 `kestrova-cli shared query-task --task-id <task_id>` 查询结果。"));
    // The async hint closes the page, with no line feed after it.
    EXPECT_TRUE(text.ends_with("查询结果。"));
}

TEST(HelpTest, JsonNoteFollowsTheParameterLines) {
    const auto& meta = catalogEntry("image-to-video");
    const auto text = renderCapabilityHelp(meta);
    // Building the line with the renderer itself keeps the test independent of the parameter's
    // wording. The entry must have parameters, since back() on an empty vector is undefined.
    const auto lastParam = "  " + renderParamDetail(meta.Params.back()) + "\n";
    EXPECT_TRUE(contains(text, lastParam + "\n复杂对象或复杂数组参数请使用 JSON 字符串传入。\n"));
}

TEST(HelpTest, AsyncHintFallsBackToQueryTaskAndLabelLineNeedsALabel) {
    // Strings of spaces count as unset: the title falls back to the name and the query command to
    // the shared one, even though the domain is "video". The empty label and parameter list drop
    // their headings altogether.
    CapabilityMeta meta;
    meta.Name = "x-tool";
    meta.Domain = "video";
    meta.DisplayName = "  ";
    meta.Async = true;
    meta.AsyncQueryCommand = "  ";
    const auto text = renderCapabilityHelp(meta);
    EXPECT_TRUE(contains(text, "名称: x-tool\n"));
    EXPECT_FALSE(contains(text, "模式:"));
    EXPECT_FALSE(contains(text, "参数:"));
    EXPECT_TRUE(contains(text, "`kestrova-cli shared query-task --task-id <task_id>`"));
}

ParamMeta param(std::string_view name, std::string_view flag, std::string_view type,
                std::string_view description = "") {
    ParamMeta p;
    p.Name = name;
    p.FlagName = flag;
    p.Type = type;
    p.Description = description;
    return p;
}

ParamMeta withDefault(ParamMeta p, std::string_view value) {
    p.HasDefault = true;
    p.DefaultValue = value;
    return p;
}

TEST(HelpTest, ParameterDetailAndFlagUsage) {
    static constexpr std::string_view formats[] = {"MOV", "WEBM"};
    auto format = withDefault(param("format", "format", "string", "格式"), "WEBM");
    format.Required = true;
    format.Enum = formats;
    auto images = param("images", "images", "array", "图片列表");
    images.ItemType = "object";
    images.Required = true;
    images.JSONEncoded = true;
    auto videoUrls = param("video_urls", "video-urls", "array");
    videoUrls.ItemType = "string";
    struct Case {
        ParamMeta param;
        std::string detail;
        std::string usage;
    };
    const Case cases[] = {
        {withDefault(param("speed", "speed", "number", " 倍速 \n"), "1"), "- --speed [number, default=1] 倍速",
         "倍速 默认值: 1"},
        {withDefault(param("blank_default", "blank-default", "string"), "  "), "- --blank-default [string]", ""},
        {format, "- --format [string, required, default=WEBM] 格式 可选值: MOV, WEBM",
         "格式 可选值: MOV, WEBM 默认值: WEBM"},
        {images, "- --images [array<object>, required] 图片列表 复杂值请使用 JSON 字符串。",
         "图片列表 使用 JSON 字符串传入"},
        {videoUrls, "- --video-urls [array<string>]", ""},
        {param("untyped", "untyped", ""), "- --untyped [string]", ""},
        {param("client_token", "client-token", "string", "可选"),
         "- --client-token [string] 可选 "
         "可选，用于主动控制幂等；不传也默认幂等。重试复用同一值，强制重新执行请更换新的唯一值；长度不超过 64 个字符。",
         "可选 可选，用于主动控制幂等；不传也默认幂等。重试复用同一值，强制重新执行请更换新的唯一值；长度不超过 64 个字符。"},
        {param("callback_args", "callback-args", "string"),
         "- --callback-args [string] 用于透传回调参数，建议与 client_token 一起维护。",
         "用于透传回调参数，建议与 client_token 一起维护。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param.Name);
        EXPECT_EQ(renderParamDetail(c.param), c.detail);
        EXPECT_EQ(renderParamHelp(c.param), c.usage);
    }
}

TEST(HelpTest, DomainHelpListsCapabilitiesWithLabelsOrSaysThereAreNone) {
    CapabilityMeta meta;
    meta.Name = "fetch-file";
    meta.Domain = "shared";
    meta.Description = "第一行\n第二行";
    meta.ModeLabel = "local only";
    // The line break inside the description is kept as it is, so one capability can take several
    // lines. The list holds pointers, so the metadata must outlive the call.
    EXPECT_EQ(renderDomainHelp("shared", "通用能力与任务查询", {&meta}),
              "shared — 通用能力与任务查询\n"
              "\n"
              "Available commands:\n"
              "- fetch-file    第一行\n第二行    [local only]\n"
              "  查看详情: kestrova-cli shared fetch-file --help");
    EXPECT_EQ(renderDomainHelp("empty", "无", {}), "empty — 无\n\nAvailable commands:\n- <no generated capabilities>");
}

}  // namespace
}  // namespace kestrova::commands
