/*
 * Checks that the path helpers tidy, join and split path texts by fixed rules, and that relative
 * paths are completed with the process's current folder.
 */
#include "support/path.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(PathHelpers, CleanJoinAndParentLikeLexicalPaths) {
    const std::vector<std::pair<std::string, std::string>> cleaned{
        {"", "."},         {"/", "/"},  {"a//b/", "a/b"},      {"/../a", "/a"},
        {"a/../..", ".."}, {"./", "."}, {"a/./b/../c", "a/c"}, {"//x//", "/x"},
    };
    for (const auto& [path, expected] : cleaned) EXPECT_EQ(cleanPath(path), expected) << path;

    EXPECT_EQ(joinPath("/home/u/", ".kestrova"), "/home/u/.kestrova");
    EXPECT_EQ(joinPath("", "x/"), "x");
    // Two empty parts give an empty path, not the "." that cleanPath() makes of an empty one.
    EXPECT_EQ(joinPath("", ""), "");
    EXPECT_EQ(parentDir("/a/b/c.json"), "/a/b");
    EXPECT_EQ(parentDir("c.json"), ".");
    EXPECT_EQ(parentDir("/c.json"), "/");
}

TEST(PathHelpers, AbsolutePathsStartFromTheWorkingFolder) {
    // Read at run time, so the expectations hold wherever the test starts.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(currentWorkingDir().value(), cwd);
    EXPECT_EQ(absolutePath("/a/./b/..").value(), "/a");
    EXPECT_EQ(absolutePath("x/").value(), cwd + "/x");
    EXPECT_EQ(absolutePath("").value(), cwd);
}

}  // namespace
}  // namespace kestrova
