#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova::commands {

// The questions of the `init` dialogue. Each writes to `out` and reads whole lines from `in`;
// the end of input before any answer is the error "EOF".

// The answer with surrounding white space removed.
Result<std::string> promptLine(std::istream& in, std::ostream& out, std::string_view message);
// Asks again until the answer is not empty.
// With `secretFd` naming the terminal behind `in`, the answer is read without echo.
Result<std::string> promptRequired(std::istream& in, std::ostream& out, std::string_view message, int secretFd = -1);
// local-first or cloud-first.
Result<std::string> promptMode(std::istream& in, std::ostream& out);
// config, shell or export.
Result<std::string> promptCredentialStore(std::istream& in, std::ostream& out);

// Exactly config, shell or export.
Status validateCredentialStore(std::string_view store);

// `export NAME='value'` lines (no final line feed): the API key always, the others when set.
// Values are single-quoted for the POSIX shell, so the shell reads every byte literally.
std::string formatExportLines(std::string_view apiKey, std::string_view endpoint, std::string_view surface,
                              std::string_view runtime);

}  // namespace kestrova::commands
