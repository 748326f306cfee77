#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::local {

// The rule against text that could hide or reorder what a command line says: C0 controls (tab,
// line feed and carriage return included), DEL, the zero-width and direction marks, the line and
// paragraph separators, the bidirectional embeddings, overrides and isolates, and U+FEFF. Invalid
// UTF-8 reads as U+FFFD per byte, which is safe.
bool isUnsafeRune(char32_t rune);
bool containsUnsafeRune(std::string_view text);

// Fails with "<label> 包含不安全字符" ("文本" for a blank label); the text is never changed.
Status ValidateSafeText(std::string_view text, std::string_view label);

// The text without its unsafe characters (invalid bytes as U+FFFD), trimmed.
std::string SanitizeText(std::string_view text);

// Every key ("参数名") and every string ("参数") at any depth passes ValidateSafeText.
Status ValidateParams(const Value& value);

// A copy in which the strings under the keys title, artist and comment (any case, trimmed), at
// any depth, are sanitized; everything else is kept.
Value SanitizeResult(const Value& value);

// The boolean parameter `key`: a boolean, or a trimmed text 1 t T TRUE true True / 0 f F FALSE
// false False; `fallback` when absent; else "<key> 必须是布尔值".
Result<bool> ParamBool(const Value& params, std::string_view key, bool fallback);

// An http or https address with a host.
bool IsRemoteURL(std::string_view text);

// The options an ffmpeg command line may use: exact ones and prefixes.
struct FFmpegPolicy {
    std::set<std::string, std::less<>> AllowedFlags;
    std::vector<std::string> AllowedFlagPrefixes;

    // Every argument passes ValidateSafeText ("ffmpeg 参数"), none is a remote address, and every
    // one that starts with "-" is an allowed option.
    Status ValidateArgs(const std::vector<std::string>& args) const;
};

FFmpegPolicy DefaultFFmpegPolicy();

}  // namespace kestrova::local
