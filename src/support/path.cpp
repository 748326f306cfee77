/*
 * Reduces paths to one normal form: cleanPath splits the text at "/" and keeps the parts on a
 * stack, and joinPath, parentDir and absolutePath prepare their input and leave the rest to it.
 */
#include "support/path.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

#include "support/syserror.hpp"

namespace kestrova {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // ".." removes the part before it. With none left it is dropped under the root but
            // kept in a relative path: "/../b" gives "/b", "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    // Empty when everything cancelled out, as in "a/..".
    return result.empty() ? "." : result;
}

std::string joinPath(std::string_view first, std::string_view second) {
    if (first.empty() && second.empty()) return "";
    if (first.empty()) return cleanPath(second);
    if (second.empty()) return cleanPath(first);
    return cleanPath(std::string(first) + "/" + std::string(second));
}

std::string parentDir(std::string_view path) {
    size_t slash = path.rfind('/');
    // The slash stays in, so the parent of "/a" is "/" and not ".". A trailing slash counts as the
    // last one: "/a/b/" gives "/a/b".
    return cleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

Result<std::string> absolutePath(std::string_view path) {
    if (!path.empty() && path.front() == '/') return cleanPath(path);
    auto cwd = currentWorkingDir();
    if (!cwd) return cwd;
    return joinPath(*cwd, path);
}

Result<std::string> currentWorkingDir() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the buffer was too small; it doubles until the path fits.
        if (errno != ERANGE) return fail("getwd: " + systemErrorText(errno));
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace kestrova
