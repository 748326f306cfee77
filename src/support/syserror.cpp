#include "support/syserror.hpp"

#include <cstring>
#include <memory>

#include "support/text.hpp"

namespace kestrova {

namespace {

// strerror may share one buffer between threads; strerror_r does not. Its GNU form returns
// the text, the POSIX form fills the buffer and returns 0.
[[maybe_unused]] const char* errorTextOf(const char* text, const char*) { return text; }
[[maybe_unused]] const char* errorTextOf(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}

}  // namespace

std::string systemErrorText(int code) {
    char buffer[256] = "";
    std::string text = errorTextOf(::strerror_r(code, buffer, sizeof buffer), buffer);
    if (!text.empty()) text[0] = asciiLower(text[0]);
    return text;
}

Error systemError(std::string_view op, std::string_view path, int code) {
    std::string message(op);
    message += ' ';
    message += path;
    message += ": ";
    message += systemErrorText(code);
    return Error(std::move(message), std::make_shared<const SystemErrorDetail>(code));
}

int systemErrorCode(const Error& error) {
    const auto* detail = error.find<SystemErrorDetail>();
    return detail ? detail->code : 0;
}

}  // namespace kestrova
