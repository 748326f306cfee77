/*
 * Derives an error's type and code by searching its message, and builds the messages whose words
 * that search relies on. Both classifications run the same first-match scan, each over its own
 * table, so type and code are found independently. Row order is therefore part of the rules, and a
 * new wording in a builder has to be checked against both tables.
 */
#include "output/classify.hpp"

#include <vector>

#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova::output {

namespace {

// One row of a classification table: the first row whose keywords occur in the message wins.
struct ClassificationRule {
    std::vector<std::string_view> keywords;
    std::string_view label;
};

// The first row must stay ahead of the third: "本地依赖不在白名单内: x" holds keywords of both and has to
// come out as SecurityViolation. Download failures match no row here and fall back to
// ExecutionError.
const std::vector<ClassificationRule>& errorTypeRules() {
    static const std::vector<ClassificationRule> rules{
        {{"禁止", "不在白名单", "不安全字符"}, "SecurityViolation"},
        {{"必填参数", "必须是", "取值范围", "至少需要", "仅支持", "必须大于", "必须大于等于"}, "InvalidParameter"},
        {{"本地处理器未实现", "不支持本地执行", "本地依赖"}, "EnvironmentError"},
    };
    return rules;
}

// The 执行失败 row has to stay last, because localExecutionFailed puts the text of its cause into the
// same message: "local 执行失败(a/b): w 必须大于 0" gets ParamOutOfRange from the cause, not
// ExecutionFailed.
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

std::string classify(const std::vector<ClassificationRule>& rules, const std::string& message,
                     std::string_view fallback) {
    // Row order outranks position in the text: a keyword of an earlier row wins even when one of a
    // later row stands before it in the message.
    for (const auto& rule : rules) {
        for (auto keyword : rule.keywords) {
            if (message.find(keyword) != std::string::npos) return std::string(rule.label);
        }
    }
    // Reached when no keyword occurs, as with "download failed: HTTP 404" in the type table.
    return std::string(fallback);
}

}  // namespace

std::string classifyErrorType(const Error& error) {
    return classify(errorTypeRules(), error.message(), "ExecutionError");
}

std::string classifyErrorCode(const Error& error) { return classify(errorCodeRules(), error.message(), "Unknown"); }

Error unsafeCharacters(std::string_view label) {
    const std::string_view shown = trimSpace(label);
    // Trimming serves only the blank test; a label with text is shown as given, outer blanks
    // included.
    return errorf("%s 包含不安全字符", shown.empty() ? std::string_view("文本") : label);
}

// No blank is put before the fixed words, so a caller that wants one ends `what` with it.
Error notWhitelisted(std::string_view what, std::string_view item) { return errorf("%s不在白名单内: %s", what, item); }

Error forbidden(std::string_view action) { return errorf("禁止%s", action); }

Error missingRequired(std::string_view key) { return errorf("%s 是必填参数", key); }

Error mustBe(std::string_view key, std::string_view kind) { return errorf("%s 必须是%s", key, kind); }

Error mustBeAtLeast(std::string_view key, std::string_view bound) { return errorf("%s 必须大于等于 %s", key, bound); }

Error mustBeAbove(std::string_view key, std::string_view bound) { return errorf("%s 必须大于 %s", key, bound); }

Error outOfRange(std::string_view key, std::string_view low, std::string_view high) {
    return errorf("%s 取值范围为 %s 到 %s", key, low, high);
}

Error tooFew(std::string_view subject, std::string_view what) {
    if (subject.empty()) return errorf("至少需要 %s", what);
    return errorf("%s 至少需要 %s", subject, what);
}

Error onlySupports(std::string_view subject, std::string_view what) { return errorf("%s 仅支持 %s", subject, what); }

Error handlerNotImplemented(std::string_view command) { return errorf("%s 的本地处理器未实现", command); }

Error notSupportedLocally(std::string_view key) { return errorf("%s 当前不支持本地执行，请使用 cloud 模式", key); }

Error downloadFailed(int status) { return errorf("download failed: HTTP %d", status); }

Error localExecutionFailed(std::string_view command, std::string_view source, const Error& cause) {
    return errorf("local 执行失败(%s/%s): %w", command, source, cause);
}

}  // namespace kestrova::output
