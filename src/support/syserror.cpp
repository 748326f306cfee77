#include "support/syserror.hpp"

#include <cstring>
#include <memory>

#include "support/text.hpp"

namespace kestrova {

std::string systemErrorText(int code) {
    std::string text = std::strerror(code);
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
