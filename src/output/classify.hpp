#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova::output {

// The classification agents receive in an error document, read from the words of the message:
// type "SecurityViolation", "InvalidParameter", "EnvironmentError" or "ExecutionError", and a code.
std::string classifyErrorType(const Error& error);
std::string classifyErrorCode(const Error& error);

// The errors whose words the classification reads. They are built here, beside the tables, so
// that a message's wording and the code agents receive for it cannot drift apart. Each comment
// shows the message and the code it gets.

// "<label> 包含不安全字符" (label "文本" when blank): UnsafeCharacters.
Error unsafeCharacters(std::string_view label);
// "<what>不在白名单内: <item>", e.g. what "ffmpeg 参数 ": NotWhitelisted.
Error notWhitelisted(std::string_view what, std::string_view item);
// "禁止<action>", e.g. "禁止将远程 URL 直接传给 ffmpeg": ForbiddenOperation.
Error forbidden(std::string_view action);
// "<key> 是必填参数": MissingRequiredParam.
Error missingRequired(std::string_view key);
// "<key> 必须是<kind>", kind "字符串", "数字", "布尔值", "字符串数组", "整数", "对象": InvalidParamType.
Error mustBe(std::string_view key, std::string_view kind);
// "<key> 必须大于等于 <bound>": ParamOutOfRange.
Error mustBeAtLeast(std::string_view key, std::string_view bound);
// "<key> 必须大于 <bound>": ParamOutOfRange.
Error mustBeAbove(std::string_view key, std::string_view bound);
// "<key> 取值范围为 <low> 到 <high>": ParamOutOfRange.
Error outOfRange(std::string_view key, std::string_view low, std::string_view high);
// "<subject> 至少需要 <what>" ("至少需要 <what>" without a subject): ParamInsufficient.
Error tooFew(std::string_view subject, std::string_view what);
// "<subject> 仅支持 <what>": UnsupportedValue.
Error onlySupports(std::string_view subject, std::string_view what);
// "<command> 的本地处理器未实现": HandlerNotImplemented.
Error handlerNotImplemented(std::string_view command);
// "<key> 当前不支持本地执行，请使用 cloud 模式": LocalUnsupported.
Error notSupportedLocally(std::string_view key);
// "download failed: HTTP <status>": DownloadFailed.
Error downloadFailed(int status);
// "local 执行失败(<command>/<source>): <cause>", the cause kept reachable: ExecutionFailed, unless
// the cause's own words decide first.
Error localExecutionFailed(std::string_view command, std::string_view source, const Error& cause);

}  // namespace kestrova::output
