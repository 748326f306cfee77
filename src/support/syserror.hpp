#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova {

// The operating-system error number behind a failed file or process operation.
struct SystemErrorDetail final : ErrorDetail {
    explicit SystemErrorDetail(int errnoValue) : code(errnoValue) {}
    int code;
};

// The platform's reason for `code`, lower-cased as every message shows it ("no such file or directory").
std::string systemErrorText(int code);

// "OP PATH: reason" carrying the error number ("open /x/y: no such file or directory").
Error systemError(std::string_view op, std::string_view path, int code);

// The error number of the first system error in the chain, or 0.
int systemErrorCode(const Error& error);

}  // namespace kestrova
