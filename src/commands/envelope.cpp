/*
 * Turns command results and failures into stream output. Text and JSON alike end in writeText,
 * where a stream failure becomes the returned Status. For a failed capability,
 * writeCapabilityError builds a document from the error message, which two keyword tables map
 * independently to a type and a code, so rewording a message can change both.
 */
#include "commands/envelope.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "cliexit/exit.hpp"

namespace kestrova::commands {

namespace {

// One row of a classification table: the first row whose keywords occur in the message wins.
struct ClassificationRule {
    std::vector<std::string_view> keywords;
    std::string_view label;
};

const std::vector<ClassificationRule>& errorTypeRules() {
    static const std::vector<ClassificationRule> rules{
        {{"禁止", "不在白名单", "不安全字符"}, "SecurityViolation"},
        {{"必填参数", "必须是", "取值范围", "至少需要", "仅支持", "必须大于", "必须大于等于"}, "InvalidParameter"},
        {{"本地处理器未实现", "不支持本地执行", "本地依赖"}, "EnvironmentError"},
    };
    return rules;
}

// Looked up apart from the type table: "count 必须大于 0" gives InvalidParameter and ParamOutOfRange,
// while "download failed" matches no type row and pairs the fallback ExecutionError with
// DownloadFailed.
const std::vector<ClassificationRule>& errorCodeRules() {
    static const std::vector<ClassificationRule> rules{
        {{"禁止"}, "ForbiddenOperation"},
        {{"不在白名单"}, "NotWhitelisted"},
        {{"不安全字符"}, "UnsafeCharacters"},
        {{"必填参数"}, "MissingRequiredParam"},
        {{"必须大于等于", "必须大于", "取值范围"}, "ParamOutOfRange"},
        {{"必须是"}, "InvalidParamType"},
        {{"至少需要"}, "ParamInsufficient"},
        {{"仅支持"}, "UnsupportedValue"},
        {{"本地处理器未实现"}, "HandlerNotImplemented"},
        {{"不支持本地执行"}, "LocalUnsupported"},
        {{"本地依赖"}, "DependencyMissing"},
        {{"download failed"}, "DownloadFailed"},
        {{"执行失败"}, "ExecutionFailed"},
    };
    return rules;
}

// Row order decides, not position in the message: with the code table, a text holding both 必须是 and
// 禁止 yields ForbiddenOperation, whose row comes first.
std::string classify(const std::vector<ClassificationRule>& rules, const std::string& message,
                     std::string_view fallback) {
    for (const auto& rule : rules) {
        for (auto keyword : rule.keywords) {
            if (message.find(keyword) != std::string::npos) return std::string(rule.label);
        }
    }
    return std::string(fallback);
}

}  // namespace

Status writeText(std::ostream& out, std::string_view text) {
    // Cleared first, because a stream can fail without setting errno, and a stale value would then
    // be reported as the cause.
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        const int cause = errno;
        return fail(std::string("write failed: ") + (cause != 0 ? std::strerror(cause) : "output stream error"));
    }
    return {};
}

Status writeJSON(std::ostream& out, const Value& value) {
    // Serialised in full before the stream is touched, so a value that cannot be serialised leaves
    // no partial document behind.
    auto text = writeJson(value, kDocumentJson);
    if (!text) return fail(text.error());
    return writeText(out, *text);
}

Status writeCapabilityError(std::ostream& out, const Error& error) {
    Value document{{"error",
                    {{"type", classifyErrorType(error)},
                     {"code", classifyErrorCode(error)},
                     {"message", error.message()}}}};
    if (auto written = writeJSON(out, document); !written) return written;
    return fail(cliexit::ErrBusinessFailure());
}

std::string classifyErrorType(const Error& error) {
    return classify(errorTypeRules(), error.message(), "ExecutionError");
}

std::string classifyErrorCode(const Error& error) {
    return classify(errorCodeRules(), error.message(), "Unknown");
}

}  // namespace kestrova::commands
