/*
 * Uploads a local file in two requests and returns its file id. The first, through the cloud
 * client, asks for a target: an id, a URL, a method and headers. The second sends the file to that
 * URL with only what the target prescribes. The id is known before any file data is sent but is
 * returned only after the transfer succeeds, so a caller never gets the id of a failed upload.
 */
#include "cloud/media_upload.hpp"

#include "cloud/responses.hpp"
#include "support/format.hpp"
#include "support/progress.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

constexpr std::string_view kUploadTargetPath = "/api/v1/tools-sync/request-media-upload-url";

// The text form of the first of `names` that the object has at all, even when empty or null.
std::string firstPresentText(const Value& object, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        // Presence decides, not content: {"value": "", "val": "x"} gives "", because "value" is
        // found first.
        if (const auto found = object.find(name); found != object.end()) return valueText(&*found);
    }
    return "";
}

// Bytes outside a to z are kept, and the result does not depend on the locale.
std::string upperASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

Result<MediaUploadTarget> requestMediaUploadTarget(const Client& client, std::string_view command) {
    const Value body = {{"tool_name", std::string(command)}};
    KESTROVA_TRY_ASSIGN(request, client.newRequest("POST", kUploadTargetPath, nullptr, &body));
    KESTROVA_TRY_ASSIGN(answer, client.send(request));
    // An answer below status 400 can still report a failure in its body, so this is checked before
    // result is looked for.
    if (isBusinessFailure(answer)) {
        const Value* error = memberOf(answer, "error");
        return fail(errorf("申请上传地址失败: %v", error != nullptr ? *error : Value()));
    }
    const Value* result = objectMember(answer, "result");
    if (result == nullptr) return fail("申请上传地址响应缺少 result");
    const Value* headers = memberOf(*result, "upload_headers");
    // Missing members become empty texts here; uploadLocalMediaFile decides which of them it can
    // do without.
    return MediaUploadTarget{extractStringField(*result, "file_id"), extractStringField(*result, "method"),
                             extractStringField(*result, "upload_url"),
                             parseUploadHeaders(headers ? *headers : Value())};
}

std::map<std::string, std::string> parseUploadHeaders(const Value& value) {
    std::map<std::string, std::string> headers;
    if (!value.is_array()) return headers;
    for (const Value& element : value) {
        if (auto line = asString(element)) {
            // Splitting at the first colon keeps later ones in the value: "X-Time: 10:30" gives
            // "X-Time" and "10:30".
            const auto colon = line->find(':');
            if (colon == std::string_view::npos) continue;
            // A repeated name replaces the earlier value. Names are compared with case, so "A" and
            // "a" stay two headers.
            headers[std::string(trimSpace(line->substr(0, colon)))] = std::string(trimSpace(line->substr(colon + 1)));
        } else if (element.is_object()) {
            std::string name = firstPresentText(element, {"key", "name", "header"});
            if (!name.empty()) headers[std::move(name)] = firstPresentText(element, {"value", "val"});
        }
    }
    return headers;
}

Result<std::string> uploadLocalMediaFile(Context& ctx, const Client& client, std::string_view command,
                                         const std::string& absPath) {
    KESTROVA_TRY_ASSIGN(target, requestMediaUploadTarget(client, command));
    // Checked before the transfer: without a URL there is no destination, and without an id the
    // finished upload could not be referred to.
    if (target.FileID.empty() || target.URL.empty()) return fail("申请上传地址返回缺少 file_id 或 upload_url");
    // Built by hand and not by newRequest, so the API key and client labels are not sent to the
    // upload URL.
    http::Request request;
    const std::string method = upperASCII(trimSpace(target.Method));
    // A method of " put " becomes "PUT", and a blank one defaults to it.
    request.method = method.empty() ? "PUT" : method;
    request.url = target.URL;
    for (const auto& [name, value] : target.Headers) {
        if (!trimSpace(name).empty()) request.headers.emplace_back(name, value);
    }
    request.body = http::FileBody{absPath};
    request.timeout = client.limit;
    ProgressLine progress(ctx);
    // Shows just the file name. For a path without "/" rfind gives npos, and adding 1 wraps to 0,
    // which keeps the whole text.
    followTransfer(progress, request, Transfer::Upload, std::string_view(absPath).substr(absPath.rfind('/') + 1));
    KESTROVA_TRY_ASSIGN(response, client.HTTPClient.send(request));
    if (response.status >= 400) {
        return fail(errorf("上传媒体文件失败: HTTP %d: %s", response.status, trimSpace(response.body)));
    }
    // The id comes from the target; the body of a successful upload answer is not read.
    return std::move(target.FileID);
}

}  // namespace kestrova::cloud
