#include "cloud/api_info.hpp"

#include <array>

namespace kestrova::cloud {

namespace {

constexpr std::array<std::string_view, 33> kAsyncTools = {
    "erase-video-subtitle-pro", "image-to-video",          "extract-audio",
    "add-image-to-video",       "add-subtitle-to-video",   "mux-audio-video",
    "concat-video",             "flip-video",              "trim-video",
    "adjust-video-speed",       "concat-audio",            "trim-audio",
    "enhance-video",            "erase-video-subtitle",    "video-ocr",
    "asr-subtitles",            "separate-voice",          "enhance-video-generative",
    "generate-highlights-minigame", "generate-highlights-microdrama", "segment-scenes",
    "analyze-video-storyline",  "analyze-video-highlights", "matte-portrait-video",
    "matte-greenscreen-video",  "probe-video-metadata",    "fade-video-audio",
    "apply-video-filter",       "adjust-video-volume",     "fade-audio",
    "mix-audio",                "adjust-audio-speed",      "probe-audio-metadata",
};

constexpr std::array<std::string_view, 5> kSyncTools = {
    "image-ocr", "erase-image", "remove-image-background", "enhance-image", "evaluate-image-quality",
};

}  // namespace

const std::map<std::string, APIInfo, std::less<>>& apiInfoRegistry() {
    static const auto registry = [] {
        std::map<std::string, APIInfo, std::less<>> entries;
        for (std::string_view tool : kAsyncTools) {
            entries.emplace(tool, APIInfo{"POST", "/api/v1/tools/" + std::string(tool)});
        }
        for (std::string_view tool : kSyncTools) {
            entries.emplace(tool, APIInfo{"POST", std::string(kSyncToolsPrefix) + std::string(tool)});
        }
        entries.emplace(kQueryTaskCommand, APIInfo{"GET", "/api/v1/tasks/{task_id}"});
        return entries;
    }();
    return registry;
}

const APIInfo* findAPIInfo(std::string_view command) {
    const auto& registry = apiInfoRegistry();
    const auto found = registry.find(command);
    return found == registry.end() ? nullptr : &found->second;
}

bool isSyncCommand(std::string_view command) {
    const APIInfo* info = findAPIInfo(command);
    return info != nullptr && info->Path.starts_with(kSyncToolsPrefix);
}

}  // namespace kestrova::cloud
