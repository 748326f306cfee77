#include "cloud/media_inputs.hpp"

#include <array>
#include <cerrno>
#include <sys/stat.h>

#include "cloud/api_info.hpp"
#include "cloud/media_upload.hpp"
#include "config/config.hpp"
#include "support/format.hpp"
#include "support/json_walk.hpp"
#include "support/path.hpp"
#include "support/platform/platform.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

constexpr std::array<std::string_view, 9> kMediaInputNames = {
    "video_url",  "video_urls",   "audio_url",     "audio_urls",    "image_url",
    "image_urls", "subtitle_url", "subtitle_urls", "sub_image_url",
};

constexpr std::array<std::string_view, 19> kMediaExtensions = {
    ".aac", ".ass", ".avi", ".flac", ".gif", ".jpeg", ".jpg", ".m4a",  ".m4v",  ".mkv",
    ".mov", ".mp3", ".mp4", ".png",  ".srt", ".vtt",  ".wav", ".webm", ".webp",
};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::ranges::find(set, text) != set.end();
}

// Walks one call's parameters, uploading each local file that a media string names.
class MediaWalk {
public:
    // The context, client and command are held by reference or view, so the walk must finish while
    // the caller's arguments are alive.
    MediaWalk(Context& ctx, const Client& client, std::string home, std::string_view command)
        : ctx_(ctx), client_(client), home_(std::move(home)), command_(command) {}

    // Every string under a media member, at any depth, is a media string.
    Result<Value> walk(const Value& params) {
        return rewriteJsonStrings(params, [this](const JsonPath& path, const std::string& text) -> Result<Value> {
            const bool media = std::ranges::any_of(path, [](const std::string* name) {
                return name != nullptr && isMediaInputField(*name);
            });
            if (!media) return Value(text);
            KESTROVA_TRY_ASSIGN(replaced, mediaString(text));
            return Value(std::move(replaced));
        });
    }

private:
    Result<std::string> mediaString(std::string_view given) {
        std::string text(trimSpace(given));
        if (text.empty() || isRemoteOrKestrovaURL(text)) return text;
        KESTROVA_TRY_ASSIGN(identity, resolveLocalMediaIdentity(text, client_.env));
        if (!identity) return text;
        if (cacheLockedOut_) return uploadLocalMediaFile(ctx_, client_, command_, identity->AbsPath);
        const TimePoint now = ctx_.clock.now();
        KESTROVA_TRY_ASSIGN(cached, lookupUploadCache(ctx_.clock, home_, *identity, now));
        if (!cached) {
            cacheLockedOut_ = true;
            return uploadLocalMediaFile(ctx_, client_, command_, identity->AbsPath);
        }
        if (!cached->empty()) return std::move(*cached);
        KESTROVA_TRY_ASSIGN(uploaded, uploadLocalMediaFile(ctx_, client_, command_, identity->AbsPath));
        return storeUploadCache(ctx_.clock, home_, *identity, uploaded, now);
    }

    Context& ctx_;
    const Client& client_;
    std::string home_;
    std::string_view command_;
    // Another process held the cache's lock through a whole wait: this call goes on without it.
    bool cacheLockedOut_ = false;
};

}  // namespace

Result<Value> materializeCloudMediaInputs(Context& ctx, const Client& client, std::string_view command,
                                          const Value& params) {
    if (command == kQueryTaskCommand || command == "request-media-upload-url" || !params.is_object() ||
        params.empty()) {
        return params;
    }
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(client.env));
    return MediaWalk(ctx, client, std::move(home), command).walk(params);
}

bool isMediaInputField(std::string_view name) {
    // "Image-URL" is compared as "image_url", so spelling variants in nested objects match as
    // well.
    const std::string normalized = lowerUnicode(replaceAll(std::string(trimSpace(name)), "-", "_"));
    if (oneOf(kMediaInputNames, normalized)) return true;
    if (!normalized.ends_with("_url") && !normalized.ends_with("_urls")) return false;
    // "cover_image_url" qualifies through its ending and "image"; "callback_url" has the ending
    // but no media word and does not.
    return normalized.contains("video") || normalized.contains("audio") || normalized.contains("image") ||
           normalized.contains("subtitle");
}

bool isRemoteOrKestrovaURL(std::string_view text) {
    const std::string lowered = lowerUnicode(text);
    return lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("kestrova://");
}

bool looksLikeLocalPath(std::string_view text) {
    // Every path start (/ ./ ../ ~/ and their backslash forms) holds a separator as well.
    if (text.find_first_of("/\\") != std::string_view::npos) return true;
    // Only the last extension counts, in any letter case: "clip.MP4" is taken as a file,
    // "clip.mp4.bak" is not.
    const auto dot = text.rfind('.');
    return dot != std::string_view::npos && oneOf(kMediaExtensions, lowerUnicode(text.substr(dot)));
}

std::string expandUserPath(std::string_view text, const Environment& env) {
    const std::string_view home = env.get("HOME");
    if (home.empty()) return std::string(text);
    if (text == "~") return std::string(home);
    // With HOME "/home/me", "~/a.mp4" becomes "/home/me/a.mp4". The form "~name/a.mp4" is not
    // expanded.
    if (text.starts_with("~/") || text.starts_with("~\\")) return joinPath(home, text.substr(2));
    return std::string(text);
}

Result<std::optional<FileIdentity>> resolveLocalMediaIdentity(std::string_view text, const Environment& env) {
    const std::string path = expandUserPath(text, env);
    struct stat status{};
    // A path with a NUL byte names no file: the system would look only at the part before it.
    int code = EINVAL;
    if (path.find('\0') == std::string::npos) code = ::stat(path.c_str(), &status) == 0 ? 0 : errno;
    if (code == ENOENT && looksLikeLocalPath(text)) return fail(errorf("本地媒体文件不存在: %s", text));
    if (code != 0) return std::optional<FileIdentity>();
    if (S_ISDIR(status.st_mode)) return fail(errorf("本地媒体输入不能是目录: %s", text));
    KESTROVA_TRY_ASSIGN(absolute, absolutePath(path));
    return std::optional<FileIdentity>(FileIdentity{std::move(absolute), static_cast<std::int64_t>(status.st_size),
                                                    platform::modificationTimeNanos(status)});
}

}  // namespace kestrova::cloud
