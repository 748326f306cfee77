#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova {

// Lexical path helpers: they look at the text only, never at the file system (links are not
// resolved), except that absolutePath and currentWorkingDir read the working folder.

// Collapses ".", ".." and repeated separators, drops a trailing one; "" becomes ".".
std::string cleanPath(std::string_view path);

// The two parts joined by "/" and cleaned; an empty part is skipped, both empty give "".
std::string joinPath(std::string_view first, std::string_view second);

// The cleaned folder part of a path (everything before its last "/"; "." when there is none).
std::string parentDir(std::string_view path);

// `path` joined to the current working folder when relative, then cleaned.
Result<std::string> absolutePath(std::string_view path);

// The current working folder; "getwd: <reason>" when it cannot be read.
Result<std::string> currentWorkingDir();

}  // namespace kestrova
