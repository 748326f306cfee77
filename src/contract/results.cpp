#include "contract/results.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace kestrova::contract {

namespace {

// A member every document of its shape has.
ResultMember always(std::string name, std::string type, std::string description) {
    ResultMember member;
    member.name = std::move(name);
    member.types = {std::move(type)};
    member.description = std::move(description);
    return member;
}

// A member some documents of its shape have.
ResultMember sometimes(std::string name, std::string type, std::string description) {
    ResultMember member = always(std::move(name), std::move(type), std::move(description));
    member.required = false;
    return member;
}

// A member always there, whose value is null when it is unknown.
ResultMember orNull(std::string name, std::string type, std::string description) {
    ResultMember member = always(std::move(name), std::move(type), std::move(description));
    member.types.emplace_back("null");
    return member;
}

// A member some documents have, of any kind.
ResultMember anyKind(std::string name, std::string description) {
    ResultMember member = sometimes(std::move(name), "", std::move(description));
    member.types.clear();
    return member;
}

ResultMember oneOf(ResultMember member, std::vector<std::string> values) {
    member.values = std::move(values);
    return member;
}

ResultMember withMembers(ResultMember member, std::vector<ResultMember> members) {
    member.members = std::move(members);
    return member;
}

// ---- Local results

// The output file, with the format the plan writes it in.
ResultMember videoFile(std::string_view format) {
    return always("video_url", "string", "输出视频文件路径（" + std::string(format) + "）");
}
ResultMember videoDuration() { return always("duration", "number", "视频时长，单位：秒"); }
ResultMember resolution() {
    return oneOf(always("resolution", "string", "视频分辨率档位（如 360p, 480p, 720p, 1080p, 2k, 4k），按画面短边"),
                 {"240p", "360p", "480p", "540p", "720p", "1080p", "2k", "4k"});
}
ResultMember audioFile(std::string_view format) {
    return always("audio_url", "string", "输出音频文件路径（" + std::string(format) + "）");
}
ResultMember audioDuration() { return always("duration", "number", "音频时长，单位：秒"); }

// The metadata probes: every key is there, null where ffprobe does not know the value.
ResultMember formatMeta() {
    return withMembers(always("format_meta", "object", "容器层信息"),
                       {
                           orNull("md5", "string", "文件的 MD5，32 位小写十六进制；文件读不出时为 null"),
                           orNull("container", "string",
                                  "容器格式，ffprobe 的 format_name（如 mov,mp4,m4a,3gp,3g2,mj2）"),
                           orNull("bitrate", "number", "总码率，单位：bit/s"),
                           orNull("duration", "number", "时长，单位：秒"),
                           orNull("size", "number", "文件大小，单位：字节"),
                       });
}

ResultMember videoStreamMeta() {
    return withMembers(
        orNull("video_stream_meta", "object", "第一个视频流；没有视频流时为 null"),
        {
            orNull("codec", "string", "视频编码（如 h264、hevc）"),
            orNull("width", "integer", "编码宽度，单位：像素"),
            orNull("height", "integer", "编码高度，单位：像素"),
            always("rotation", "number", "播放时画面顺时针旋转的角度（0 到 359），没有旋转时为 0"),
            orNull("display_width", "integer", "播放时显示的宽度（旋转与像素宽高比之后），单位：像素"),
            orNull("display_height", "integer", "播放时显示的高度（旋转与像素宽高比之后），单位：像素"),
            orNull("duration", "number", "时长，单位：秒"),
            orNull("bitrate", "number", "码率，单位：bit/s"),
            orNull("fps", "number", "帧率（avg_frame_rate，缺失时取 r_frame_rate）"),
            oneOf(orNull("dynamic_range", "string", "HDR 或 SDR，按色彩传递特性、原色与矩阵；都缺失时为 null"),
                  {"HDR", "SDR"}),
        });
}

ResultMember audioStreamMeta() {
    return withMembers(orNull("audio_stream_meta", "object", "第一个音频流；没有音频流时为 null"),
                       {
                           orNull("codec", "string", "音频编码（如 aac、mp3）"),
                           orNull("duration", "number", "时长，单位：秒"),
                           orNull("sample_rate", "number", "采样率，单位：Hz"),
                           orNull("bitrate", "number", "码率，单位：bit/s"),
                           orNull("channels", "integer", "声道数"),
                       });
}

ResultShape localShape(std::vector<ResultMember> members) { return {"本地模式直接返回处理结果", std::move(members)}; }

// The video plans write MP4 unless the output path names another container they can write.
ResultShape videoResult(std::string_view format) {
    const std::string named = std::string(format) + "；--output-path 以 .mov 或 .mkv 结尾时为该容器";
    return localShape({videoFile(named), videoDuration(), resolution()});
}
ResultShape audioResult(std::string_view format) { return localShape({audioFile(format), audioDuration()}); }

const std::map<std::string, ResultShape, std::less<>>& localShapes() {
    static const std::string_view kReencoded = "MP4；画面重新编码为 H.264，奇数宽高补一列或一行成偶数，声音 AAC";
    static const std::string_view kSoundChanged = "MP4；画面流拷贝，声音 AAC";
    static const std::string_view kAac = "默认 M4A（AAC）；--output-path 以 .mp3、.aac、.wav 或 .flac 结尾时为该格式";
    static const std::string_view kMp3 = "默认 MP3；--output-path 以 .m4a、.aac、.wav 或 .flac 结尾时为该格式";
    static const std::map<std::string, ResultShape, std::less<>> table{
        {"add-image-to-video", videoResult(kReencoded)},
        {"add-subtitle-to-video", videoResult(kReencoded)},
        {"adjust-audio-speed", audioResult(kAac)},
        {"adjust-video-speed", videoResult(kReencoded)},
        {"adjust-video-volume", videoResult("MP4；画面流拷贝，声音 AAC，volume 为 1 时原样拷贝")},
        {"concat-audio", audioResult(kAac)},
        {"concat-video",
         videoResult("MP4；各片段的容器、流的种类与顺序、编码及其参数、时间基、帧率、尺寸、像素格式、像素宽高比、"
                     "旋转与声音参数都一致时流拷贝，否则按第一个片段的显示尺寸与帧率重新编码为 H.264/AAC，"
                     "其余片段按显示比例缩放并补边；结果时长与各片段之和不符时报错")},
        {"extract-audio", audioResult("默认 M4A（AAC）；--format mp3 或 --output-path 以 .mp3 结尾时为 MP3")},
        {"fade-audio", audioResult(kMp3)},
        {"fade-video-audio", videoResult(kSoundChanged)},
        {"fetch-file", localShape({
                           always("source", "string", "给出的 url，去掉首尾空白"),
                           oneOf(always("sourceType", "string", "remote：已下载的远程文件；local：已存在的本地路径"),
                                 {"remote", "local"}),
                           always("localPath", "string", "文件的本地路径"),
                       })},
        {"flip-video", videoResult(kReencoded)},
        // The matte is probed for its length only.
        {"matte-greenscreen-video", localShape({videoFile("MOV；ProRes 4444，带透明通道，无声音"), videoDuration()})},
        {"mix-audio", audioResult(kMp3)},
        {"mux-audio-video", videoResult("MP4；画面流拷贝，声音为新音频的 AAC，时长取两者中较短的")},
        {"probe-audio-metadata", localShape({formatMeta(), audioStreamMeta()})},
        {"probe-video-metadata", localShape({formatMeta(), videoStreamMeta(), audioStreamMeta()})},
        {"trim-audio", audioResult(kAac)},
        {"trim-video", videoResult("MP4；流拷贝，不重新编码")},
    };
    return table;
}

// ---- Cloud results

// The members of the service's `result` that a finished task of the output type brings.
std::vector<ResultMember> finalResultMembers(std::string_view outputType) {
    if (outputType == "video") {
        return {sometimes("video_url", "string", "输出视频文件路径或 URL"),
                sometimes("duration", "number", "视频时长，单位：秒"),
                sometimes("resolution", "string", "视频分辨率档位（如 360p, 480p, 720p, 1080p, 2k, 4k）")};
    }
    if (outputType == "audio") {
        return {sometimes("audio_url", "string", "输出音频文件路径或 URL"),
                sometimes("duration", "number", "音频时长，单位：秒")};
    }
    if (outputType == "query-task") {
        return {sometimes("video_url", "string", "任务完成后的输出文件 URL（视频类任务）"),
                sometimes("audio_url", "string", "任务完成后的输出文件 URL（音频类任务）")};
    }
    return {};
}

std::vector<ResultMember> appended(std::vector<ResultMember> members, std::vector<ResultMember> more) {
    members.insert(members.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return members;
}

// ---- Schemas

// Every document may carry it; it is about the tool, not the call.
ResultMember noticeMember() {
    const auto notice = [](std::string name, std::string description, std::string target, std::string targetText) {
        return withMembers(sometimes(std::move(name), "object", std::move(description)),
                           {always("current", "string", "当前版本"),
                            always(std::move(target), "string", std::move(targetText)),
                            always("command", "string", "处理它的命令"), always("message", "string", "提示文字")});
    };
    return withMembers(sometimes("_notice", "object",
                                 "有新版本或 skills 与本版本不一致时出现；与调用结果无关，可在任务完成后再处理"),
                       {notice("update", "有新版本可更新", "latest", "最新版本"),
                        notice("skills", "已装的 skills 与本版本不一致", "target", "应装的 skills 版本")});
}

Value memberSchema(const ResultMember& member);

Value objectSchema(const std::vector<ResultMember>& members, bool open) {
    Value properties = Value::object();
    std::vector<std::string> required;
    for (const ResultMember& member : members) {
        properties[member.name] = memberSchema(member);
        if (member.required) required.push_back(member.name);
    }
    Value schema{{"properties", properties}};
    if (!required.empty()) schema["required"] = required;
    if (!open) schema["additionalProperties"] = false;
    return schema;
}

Value memberSchema(const ResultMember& member) {
    Value schema = member.members.empty() ? Value::object() : objectSchema(member.members, false);
    if (member.types.size() == 1) schema["type"] = member.types.front();
    if (member.types.size() > 1) schema["type"] = member.types;
    schema["description"] = member.description;
    if (!member.values.empty()) {
        Value values = member.values;
        if (std::ranges::find(member.types, "null") != member.types.end()) values.push_back(nullptr);
        schema["enum"] = values;
    }
    return schema;
}

bool sameButRequired(ResultMember a, const ResultMember& b) {
    a.required = b.required;
    return a == b;
}

std::vector<std::string> unitedTypes(const ResultMember& a, const ResultMember& b) {
    if (a.types.empty() || b.types.empty()) return {};
    std::vector<std::string> types = a.types;
    for (const std::string& type : b.types) {
        if (std::ranges::find(types, type) == types.end()) types.push_back(type);
    }
    return types;
}

}  // namespace

const ResultShape* localResultShape(std::string_view capability) {
    const auto& table = localShapes();
    const auto found = table.find(capability);
    return found == table.end() ? nullptr : &found->second;
}

ResultShape taskReferenceShape() {
    return {"云端异步模式返回 task_id，需通过 query-task 轮询获取最终结果",
            {always("task_id", "string", "异步任务 ID，用于 query-task 查询"),
             sometimes("success", "boolean", "提交是否成功（云端给出时）"),
             sometimes("request_id", "string", "请求 ID")}};
}

ResultShape syncResultShape(std::string_view outputType) {
    return {"云端同步返回结果；云端 result 对象的成员并入顶层",
            appended({sometimes("success", "boolean", "是否成功（云端给出时）"),
                      sometimes("task_id", "string", "任务 ID"), sometimes("request_id", "string", "请求 ID"),
                      sometimes("status", "string", "处理状态")},
                     finalResultMembers(outputType)),
            true};
}

ResultShape queryTaskShape(std::string_view outputType, std::string description) {
    return {
        std::move(description),
        appended(
            {sometimes("task_id", "string", "任务 ID"), sometimes("request_id", "string", "请求 ID"),
             sometimes(
                 "status", "string",
                 "任务状态（如 processing、completed、failed）；completed、failed、canceled、cancelled 表示任务结束"),
             sometimes("success", "boolean", "任务失败或取消时为 false"),
             anyKind("error", "任务失败时云端给出的错误（文本或对象）")},
            finalResultMembers(outputType)),
        true};
}

ResultShape unionShape(const ResultShape& a, const ResultShape& b, std::string description) {
    ResultShape united{std::move(description), {}, a.open || b.open};
    for (const ResultMember& member : a.members) {
        const auto other = std::ranges::find(b.members, member.name, &ResultMember::name);
        if (other == b.members.end()) {
            united.members.push_back(member);
            united.members.back().required = false;
        } else if (sameButRequired(member, *other)) {
            united.members.push_back(member);
            united.members.back().required = member.required && other->required;
        } else {
            ResultMember merged = sometimes(member.name, "", member.description);
            merged.types = unitedTypes(member, *other);
            united.members.push_back(std::move(merged));
        }
    }
    for (const ResultMember& member : b.members) {
        if (std::ranges::find(a.members, member.name, &ResultMember::name) != a.members.end()) continue;
        united.members.push_back(member);
        united.members.back().required = false;
    }
    return united;
}

Value resultSchema(const ResultShape& shape) {
    Value schema = objectSchema(appended({noticeMember()}, shape.members), shape.open);
    schema["type"] = "object";
    schema["description"] = shape.description;
    return schema;
}

}  // namespace kestrova::contract
