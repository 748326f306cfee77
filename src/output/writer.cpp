/*
 * Confines output paths to a root folder by bringing root and target to absolute form with links
 * resolved, then comparing them as text. A target may not exist yet, so resolution starts from its
 * deepest existing ancestor. Nothing is created on the way.
 */
#include "output/writer.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include "support/path.hpp"
#include "support/syserror.hpp"
#include "support/text.hpp"

namespace kestrova::output {

namespace {

// The last path element of a cleaned path.
std::string baseName(const std::string& cleaned) { return cleaned.substr(cleaned.rfind('/') + 1); }

Result<std::string> resolveSymlinks(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which has to be freed once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return fail(systemError("lstat", path, errno));
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The absolute, cleaned path with the links of its deepest existing ancestor resolved; the
// missing components are appended as they stand, so paths to files not yet written resolve.
Result<std::string> resolveFuturePath(std::string_view path) {
    KESTROVA_TRY_ASSIGN(cleaned, absolutePath(path));
    std::string candidate = cleaned;
    std::vector<std::string> missing;  // innermost first
    struct stat info{};
    // lstat does not follow links, so a link with a vanished target counts as existing and makes
    // realpath fail, instead of being appended as a missing component.
    while (::lstat(candidate.c_str(), &info) != 0) {
        std::string parent = parentDir(candidate);
        // Only the top of the tree is its own parent; without this test the loop would not end
        // there.
        if (parent == candidate) return fail("无法解析路径: " + cleaned);
        missing.push_back(baseName(candidate));
        candidate = std::move(parent);
    }
    auto resolved = resolveSymlinks(candidate);
    if (!resolved) return resolved;
    std::string result = std::move(*resolved);
    // For /work/out/a.png with only /work existing, `missing` holds a.png, then out; reading it
    // backwards restores the order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) result += "/" + *it;
    return cleanPath(result);
}

// The slash after the root is what counts: under /work, /work/a is inside and /workshop is not. A
// root of "/" already ends in that slash, so it is accepted beforehand.
bool isWithin(const std::string& root, const std::string& target) {
    if (target == root || root == "/") return true;
    return target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/';
}

}  // namespace

Result<std::string> Writer::ResolvePath(std::string_view requested) const {
    std::string_view path = trimSpace(requested);
    if (path.empty()) return fail("输出路径不能为空");
    auto workDir = absolutePath(WorkDir);
    if (!workDir) return workDir;
    auto root = resolveFuturePath(*workDir);
    if (!root) return root;
    auto target = resolveFuturePath(path.front() == '/' ? std::string(path) : joinPath(*workDir, path));
    if (!target) return target;
    if (!isWithin(*root, *target)) return fail("输出路径必须位于当前工作目录之下");
    return target;
}

Result<Writer> NewWriter(std::string_view folder) {
    if (!trimSpace(folder).empty()) return Writer{std::string(folder)};
    KESTROVA_TRY_ASSIGN(cwd, currentWorkingDir());
    return Writer{std::move(cwd)};
}

}  // namespace kestrova::output
