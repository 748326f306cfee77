#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova::output {

// Resolves output paths inside one root folder and refuses any path that lands outside it,
// by way of ".." components, absolute paths or symbolic links.
struct Writer {
    std::string WorkDir;

    // The final absolute path (existing links resolved) of `requested`, relative to WorkDir
    // or absolute. Errors: "输出路径不能为空", "输出路径必须位于当前工作目录之下",
    // "无法解析路径: <path>", or the system's error.
    Result<std::string> ResolvePath(std::string_view requested) const;
};

// A writer rooted at `folder`, or at the current working folder when `folder` is blank.
Result<Writer> NewWriter(std::string_view folder);

// Path and text helpers shared with the configuration store.

// Lexical cleaning: collapses ".", ".." and repeated separators, drops a trailing one;
// "" becomes ".".
std::string cleanPath(std::string_view path);

// The two parts joined by "/" and cleaned; an empty part is skipped, both empty give "".
std::string joinPath(std::string_view first, std::string_view second);

// The cleaned folder part of a path (everything before its last "/"; "." when there is none).
std::string parentDir(std::string_view path);

// `path` joined to the current working folder when relative, then cleaned.
Result<std::string> absolutePath(std::string_view path);

}  // namespace kestrova::output
