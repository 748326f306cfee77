// The compiled-in catalog: one row per capability, from which commands, help, schema and
// completion are generated. Listings sort it; the stored order decides nothing.
//
// The rows are read at compile time only: they are packed into constant tables of texts and
// offsets, which cost nothing at start (no pointer in them to relocate), and the records are made
// from those tables when the catalog is first read, copying none of their texts.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "catalog/catalog.hpp"

namespace kestrova::catalog {
namespace {

// One parameter as a row writes it. The shape functions below fix Type, ItemType and JSONEncoded
// together, so that only the shapes the front end knows can be written.
struct Param {
    ParamMeta meta;
    std::span<const std::string_view> enumValues;  // copied by the layout; a braced list lasts as long as its row

    constexpr Param(std::string_view name, std::string_view type, std::string_view itemType, bool jsonEncoded,
                    std::string_view description) {
        meta.Name = name;
        meta.Description = description;
        meta.Type = type;
        meta.ItemType = itemType;
        meta.JSONEncoded = jsonEncoded;
    }

    constexpr Param required() && {
        meta.Required = true;
        return *this;
    }
    constexpr Param oneOf(std::initializer_list<std::string_view> values) && {
        enumValues = values;
        return *this;
    }
    constexpr Param oneOf(std::span<const std::string_view> values) && {
        enumValues = values;
        return *this;
    }
    constexpr Param byDefault(std::string_view value) && {
        meta.HasDefault = true;
        meta.DefaultValue = value;
        return *this;
    }
};

constexpr Param text(std::string_view name, std::string_view description) {
    return {name, "string", "", false, description};
}
constexpr Param number(std::string_view name, std::string_view description) {
    return {name, "number", "", false, description};
}
constexpr Param integer(std::string_view name, std::string_view description) {
    return {name, "integer", "", false, description};
}
constexpr Param boolean(std::string_view name, std::string_view description) {
    return {name, "boolean", "", false, description};
}
constexpr Param textList(std::string_view name, std::string_view description) {
    return {name, "array", "string", false, description};
}
constexpr Param jsonObject(std::string_view name, std::string_view description) {
    return {name, "object", "", true, description};
}
constexpr Param jsonObjectList(std::string_view name, std::string_view description) {
    return {name, "array", "object", true, description};
}

// The value lists that several parameters share.
constexpr std::string_view kTransitionIds[] = {"1182359", "1182360", "1182358", "1182365", "1182367", "1182368",
                                               "1182369", "1182370", "1182373", "1182374", "1182375", "1182378"};
constexpr std::string_view kImageFormats[] = {"png", "jpeg", "webp"};
constexpr std::string_view kBitrateLevels[] = {"low", "medium", "high"};
constexpr std::string_view kTransparentFormats[] = {"MOV", "WEBM"};

// Parameters that mean the same in several capabilities. A media input is uploaded by the cloud
// side when it names a local file, so the description of every one says it takes either form.
constexpr Param videoUrl() { return text("video_url", "输入视频，公网 HTTP/HTTPS URL 或本地文件路径。"); }
constexpr Param audioUrl() { return text("audio_url", "输入音频，公网 HTTP/HTTPS URL 或本地文件路径。"); }
constexpr Param imageUrl() { return text("image_url", "输入图片，公网 HTTP/HTTPS URL 或本地文件路径。"); }
constexpr Param videoUrlOrAudio() {
    return text("video_url", "输入视频，公网 HTTP/HTTPS URL 或本地文件路径；与 audio_url 二选一。");
}
constexpr Param audioUrlOrVideo() {
    return text("audio_url", "输入音频，公网 HTTP/HTTPS URL 或本地文件路径；与 video_url 二选一。");
}
constexpr Param speed() {
    return number("speed", "播放倍速，取值 0.1 到 4（含）；1 为原速，大于 1 加快，小于 1 放慢。").byDefault("1");
}
constexpr Param fadeIn() {
    return number("fade_in_duration", "淡入时长，单位：秒，须大于等于 0；0 表示不淡入。").byDefault("1");
}
constexpr Param fadeOut() {
    return number("fade_out_duration", "淡出时长，单位：秒，须大于等于 0；0 表示不淡出。").byDefault("1");
}
constexpr Param trimStart() { return number("start_time", "裁剪起点，单位：秒，须大于等于 0。").byDefault("0"); }
constexpr Param trimEnd() { return number("end_time", "裁剪终点，单位：秒，须大于 start_time；不传则裁剪到结尾。"); }
constexpr Param transitions() {
    return textList("transitions",
                    "相邻片段之间的转场效果 ID，按顺序使用；用逗号分隔，或重复传入该参数。\n"
                    "1182359 叠化、1182360 左滑、1182358 右滑、1182365 上滑、1182367 下滑、1182368 闪白、\n"
                    "1182369 闪黑、1182370 圆形展开、1182373 百叶窗、1182374 旋转、1182375 放大、1182378 模糊。")
        .oneOf(kTransitionIds);
}
constexpr Param toolVersion(std::string_view description) {
    return text("tool_version", description).byDefault("standard");
}
constexpr Param imageOutputFormat(std::string_view defaultFormat) {
    return text("output_format", "输出图片格式：png、jpeg 或 webp。").oneOf(kImageFormats).byDefault(defaultFormat);
}
constexpr Param bitrateLevel() {
    return text("bitrate_level", "输出码率档位：low 低，medium 中，high 高。")
        .oneOf(kBitrateLevels)
        .byDefault("medium");
}
constexpr Param fps() { return number("fps", "输出帧率，单位：帧/秒；不传则保持原帧率。"); }
constexpr Param minigameInfo() {
    return jsonObject(
        "minigame_info",
        "小游戏信息（JSON 对象），如游戏名称、玩法描述、高光定义，用于辅助模型识别；对象原样透传给云端。");
}
constexpr Param enableGenerateVideo() {
    return boolean("enable_generate_video", "是否生成剪辑后的视频；false 时只返回高光片段信息。").byDefault("true");
}
constexpr Param transparentFormat(std::string_view description) {
    return text("format", description).oneOf(kTransparentFormats).byDefault("WEBM");
}

// The two parameters that end every list of a capability that the cloud API serves.
constexpr Param kCommonParams[] = {
    text("callback_args", "可选，回调参数"),
    text("client_token", "可选，用于幂等，默认幂等，用户可根据需求进行调整"),
};

struct LocalSide {
    std::initializer_list<std::string_view> deps;
    std::string_view limitation;  // empty where local execution differs in nothing worth noting
};

struct Row {
    std::string_view name;
    std::string_view displayName;
    std::string_view domain;
    std::string_view description;
    std::optional<LocalSide> local = std::nullopt;  // absent: no local implementation
    bool async = false;
    std::string_view outputType;
    std::initializer_list<Param> params;
    // Switched off by the rows of the shared domain, fetch-file and query-task, whose parameter
    // lists are complete as written.
    bool commonParams = true;
};

// A text of the packed catalog: where it starts in the table of characters and its length.
struct TextSpan {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// A list of the packed catalog: its first item in the table of its items and their number.
struct ListSpan {
    std::uint32_t first = 0;
    std::uint32_t size = 0;
};

constexpr TextSpan textSpan(std::size_t offset, std::size_t size) {
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)};
}

constexpr ListSpan listSpan(std::size_t first, std::size_t size) {
    return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(size)};
}

