/*
 * Checks how results and errors are written as JSON documents. An error's type and code are
 * derived from its message text alone, by two separate lookups in which the first matching keyword
 * wins. The writer puts both into the document with the message, then returns a failure status of
 * its own, so the caller can tell a reported error from a failed write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "output/classify.hpp"
#include "output/document.hpp"
#include "support/format.hpp"

namespace kestrova::output {
namespace {

// One message with the type and the code expected for it. Both are listed because they come from
// separate lookups and could drift apart.
struct ClassificationCase {
    std::string message;
    std::string type;
    std::string code;
};

// Every keyword of both tables on its own, then messages where the order of the rows decides.
const ClassificationCase kClassificationCases[] = {
    {"操作被禁止", "SecurityViolation", "ForbiddenOperation"},
    {"编码器不在白名单内", "SecurityViolation", "NotWhitelisted"},
    {"参数含有不安全字符", "SecurityViolation", "UnsafeCharacters"},
    {"缺少必填参数 video_url", "InvalidParameter", "MissingRequiredParam"},
    {"speed 必须是数字", "InvalidParameter", "InvalidParamType"},
    {"volume 超出取值范围", "InvalidParameter", "ParamOutOfRange"},
    {"至少需要 2 个视频", "InvalidParameter", "ParamInsufficient"},
    {"format 仅支持 MOV", "InvalidParameter", "UnsupportedValue"},
    {"speed 必须大于 0", "InvalidParameter", "ParamOutOfRange"},
    {"start_time 必须大于等于 0", "InvalidParameter", "ParamOutOfRange"},
    {"本地处理器未实现: x", "EnvironmentError", "HandlerNotImplemented"},
    {"该命令不支持本地执行", "EnvironmentError", "LocalUnsupported"},
    {"本地依赖缺失: ffmpeg", "EnvironmentError", "DependencyMissing"},
    {"download failed: status 404", "ExecutionError", "DownloadFailed"},
    {"ffmpeg 执行失败", "ExecutionError", "ExecutionFailed"},
    {"something else", "ExecutionError", "Unknown"},
    {"`--local` 与 `--cloud` 不能同时使用", "ExecutionError", "Unknown"},
    {"fetch-file 是本地文件拉取工具，不支持 --cloud", "ExecutionError", "Unknown"},
    {"本地依赖不在白名单内: x264；且云端凭据未配置，无法降级", "SecurityViolation", "NotWhitelisted"},
    {"query-task 仅支持 cloud 执行，但当前未配置 KESTROVA_API_KEY", "InvalidParameter", "UnsupportedValue"},
    {"x 必须是数字且必须大于等于 0", "InvalidParameter", "ParamOutOfRange"},
    {"仅支持 MOV；本地依赖缺失", "InvalidParameter", "UnsupportedValue"},
    {"local 执行失败(trim-video/generated): end_time 必须大于 start_time", "InvalidParameter", "ParamOutOfRange"},
};

// Messages may hold keywords of several rows, so moving a row can change the result. "x
// 必须是数字且必须大于等于 0" matches both the type and the range keyword, and range wins. In the last case
// 执行失败 from the wrapper loses to 必须大于 from the cause, so wrapping an error does not hide what went
// wrong.
TEST(DocumentTest, ClassifiesByTheFirstMatchingRowOfEachTable) {
    for (const auto& c : kClassificationCases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(classifyErrorType(Error(c.message)), c.type);
        EXPECT_EQ(classifyErrorCode(Error(c.message)), c.code);
    }
}

TEST(DocumentTest, ErrorDocumentCarriesTheWholeMessageAndEndsInBusinessFailure) {
    const Error cause("speed 必须大于 0");
    // The %w puts the cause's text into the new message, which is what lets the document below
    // still carry ParamOutOfRange.
    const Error error = errorf("local 执行失败(%s/%s): %w", "adjust-video-speed", "generated", cause);
    std::ostringstream out;
    auto status = DocumentWriter(out, {}).writeError(error);
    // The status is a failure although the document was written: writeError reports the error and
    // hands the failed outcome on to its caller.
    ASSERT_FALSE(status);
    EXPECT_TRUE(isBusinessFailure(status.error()));
    EXPECT_EQ(out.str(),
              "{\n"
              "  \"error\": {\n"
              "    \"code\": \"ParamOutOfRange\",\n"
              "    \"message\": \"local 执行失败(adjust-video-speed/generated): speed 必须大于 0\",\n"
              "    \"type\": \"InvalidParameter\"\n"
              "  }\n"
              "}\n");
}

TEST(DocumentTest, AFailedWriteIsReturnedInsteadOfBusinessFailure) {
    std::ostringstream out;
    // A stream with badbit set refuses all output. The caller must then get the write error, since
    // a business failure would claim that the document had reached the user.
    out.setstate(std::ios::badbit);
    auto status = DocumentWriter(out, {}).writeError(Error("boom"));
    ASSERT_FALSE(status);
    EXPECT_FALSE(isBusinessFailure(status.error()));
    EXPECT_FALSE(DocumentWriter(out, {}).write(Value::object()));
}

// Members come out sorted by name, whatever order they were given in. The double 3.0 is written as
// 3, while 0.5 keeps its fraction.
TEST(DocumentTest, DocumentsKeepHtmlCharactersAndWriteIntegralNumbersPlainly) {
    std::ostringstream out;
    ASSERT_TRUE(DocumentWriter(out, {}).write(Value{{"path", "a&b<c>.mp4"}, {"duration", 3.0}, {"ratio", 0.5}}));
    EXPECT_EQ(out.str(), "{\n  \"duration\": 3,\n  \"path\": \"a&b<c>.mp4\",\n  \"ratio\": 0.5\n}\n");
}

// JSON has no form for NaN. The empty output shows that encoding finishes before the first byte is
// written, so a reader never sees half a document.
TEST(DocumentTest, AnUnencodableValueIsAnErrorNotADocument) {
    std::ostringstream out;
    auto status = DocumentWriter(out, {}).write(Value{{"x", std::nan("")}});
    ASSERT_FALSE(status);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kestrova::output
