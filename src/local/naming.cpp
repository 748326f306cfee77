#include "local/naming.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "local/safety.hpp"
#include "support/format.hpp"
#include "support/path.hpp"
#include "support/text.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace kestrova::local {

namespace {

bool hasSeparator(std::string_view text) {
    return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

std::string withoutExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string slashes(std::string text) {
    std::ranges::replace(text, '\\', '/');
    return text;
}

// The path of a parsed address as output naming reads it: the escaped form, else the text itself.
std::string namingPath(std::string_view text) {
    auto url = parseURL(text);
    std::string escaped = url ? url->escapedPath() : "";
    return escaped.empty() ? std::string(text) : escaped;
}

}  // namespace

std::string lastPathElement(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string absoluteIn(std::string_view workDir, std::string_view path) {
    return path.starts_with('/') ? cleanPath(path) : joinPath(workDir, path);
}

Result<std::string> ResolveLocalPath(std::string_view workDir, std::string_view value) {
    const std::string_view trimmed = trimSpace(value);
    if (trimmed.empty()) return fail("本地路径不能为空");
    KESTROVA_TRY(ValidateSafeText(trimmed, "本地路径"));
    return absoluteIn(workDir, trimmed);
}

Status requireUTF8Path(std::string_view flag, std::string_view path) {
    if (isValidUTF8(path)) return {};
    return fail(textf("%s 不是有效的 UTF-8 路径: %q", flag, path));
}

std::string fileBaseName(std::string_view text) {
    const std::string element = lastPathElement(slashes(namingPath(text)));
    auto unescaped = unescapePathSegment(element);
    const std::string name = slashes(unescaped ? *unescaped : element);
    if (hasSeparator(name)) return "";
    std::string base(trimSpace(withoutExtension(lastPathElement(cleanPath(name)))));
    // A control or direction character decoded from an escape would make an output path that the
    // run refuses as unsafe; bytes that are not UTF-8 would make one that no document can name.
    if (base.empty() || base == "." || hasSeparator(base) || base.find("..") != std::string::npos ||
        containsUnsafeRune(base) || !isValidUTF8(base)) {
        return "";
    }
    return base;
}

std::string extractInputBaseName(const Value& params) {
    for (const char* key : {"video_url", "audio_url"}) {
        if (auto text = stringMember(params, key); text && !text->empty()) return fileBaseName(*text);
    }
    for (const char* key : {"video_urls", "audio_urls"}) {
        const Value* list = arrayMember(params, key);
        if (list == nullptr || list->empty()) continue;
        if (auto first = asString(list->front()); first && !first->empty()) return fileBaseName(*first);
    }
    return "";
}

std::string outputStem(std::string_view command) {
    std::string stem(trimSpace(command));
    std::ranges::replace(stem, '_', '-');
    return stem.empty() ? "output" : stem;
}

std::string outputExtension(std::string_view extension) {
    const std::string_view trimmed = trimSpace(extension);
    if (trimmed.empty()) return ".bin";
    return trimmed.starts_with('.') ? std::string(trimmed) : "." + std::string(trimmed);
}

std::string remoteFileName(std::string_view source) {
    constexpr std::string_view kFallback = "remote-input.bin";
    auto url = parseURL(source);
    if (!url) return std::string(kFallback);
    const std::size_t slash = url->path.rfind('/');
    const std::string_view name = trimSpace(slash == std::string::npos ? std::string_view(url->path)
                                                                       : std::string_view(url->path).substr(slash + 1));
    // "." and ".." would name the folder itself or its parent; control and direction characters
    // would make a name that no later step may pass on, and bytes that are not UTF-8 one that no
    // document can name.
    if (name.empty() || name == "." || name == ".." || containsUnsafeRune(name) || !isValidUTF8(name)) {
        return std::string(kFallback);
    }
    return std::string(name);
}

std::string uniqueTargetPath(const std::string& folder, std::string_view name, TimePoint now) {
    std::string path = joinPath(folder, name);
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return path;
    const std::size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string base(name.substr(0, name.size() - extension.size()));
    if (trimSpace(base).empty()) base = "remote-input";
    return joinPath(folder, textf("%s-%d%s", base, now.time_since_epoch().count(), extension));
}

}  // namespace kestrova::local