struct PackedParam {
    TextSpan name;
    TextSpan flagName;
    TextSpan description;
    TextSpan type;
    TextSpan itemType;
    bool required = false;
    ListSpan enumValues;  // in the table of list items
    bool hasDefault = false;
    TextSpan defaultValue;
    bool jsonEncoded = false;
};

struct PackedCapability {
    TextSpan name;
    TextSpan displayName;
    TextSpan domain;
    TextSpan description;
    bool localSupported = false;
    TextSpan localSource;
    ListSpan localDeps;         // in the table of list items
    ListSpan localLimitations;  // in the table of list items
    bool async = false;
    TextSpan asyncQueryCommand;
    TextSpan outputType;
    ListSpan params;  // in the table of parameters
};

// Places rows in the packed tables: every text in one table of characters, every item of a text
// list (enum values, local dependencies and limitations) in one table of list items, every
// parameter and every entry in tables of their own. The tables hold offsets, not pointers, so that
// the program need not relocate them when it starts. A first pass only counts, for the sizes of
// the tables; the second fills them, with every item at the offset that the count gave it.
struct Layout {
    // The tables to fill; null while counting.
    char* chars = nullptr;
    TextSpan* listItems = nullptr;
    PackedParam* params = nullptr;
    PackedCapability* capabilities = nullptr;
    // What has been placed so far, in each table.
    std::size_t charCount = 0;
    std::size_t listItemCount = 0;
    std::size_t paramCount = 0;
    std::size_t capabilityCount = 0;

    constexpr void add(const Row& row) {
        PackedCapability packed;
        packed.name = text(row.name);
        packed.displayName = text(row.displayName);
        packed.domain = text(row.domain);
        packed.description = text(row.description);
        if (row.local) {
            packed.localSupported = true;
            packed.localSource = text(kGeneratedLocalSource);
            packed.localDeps = textList(row.local->deps);
            if (!row.local->limitation.empty()) packed.localLimitations = textList({&row.local->limitation, 1});
        }
        if (row.async) {
            packed.async = true;
            packed.asyncQueryCommand = text(kQueryTaskCommand);
        }
        packed.outputType = text(row.outputType);
        const std::size_t firstParam = paramCount;
        for (const Param& param : row.params) add(param);
        if (row.commonParams) {
            for (const Param& param : kCommonParams) add(param);
        }
        packed.params = listSpan(firstParam, paramCount - firstParam);
        if (capabilities != nullptr) capabilities[capabilityCount] = packed;
        ++capabilityCount;
    }

private:
    constexpr void add(const Param& param) {
        const ParamMeta& meta = param.meta;
        const PackedParam packed{
            .name = text(meta.Name),
            .flagName = text(meta.Name, '-'),
            .description = text(meta.Description),
            .type = text(meta.Type),
            .itemType = text(meta.ItemType),
            .required = meta.Required,
            .enumValues = textList(param.enumValues),
            .hasDefault = meta.HasDefault,
            .defaultValue = text(meta.DefaultValue),
            .jsonEncoded = meta.JSONEncoded,
        };
        if (params != nullptr) params[paramCount] = packed;
        ++paramCount;
    }

    // `value` in the table of characters; with `underscoreAs` set, every "_" written as that.
    constexpr TextSpan text(std::string_view value, char underscoreAs = '_') {
        if (chars != nullptr) {
            for (std::size_t i = 0; i < value.size(); ++i)
                chars[charCount + i] = value[i] == '_' ? underscoreAs : value[i];
        }
        const TextSpan placed = textSpan(charCount, value.size());
        charCount += value.size();
        return placed;
    }

    constexpr ListSpan textList(std::span<const std::string_view> values) {
        const ListSpan placed = listSpan(listItemCount, values.size());
        for (const std::string_view value : values) {
            const TextSpan item = text(value);
            if (listItems != nullptr) listItems[listItemCount] = item;
            ++listItemCount;
        }
        return placed;
    }
};

