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

}  // namespace kestrova::output
