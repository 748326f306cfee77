#include "local/safety.hpp"

#include <algorithm>

#include "output/classify.hpp"
#include "support/json_walk.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace kestrova::local {

namespace {

bool isMetadataKey(std::string_view key) {
    const std::string lowered = asciiLower(trimSpace(key));
    return lowered == "title" || lowered == "artist" || lowered == "comment";
}

}  // namespace

bool isUnsafeRune(char32_t rune) {
    // Both ends of each range are included: U+202E is refused, U+202F is not.
    return rune <= 0x1F || rune == 0x7F || (rune >= 0x200B && rune <= 0x200F) || (rune >= 0x2028 && rune <= 0x202E) ||
           (rune >= 0x2066 && rune <= 0x2069) || rune == 0xFEFF;
}

bool containsUnsafeRune(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        // Validity is tested first because an invalid byte has no character to judge; it is
        // stepped over and the scan goes on.
        if (rune.valid && isUnsafeRune(rune.value)) return true;
        pos += rune.size;
    }
    return false;
}

Status ValidateSafeText(std::string_view text, std::string_view label) {
    if (containsUnsafeRune(text)) return fail(output::unsafeCharacters(label));
    return {};
}

std::string SanitizeText(std::string_view text) {
    std::string kept;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedRune rune = decodeRune(text, pos);
        if (!rune.valid || !isUnsafeRune(rune.value)) appendRune(kept, rune.valid ? rune.value : kReplacementRune);
        pos += rune.size;
    }
    // Trimming comes last, since removing a character can expose a space: U+200B followed by "
    // Song" becomes "Song".
    return std::string(trimSpace(kept));
}

Status ValidateParams(const Value& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            KESTROVA_TRY(ValidateSafeText(it.key(), "参数名"));
            KESTROVA_TRY(ValidateParams(*it));
        }
    } else if (value.is_array()) {
        for (const Value& element : value) KESTROVA_TRY(ValidateParams(element));
    } else if (auto text = asString(value)) {
        return ValidateSafeText(*text, "参数");
    }
    // Numbers, booleans and null hold no text, so they pass.
    return {};
}

Value SanitizeResult(const Value& value) {
    // Cleaning cannot fail, so neither can the walk. Only a string that is itself the value of a
    // metadata member is cleaned.
    return *rewriteJsonStrings(value, [](const JsonPath& path, const std::string& text) -> Result<Value> {
        const bool metadata = !path.empty() && path.back() != nullptr && isMetadataKey(*path.back());
        return Value(metadata ? SanitizeText(text) : text);
    });
}

Result<bool> ParamBool(const Value& params, std::string_view key, bool fallback) {
    // The fallback covers only an absent key or parameters that are not an object; a key with an
    // unreadable value is an error, so a mistyped flag isn't silently ignored.
    if (!params.is_object() || !params.contains(key)) return fallback;
    const Value& value = params.find(key).value();
    if (auto flag = asBool(value)) return *flag;
    if (auto text = asString(value)) {
        if (auto parsed = parseBoolText(trimSpace(*text))) return *parsed;
    }
    return fail(output::mustBe(key, "布尔值"));
}

bool IsRemoteURL(std::string_view text) {
    auto url = parseURL(text);
    return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

Status FFmpegPolicy::ValidateArgs(const std::vector<std::string>& args) const {
    for (const std::string& arg : args) {
        KESTROVA_TRY(ValidateSafeText(arg, "ffmpeg 参数"));
        if (IsRemoteURL(arg)) return fail(output::forbidden("将远程 URL 直接传给 ffmpeg"));
        // Text without a leading "-" is taken as a value or file name and needs no listing.
        // Position is not considered, so a negative value such as "-5" is judged as an option and
        // refused.
        if (!arg.starts_with('-') || AllowedFlags.contains(arg)) continue;
        // A prefix admits stream-specific forms: "-b:v" passes through "-b:", while a bare "-b"
        // matches nothing and is refused.
        const bool prefixed = std::ranges::any_of(AllowedFlagPrefixes,
                                                  [&](const std::string& prefix) { return arg.starts_with(prefix); });
        if (!prefixed) return fail(output::notWhitelisted("ffmpeg 参数", arg));
    }
    return {};
}

FFmpegPolicy DefaultFFmpegPolicy() {
    return {
        {"-hide_banner", "-loglevel", "-y",       "-n",         "-i",        "-ss",     "-to",  "-t",      "-map",
         "-vf",          "-af",       "-f",       "-safe",      "-shortest", "-vn",     "-an",  "-sn",     "-r",
         "-ar",          "-ac",       "-pix_fmt", "-profile:v", "-movflags", "-preset", "-crf", "-threads"},
        {"-c", "-codec", "-b:", "-filter", "-metadata"},
    };
}

}  // namespace kestrova::local