// The catalog, one row per capability, in the stored order; `layout` places each row in the tables.
consteval void describeCatalog(Layout& layout) {
    // video
    layout.add({
        .name = "enhance-video",
        .displayName = "画质增强",
        .domain = "video",
        .description =
            "画质增强：针对 AIGC / UGC / 短剧 / 教育 / 游戏 / 老片修复等场景，提供画质提升 + 超分增强一站式解决方案。依托 AI Kestrova 智能媒体处理引擎，融合视频内容理解、画质指标智能决策、多维度增强原子算法，实现画质的全面优化。\n"
            "支持格式：主流视频格式如mp4、flv、ts、avi、mov、wmv、mkv。\n"
            "使用限制：单文件大小不超过100G。",
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text(
                    "scene",
                    "增强场景：common 通用，ugc 用户原创内容，short_series 短剧，aigc AI 生成内容，old_film 老片修复。")
                    .oneOf({"common", "ugc", "short_series", "aigc", "old_film"})
                    .byDefault("common"),
                toolVersion("增强版本：standard 标准版，professional 专业版（效果更好，耗时更长）。")
                    .oneOf({"standard", "professional"}),
                text("resolution", "目标分辨率档位，从 240p 到 4k；不传则不改变分辨率档位。")
                    .oneOf({"240p", "360p", "480p", "540p", "720p", "1080p", "2k", "4k"}),
                integer("resolution_limit", "输出分辨率短边的上限，单位：像素（如 1080）。"),
                bitrateLevel(),
                fps(),
            },
    });
    layout.add({
        .name = "enhance-video-generative",
        .displayName = "生成式画质增强",
        .domain = "video",
        .description =
            "生成式视频增强修复（generative_video_restoration）是基于扩散大模型（Diffusion-based Large Model）的生成式视频修复技术。不仅可以还原被破坏的像素，更借助大规模预训练积累的丰富视觉先验，主动补全细节、理解语义，生成真实、自然、高保真的视频内容。",
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text("resolution", "目标分辨率：720p 或 1080p。").oneOf({"720p", "1080p"}).byDefault("720p"),
                bitrateLevel(),
                fps(),
            },
    });
    layout.add({
        .name = "erase-video-subtitle",
        .displayName = "字幕擦除（标准版）",
        .domain = "video",
        .description = "智能检测并擦除视频画面中已有的硬字幕，保留原始背景。\n"
                       "支持格式：主流视频格式如mp4、flv、ts、avi、mov、wmv、mkv。",
        .async = true,
        .outputType = "video",
        .params = {videoUrl().required()},
    });
    layout.add({
        .name = "erase-video-subtitle-pro",
        .displayName = "精细化字幕擦除",
        .domain = "video",
        .description = "针对视频中的字幕，实现高质量的无痕擦除，最大程度的还原视频画面。\n"
                       "支持格式：主流视频格式如mp4、flv、ts、avi、mov、wmv、mkv。",
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text("mode", "擦除模式：Subtitle 仅擦除字幕，Text 擦除画面中的全部文字。")
                    .oneOf({"Subtitle", "Text"})
                    .byDefault("Subtitle"),
                text("output_encode_mode", "输出编码模式：Quality 画质优先，Size 体积优先。")
                    .oneOf({"Quality", "Size"})
                    .byDefault("Quality"),
                jsonObjectList("erase_ratio_location",
                               "擦除区域列表（JSON 数组），不传则自动检测；每项为对象，成员均必填：\n"
                               "top_left_x、top_left_y 为区域左上角，bottom_right_x、bottom_right_y 为区域右下角，\n"
                               "均为相对画面宽或高的比例，取值 [0,1]，以画面左上角为原点。"),
            },
    });
    layout.add({
        .name = "video-ocr",
        .displayName = "视频识别字幕（OCR）",
        .domain = "video",
        .description = "识别视频画面中的字幕/文字内容，输出带时间戳的字幕片段。\n"
                       "支持格式：主流视频格式如 mp4、flv、ts、avi、mov、wmv、mkv。",
        .async = true,
        .outputType = "file",
        .params =
            {
                videoUrl().required(),
                text("mode", "识别模式：Subtitle 仅识别字幕，Detailed 识别画面中的全部文字。")
                    .oneOf({"Subtitle", "Detailed"})
                    .byDefault("Subtitle"),
            },
    });
    layout.add({
        .name = "asr-subtitles",
        .displayName = "语音转字幕（ASR)",
        .domain = "video",
        .description = "对输入视频或音频进行语音识别，输出带时间戳的字幕片段。\n"
                       "支持格式：主流音视频格式（如mp4、mov、mp3、m4a、wav等）。\n"
                       "输入：video_url和audio_url二选一。",
        .async = true,
        .outputType = "file",
        .params =
            {
                videoUrlOrAudio(),
                audioUrlOrVideo(),
                text("content_type", "内容类型：speech 说话，singing 歌唱。").oneOf({"speech", "singing"}),
                text("language", "识别语言：cmn-Hans-CN 简体中文（普通话），eng-US 英语（美国）。")
                    .oneOf({"cmn-Hans-CN", "eng-US"}),
                boolean("enable_speaker_info", "是否在字幕片段中标注说话人。").byDefault("false"),
                boolean("enable_confidence", "是否输出每个字幕片段的置信度。").byDefault("false"),
            },
    });
    layout.add({
        .name = "analyze-video-highlights",
        .displayName = "高光片段提取",
        .domain = "video",
        .description =
            "智能捕捉视频\"情绪波峰\"与\"关键动作\"，输出精准时间戳、高光打分、OCR 文本和画面描述等元数据，供下游进行更灵活的二次开发。\n"
            "支持短剧（Miniseries）和小游戏（Game）两种分析模型。\n"
            "使用限制：单次最多 100 个视频，累计时长不超过 300 分钟。",
        .async = true,
        .outputType = "file",
        .params =
            {
                textList(
                    "video_urls",
                    "待分析的视频列表，最多 100 个，累计时长不超过 300 分钟，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                    .required(),
                text("model", "分析模型：Miniseries 短剧，Game 小游戏。").required().oneOf({"Miniseries", "Game"}),
                text("mode", "分析模式：StorylineCuts 故事线混剪，HighlightExtract 高光片段提取。")
                    .required()
                    .oneOf({"StorylineCuts", "HighlightExtract"}),
                minigameInfo(),
            },
    });
    layout.add({
        .name = "analyze-video-storyline",
        .displayName = "剧情故事线分析",
        .domain = "video",
        .description =
            "智能解析影视剧内容，生成结构化剧情线，供智能剪辑、内容检索与互动播放等场景使用。\n"
            "基于大模型视频理解能力，对输入的单个或多个长视频（如电影、电视剧）进行分析，提取并组织成一份完整的故事线。\n"
            "该故事线由一系列按时间顺序排列的剧情片段（Clips）和基于片段聚合的高光故事线（Highlights）组成。\n"
            "使用限制：单次最多 30 个视频，单个视频时长不超过 2.5 小时。",
        .async = true,
        .outputType = "file",
        .params =
            {
                textList(
                    "video_urls",
                    "待分析的视频列表，按剧集顺序排列，最多 30 个，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                    .required(),
                boolean("enable_snapshot", "是否为每个剧情片段输出截图。").byDefault("false"),
            },
    });
    layout.add({
        .name = "generate-highlights-microdrama",
        .displayName = "高光智剪-短剧",
        .domain = "video",
        .description = "深度理解短剧角色、剧情与故事线，自动提取高光片段并混剪成投流视频。\n"
                       "支持故事线混剪模式（StorylineCuts），可选\"短剧三要素\"视觉模板，输出高光集锦、单集预告等。\n"
                       "支持输出详细分镜信息（storyboard）。\n"
                       "使用限制：单次最多 100 个视频，累计时长不超过 300 分钟。",
        .async = true,
        .outputType = "file",
        .params =
            {
                textList(
                    "video_urls",
                    "短剧视频列表，按剧集顺序排列，最多 100 个，累计时长不超过 300 分钟，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                    .required(),
                text("mode", "剪辑模式：StorylineCuts 故事线混剪。")
                    .oneOf({"StorylineCuts"})
                    .byDefault("StorylineCuts"),
                enableGenerateVideo(),
                boolean("enable_return_poster", "是否同时返回封面海报。").byDefault("false"),
                jsonObject("edit_param", "剪辑参数（JSON 对象），如视觉模板与输出设置；对象原样透传给云端。"),
                jsonObject("highlight_cuts_param", "高光集锦参数（JSON 对象）；对象原样透传给云端。"),
                jsonObject("opening_hook_param",
                           "开头钩子参数（JSON 对象），用于生成吸引观看的开场片段；对象原样透传给云端。"),
            },
    });
    layout.add({
        .name = "generate-highlights-minigame",
        .displayName = "高光智剪-小游戏",
        .domain = "video",
        .description = "识别小游戏录屏视频中的核心玩法与高光事件（如连击、通关、极限操作等），\n"
                       "快速生成用于买量的视频素材。支持提供游戏名称、玩法描述、高光定义以辅助模型更精准识别。\n"
                       "使用限制：本期仅支持单视频输入。",
        .async = true,
        .outputType = "file",
        .params =
            {
                textList(
                    "video_urls",
                    "小游戏录屏视频，本期仅支持 1 个，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                    .required(),
                text("mode", "剪辑模式：HighlightExtract 高光片段提取。")
                    .oneOf({"HighlightExtract"})
                    .byDefault("HighlightExtract"),
                enableGenerateVideo(),
                minigameInfo(),
            },
    });
    layout.add({
        .name = "matte-greenscreen-video",
        .displayName = "视频绿幕抠图",
        .domain = "video",
        .description =
            "对以绿幕或纯色为背景的视频进行抠图，自动识别主体（人物、物品、动物等），同时移除背景，生成背景透明的视频。\n"
            "输出视频格式为 WEBM（默认）或 MOV，分辨率与原片对齐。\n"
            "支持的格式：主流视频格式如 mp4、flv、ts、avi、mov、mkv、wmv。",
        .local =
            LocalSide{
                {"ffmpeg", "prores_ks"},
                "本地模式使用标准绿幕色键抠图，并使用 ProRes 4444 MOV 透明输出；仅支持 --format MOV（本地未传 --format 时即为 MOV），WEBM 透明输出需使用 cloud 模式。callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                transparentFormat("输出格式：WEBM 或 MOV，均带透明通道；本地模式仅支持 MOV（ProRes 4444）。"),
            },
    });
    layout.add({
        .name = "matte-portrait-video",
        .displayName = "视频人像抠图",
        .domain = "video",
        .description = "自动识别人物主体，同时移除背景，生成背景透明的视频，适用于背景替换等场景。\n"
                       "输出格式为 WEBM（默认）或 MOV，分辨率与原片对齐。\n"
                       "支持的格式：主流视频格式如 mp4、flv、ts、avi、mov、mkv、wmv。",
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                transparentFormat("输出格式：WEBM 或 MOV，均带透明通道。"),
            },
    });
    layout.add({
        .name = "probe-video-metadata",
        .displayName = "视频元信息获取",
        .domain = "video",
        .description =
            "对输入视频 URL 进行探测，输出标准化媒资元信息，覆盖容器层（format_meta）、视频流层（video_stream_meta）与音频流层（audio_stream_meta）。\n"
            "字段分类参考 ffprobe，并对 VOD 原始返回做精简与统一，便于上层做分辨率/帧率/码率/编码等策略判断。\n"
            "使用限制：输入为公网 HTTP/HTTPS URL 或本地文件路径；云端执行时输入视频分辨率最高支持 4K。",
        .local = LocalSide{{"ffprobe"},
                           "支持本地 FFprobe 探测视频容器、视频流和音频流元信息；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "file",
        .params = {videoUrl().required()},
    });
    layout.add({
        .name = "segment-scenes",
        .displayName = "场景切分",
        .domain = "video",
        .description =
            "依据视频转场与画面变化自动切分场景，输出切片时间轴和（可选）切片文件。\n"
            "支持格式：MP4、FLV、ASF、RM、RMVB、MPEG、MOV、AVI、MPEGTS、M4S、WMV、3GP、TS、MPG、WEBM、MKV、WM、MPE、VOB、DAT、MP4V、M4V、F4V、MXF、QT 等主流视频格式。\n"
            "使用限制：单个视频时长不超过 2 小时。",
        .async = true,
        .outputType = "file",
        .params =
            {
                videoUrl().required(),
                boolean("enable_clip_fade", "是否为输出的切片文件首尾添加淡入淡出。").byDefault("false"),
                number("segment_threshold", "场景切换检测阈值，取值 0 到 1；值越小切分越细。"),
                number("min_duration", "单个场景的最短时长，单位：秒。"),
                number("max_duration", "单个场景的最长时长，单位：秒。"),
            },
    });

    // editing
    layout.add({
        .name = "add-image-to-video",
        .displayName = "视频加图片",
        .domain = "editing",
        .description = "视频加图片，可用作加图片水印。",
        .local =
            LocalSide{{"ffmpeg", "openh264", "libpng"}, "支持本地 FFmpeg 叠加图片；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text("sub_image_url", "叠加的图片（如水印），公网 HTTP/HTTPS URL 或本地文件路径。").required(),
                text("sub_image_height",
                     "图片高度：像素值（如 80）、相对视频高度的百分比（如 5%），或 -1 按图片原比例由宽度推算；"
                     "只给宽度时高度仍取默认 5%，图片会变形，保持比例请设为 -1。")
                    .byDefault("5%"),
                text(
                    "sub_image_width",
                    "图片宽度：像素值（如 160）、相对视频宽度的百分比（如 10%），或 -1 按图片原比例由高度推算；"
                    "只给高度时宽度仍取默认 10%，图片会变形，保持比例请设为 -1；宽高都不给或都为 -1 时保持图片原尺寸。")
                    .byDefault("10%"),
                text("sub_image_pos_x", "图片左边缘的位置：距视频左边缘的像素值，或相对视频宽度的百分比。")
                    .byDefault("85%"),
                text("sub_image_pos_y", "图片上边缘的位置：距视频上边缘的像素值，或相对视频高度的百分比。")
                    .byDefault("90%"),
                number("start_time", "图片开始显示的时间点，单位：秒；不传则从视频开头显示。"),
                number("end_time", "图片停止显示的时间点，单位：秒；不传则显示到视频结束。"),
            },
    });
    layout.add({
        .name = "add-subtitle-to-video",
        .displayName = "视频加字幕",
        .domain = "editing",
        .description = "将字幕文件或文本内容，以指定样式压制到视频画面中，生成带内嵌字幕的新视频。",
        .local =
            LocalSide{{"ffmpeg", "openh264", "libass", "libfreetype", "libfontconfig", "libfribidi", "libharfbuzz"},
                      "支持本地 FFmpeg 字幕烧录；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text(
                    "subtitle_url",
                    "字幕文件（SRT、VTT、ASS 等），公网 HTTP/HTTPS URL 或本地文件路径；与 subtitles 二选一，同时提供时优先使用。"),
                jsonObjectList("subtitles",
                               "字幕条目列表（JSON 数组），未传 subtitle_url 时使用；每项为对象，成员均必填：\n"
                               "subtitle_text 字幕文本，start_time 开始时间，end_time 结束时间（单位：秒）。\n"
                               "例如 [{\"subtitle_text\":\"你好\",\"start_time\":0,\"end_time\":2.5}]"),
                text(
                    "subtitle_pos_preset",
                    "字幕位置：bottom_center 底部居中，top_center 顶部居中，center 画面居中，lower_third 画面下三分之一。")
                    .oneOf({"bottom_center", "top_center", "center", "lower_third"})
                    .byDefault("bottom_center"),
                integer("subtitle_font_size", "字幕字号，单位：像素，须为正整数。").byDefault("50"),
                text("subtitle_font_color", "字幕颜色，RGBA 十六进制（如 #FFFFFFFF 为不透明白色），# 可省略。")
                    .byDefault("#FFFFFFFF"),
                text(
                    "subtitle_font_type",
                    "字幕字体：sy_black 思源黑体，pm_zhengdao 庞门正道标题体，ali_puhui 阿里巴巴普惠体，zhanku_kuaile 站酷快乐体。")
                    .oneOf({"sy_black", "pm_zhengdao", "ali_puhui", "zhanku_kuaile"})
                    .byDefault("sy_black"),
            },
    });
    layout.add({
        .name = "adjust-audio-speed",
        .displayName = "音频调速",
        .domain = "editing",
        .description = "调整音频的播放倍速，实现快放或慢放效果。",
        .local =
            LocalSide{
                {"ffmpeg"},
                "支持本地 FFmpeg 调整音频播放倍速并输出 m4a（--output-path 也可命名 .mp3、.aac、.wav、.flac 文件）；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "audio",
        .params = {audioUrl().required(), speed()},
    });
    layout.add({
        .name = "adjust-video-speed",
        .displayName = "视频调速",
        .domain = "editing",
        .description = "调整视频的播放倍速，实现快放或慢放效果。",
        .local = LocalSide{{"ffmpeg", "openh264"}, "支持本地 FFmpeg 变速；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params = {videoUrl().required(), speed()},
    });
    layout.add({
        .name = "adjust-video-volume",
        .displayName = "调整视频音量",
        .domain = "editing",
        .description = "调整视频音量大小，支持静音；输出 mp4，分辨率与原片一致。",
        .local = LocalSide{{"ffmpeg"}, "支持本地 FFmpeg 调整视频音轨音量；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                number("volume", "音量倍数，取值 0 到 4（含）；1 为原音量，0 为静音。").byDefault("1"),
            },
    });
    layout.add({
        .name = "apply-video-filter",
        .displayName = "视频添加滤镜",
        .domain = "editing",
        .description = "为视频添加指定滤镜效果，输出mp4，分辨率与原片一致。",
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text("filter_style", "滤镜风格：spring 春日，sunset 日落，vivid 鲜艳，fair_skin 白皙肤色，food 美食。")
                    .oneOf({"spring", "sunset", "vivid", "fair_skin", "food"})
                    .byDefault("spring"),
            },
    });
    layout.add({
        .name = "concat-audio",
        .displayName = "音频拼接",
        .domain = "editing",
        .description = "拼接多个音频片段。",
        .local =
            LocalSide{
                {"ffmpeg", "demuxer"},
                "支持本地 FFmpeg 音频拼接并输出 m4a（--output-path 也可命名 .mp3、.aac、.wav、.flac 文件）；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "audio",
        .params =
            {textList(
                 "audio_urls",
                 "待拼接的音频列表，按给出的顺序拼接，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                 .required()},
    });
    layout.add({
        .name = "concat-video",
        .displayName = "视频拼接",
        .domain = "editing",
        .description = "拼接多个视频片段，支持添加转场效果。",
        .local = LocalSide{{"ffmpeg", "demuxer"}, "支持本地 FFmpeg 无转场拼接；transitions 需使用 cloud 模式。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                textList(
                    "video_urls",
                    "待拼接的视频列表，按给出的顺序拼接，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                    .required(),
                transitions(),
            },
    });
    layout.add({
        .name = "extract-audio",
        .displayName = "提取音频",
        .domain = "editing",
        .description = "将视频文件中的音频流分离并保存为独立的音频文件。",
        .local =
            LocalSide{
                {"ffmpeg", "libmp3lame"},
                "支持本地 FFmpeg 提取音频；未传 --format 时由 --output-path 的扩展名（.mp3 或 .m4a）决定输出格式；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "audio",
        .params =
            {
                videoUrl().required(),
                text("format", "输出音频格式：mp3，或 m4a（AAC 编码）。").oneOf({"mp3", "m4a"}).byDefault("m4a"),
            },
    });
    layout.add({
        .name = "fade-audio",
        .displayName = "音频声音淡入淡出",
        .domain = "editing",
        .description = "对输入音频实现淡入淡出效果，输出 mp3。",
        .local =
            LocalSide{
                {"ffmpeg", "libmp3lame"},
                "支持本地 FFmpeg 对音频做淡入淡出并输出 mp3（--output-path 也可命名 .m4a、.aac、.wav、.flac 文件）；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "audio",
        .params = {audioUrl().required(), fadeIn(), fadeOut()},
    });
    layout.add({
        .name = "fade-video-audio",
        .displayName = "视频声音淡入淡出",
        .domain = "editing",
        .description = "对输入视频的声轨实现淡入淡出效果。\n"
                       "输出 mp4，分辨率与原片一致。",
        .local = LocalSide{{"ffmpeg"}, "支持本地 FFmpeg 对视频音轨做淡入淡出；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params = {videoUrl().required(), fadeIn(), fadeOut()},
    });
    layout.add({
        .name = "flip-video",
        .displayName = "视频画面翻转",
        .domain = "editing",
        .description = "对视频画面进行上下或左右镜像翻转。",
        .local = LocalSide{{"ffmpeg", "openh264"}, "支持本地 FFmpeg 翻转；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                boolean("is_flip_vertical", "是否上下翻转（垂直镜像）。").byDefault("false"),
                boolean("is_flip_horizontal", "是否左右翻转（水平镜像）。").byDefault("false"),
            },
    });
    layout.add({
        .name = "image-to-video",
        .displayName = "图片转视频",
        .domain = "editing",
        .description = "多张图片生成动画视频。",
        .async = true,
        .outputType = "video",
        .params =
            {
                jsonObjectList(
                    "images",
                    "图片列表（JSON 数组，1 到 100 项），按顺序成片；每项为对象：\n"
                    "image_url（必填，公网 HTTP/HTTPS URL 或本地文件路径）；duration（可选，展示时长，单位：秒，默认 3，最多两位小数）；\n"
                    "animation_type（可选，动画：move_up 上移，move_down 下移，move_left 左移，move_right 右移，zoom_in 放大，zoom_out 缩小）；\n"
                    "animation_in、animation_out（可选，入场与出场动画时长，单位：秒）。")
                    .required(),
                transitions(),
            },
    });
    layout.add({
        .name = "mix-audio",
        .displayName = "音频混合",
        .domain = "editing",
        .description =
            "将多个音频文件（如背景音乐、音效、人声）进行混音，生成一个新的音频文件。\n"
            "处理耗时：处理耗时与视频时长正相关。视频时长越长，处理耗时越长。平均 RTF（处理耗时/原片时长）为 1。\n"
            "输出音频的时长以最长的音频为准。\n"
            "输出视频格式：mp3",
        .local =
            LocalSide{
                {"ffmpeg", "libmp3lame"},
                "支持本地 FFmpeg 混合 1 到 100 个音频并输出 mp3（--output-path 也可命名 .m4a、.aac、.wav、.flac 文件）；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "audio",
        .params =
            {textList(
                 "audio_urls",
                 "待混合的音频列表，1 到 100 个，每项为公网 HTTP/HTTPS URL 或本地文件路径；用逗号分隔，或重复传入该参数。")
                 .required()},
    });
    layout.add({
        .name = "mux-audio-video",
        .displayName = "视频加音频",
        .domain = "editing",
        .description = "音视频合成。",
        .local = LocalSide{{"ffmpeg"}, "支持本地 FFmpeg 音视频合并；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params =
            {
                videoUrl().required(),
                text("audio_url", "要合入视频的音频，公网 HTTP/HTTPS URL 或本地文件路径。").required(),
                boolean("is_audio_reserve",
                        "是否保留视频原有的声音并与新音频混合；仅云端生效，本地始终以新音频替换原声。")
                    .byDefault("true"),
                boolean("is_video_audio_sync", "是否对齐音视频时长，对齐方式见 sync_mode 与 sync_method；仅云端生效。")
                    .byDefault("false"),
                text("sync_mode", "对齐基准：video 以视频时长为准，audio 以音频时长为准；仅云端生效。")
                    .oneOf({"video", "audio"})
                    .byDefault("video"),
                text("sync_method", "对齐方法：speed 调整另一方的播放速度，trim 裁剪较长的一方；仅云端生效。")
                    .oneOf({"speed", "trim"})
                    .byDefault("trim"),
            },
    });
    layout.add({
        .name = "trim-audio",
        .displayName = "音频裁剪",
        .domain = "editing",
        .description = "按起止时间点（秒级）裁剪音频，生成新片段。",
        .local =
            LocalSide{
                {"ffmpeg"},
                "支持本地 FFmpeg 音频裁剪并输出 m4a（--output-path 也可命名 .mp3、.aac、.wav、.flac 文件）；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "audio",
        .params = {audioUrl().required(), trimStart(), trimEnd()},
    });
    layout.add({
        .name = "trim-video",
        .displayName = "视频裁剪",
        .domain = "editing",
        .description = "按起止时间点裁剪视频，生成新片段。",
        .local =
            LocalSide{{"ffmpeg"},
                      "支持本地 FFmpeg 裁剪：流拷贝、不重新编码，切点对齐关键帧（起点之前最近的关键帧起的画面都会保留；"
                      "MP4 输出靠编辑列表从起点开始播放，其他容器从该关键帧开始）；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "video",
        .params = {videoUrl().required(), trimStart(), trimEnd()},
    });

    // audio
    layout.add({
        .name = "probe-audio-metadata",
        .displayName = "音频元信息获取",
        .domain = "audio",
        .description = "获取指定音频的详细元信息，输出容器层信息（format_meta）与音频流元信息（audio_stream_meta）。\n"
                       "字段分类参考 ffprobe，并对 VOD 原始返回做精简与统一。\n"
                       "使用限制：支持公网 HTTP/HTTPS URL。",
        .local = LocalSide{{"ffprobe"}, "支持本地 FFprobe 探测音频元信息；callback/client_token 本地忽略。"},
        .async = true,
        .outputType = "file",
        .params = {audioUrl().required()},
    });
    layout.add({
        .name = "separate-voice",
        .displayName = "人声背景音分离",
        .domain = "audio",
        .description = "将音频中的人声与背景音精准分离，输出为两个独立的音轨文件。\n"
                       "支持格式：主流音视频格式（如mp4、mov、mp3、m4a、wav等）。\n"
                       "输入：video_url和audio_url二选一。\n"
                       "输出格式：AAC。",
        .async = true,
        .outputType = "audio",
        .params = {videoUrlOrAudio(), audioUrlOrVideo()},
    });

    // image
    layout.add({
        .name = "enhance-image",
        .displayName = "图像画质增强",
        .domain = "image",
        .description = "基于图像内容理解智能决策，全方位提升图片分辨率、清晰度与色彩表现。",
        .outputType = "file",
        .params =
            {
                imageUrl().required(),
                toolVersion("增强版本：standard 标准版，professional 专业版（效果更好，耗时更长）。")
                    .oneOf({"standard", "professional"}),
                number("multiple", "放大倍数，如 2 表示宽和高各放大到 2 倍。"),
                integer("target_width", "目标宽度，单位：像素。"),
                integer("target_height", "目标高度，单位：像素。"),
            },
    });
    layout.add({
        .name = "erase-image",
        .displayName = "图像擦除修复",
        .domain = "image",
        .description = "自动检测并擦除图片中的常见图标、文字或指定区域内容，并对擦除区域进行背景智能填充。",
        .outputType = "file",
        .params =
            {
                imageUrl().required(),
                toolVersion("擦除版本：standard 标准版。").oneOf({"standard"}),
                text("standard_scene",
                     "标准版擦除场景：full_screen_text_erase 全图文字擦除，full_screen_icon_erase 全图图标擦除。")
                    .oneOf({"full_screen_text_erase", "full_screen_icon_erase"})
                    .byDefault("full_screen_text_erase"),
                text("standard_erase_text", "标准版只擦除与该文本匹配的文字；不传则按场景擦除全部检测到的内容。"),
                imageOutputFormat("webp"),
            },
    });
    layout.add({
        .name = "evaluate-image-quality",
        .displayName = "图像画质评估",
        .domain = "image",
        .description =
            "对输入图片进行主客观画质和美学评分，适用于质量监控、低质图筛查、内容审核、推荐排序和训练数据清洗等场景。\n"
            "支持标准版多维评分与专业版大模型评分。",
        .outputType = "file",
        .params =
            {
                imageUrl().required(),
                toolVersion("评估版本：standard 标准版多维评分，professional 专业版大模型评分。")
                    .oneOf({"standard", "professional"}),
                textList(
                    "standard_evaluate_items",
                    "标准版的评分维度：vqscore 综合画质，noise 噪声，aesthetic 美学，blur 模糊；用逗号分隔，或重复传入该参数。")
                    .byDefault(R"(["vqscore","noise","aesthetic","blur"])"),
            },
    });
    layout.add({
        .name = "image-ocr",
        .displayName = "图像文字识别OCR",
        .domain = "image",
        .description = "识别图片中的通用印刷体文字，返回可编辑文本、文字框坐标和置信度。\n"
                       "本期支持简体中文和英文通用场景识别。",
        .outputType = "file",
        .params = {imageUrl().required()},
    });
    layout.add({
        .name = "remove-image-background",
        .displayName = "图像背景移除",
        .domain = "image",
        .description = "自动识别并保留图像主体，移除背景并生成透明背景图片。\n"
                       "支持通用、人像、商品场景，可在人像/商品场景中生成主体描边或裁剪透明背景。",
        .outputType = "file",
        .params =
            {
                imageUrl().required(),
                text("scene", "主体场景：general 通用，human 人像，product 商品。")
                    .required()
                    .oneOf({"general", "human", "product"}),
                boolean("need_contour", "是否为主体添加描边（人像/商品场景）。").byDefault("false"),
                text("contour_color", "描边颜色，RGB 十六进制（如 #FFFFFF）。").byDefault("#FFFFFF"),
                integer("contour_size", "描边宽度，单位：像素。").byDefault("10"),
                boolean("need_crop_background", "是否裁掉主体以外的透明背景（人像/商品场景）。").byDefault("false"),
                imageOutputFormat("png"),
            },
    });

    // shared
    layout.add({
        .name = "fetch-file",
        .displayName = "拉取远程文件",
        .domain = "shared",
        .description = "将 HTTP/HTTPS 远程文件拉取到本地输出目录；本地路径会被识别并直接返回。",
        .local = LocalSide{},
        .outputType = "file",
        .params = {text("url", "远程 HTTP/HTTPS URL 或本地文件路径").required()},
        .commonParams = false,
    });
    layout.add({
        .name = "query-task",
        .displayName = "查询任务",
        .domain = "shared",
        .description = "异步任务结果查询通过task_id查询任务信息",
        .outputType = "query-task",
        .params =
            {
                text("task_id", "Path parameter `task_id`.").required(),
                number("poll_interval_seconds", "轮询间隔秒数；仅 query-task 使用。").byDefault("10"),
                integer("max_poll_attempts", "最大轮询次数；0 表示不自动轮询。"),
                boolean("poll_complete", "是否持续轮询直到任务完成。"),
            },
        .commonParams = false,
    });
}

constexpr Layout kSizes = [] consteval {
    Layout counting;
    describeCatalog(counting);
    return counting;
}();

struct PackedCatalog {
    std::array<char, kSizes.charCount> chars;
    std::array<TextSpan, kSizes.listItemCount> listItems;
    std::array<PackedParam, kSizes.paramCount> params;
    std::array<PackedCapability, kSizes.capabilityCount> capabilities;
};

constexpr PackedCatalog kPacked = [] consteval {
    PackedCatalog packed{};
    Layout layout{.chars = packed.chars.data(),
                  .listItems = packed.listItems.data(),
                  .params = packed.params.data(),
                  .capabilities = packed.capabilities.data()};
    describeCatalog(layout);
    return packed;
}();

// The records of the packed catalog, made once when the catalog is first read: their texts view
// the table of characters, their lists the arrays of this object, which stays where it is for the
// whole run.
class Records {
public:
    Records() {
        for (std::size_t i = 0; i < listItems_.size(); ++i) listItems_[i] = text(kPacked.listItems[i]);
        for (std::size_t i = 0; i < params_.size(); ++i) params_[i] = param(kPacked.params[i]);
        for (std::size_t i = 0; i < capabilities_.size(); ++i) capabilities_[i] = capability(kPacked.capabilities[i]);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    std::span<const CapabilityMeta> capabilities() const { return capabilities_; }

private:
    static std::string_view text(TextSpan packed) { return {kPacked.chars.data() + packed.offset, packed.size}; }

    template <class T, std::size_t N>
    static StaticList<T> list(const std::array<T, N>& items, ListSpan packed) {
        return {items.data() + packed.first, packed.size};
    }

    ParamMeta param(const PackedParam& packed) const {
        ParamMeta meta;
        meta.Name = text(packed.name);
        meta.FlagName = text(packed.flagName);
        meta.Description = text(packed.description);
        meta.Type = text(packed.type);
        meta.ItemType = text(packed.itemType);
        meta.Required = packed.required;
        meta.Enum = list(listItems_, packed.enumValues);
        meta.HasDefault = packed.hasDefault;
        meta.DefaultValue = text(packed.defaultValue);
        meta.JSONEncoded = packed.jsonEncoded;
        return meta;
    }

    CapabilityMeta capability(const PackedCapability& packed) const {
        CapabilityMeta meta;
        meta.Name = text(packed.name);
        meta.DisplayName = text(packed.displayName);
        meta.Domain = text(packed.domain);
        meta.Description = text(packed.description);
        meta.LocalSupported = packed.localSupported;
        meta.LocalSource = text(packed.localSource);
        meta.LocalDeps = list(listItems_, packed.localDeps);
        meta.LocalLimitations = list(listItems_, packed.localLimitations);
        meta.Async = packed.async;
        meta.AsyncQueryCommand = text(packed.asyncQueryCommand);
        meta.OutputType = text(packed.outputType);
        meta.Params = list(params_, packed.params);
        return meta;
    }

    std::array<std::string_view, kSizes.listItemCount> listItems_;
    std::array<ParamMeta, kSizes.paramCount> params_;
    std::array<CapabilityMeta, kSizes.capabilityCount> capabilities_;
};

constexpr DomainMeta kDomains[] = {
    {"video", "视频处理，涵盖视频画质增强、视频理解、字幕擦除等能力"},
    {"editing", "音视频剪辑，涵盖音视频拼接、裁剪、合成等能力"},
    {"audio", "音频处理，涵盖音频处理和增强、内容理解等能力"},
    {"image", "图像处理，涵盖图像压缩、图像增强、AI处理等能力"},
    {"shared", "通用能力与任务查询"},
};

}  // namespace

std::span<const DomainMeta> generatedDomains() { return kDomains; }

std::span<const CapabilityMeta> generatedCapabilities() {
    static const Records records;
    return records.capabilities();
}

}  // namespace kestrova::catalog
