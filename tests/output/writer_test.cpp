/*
 * Checks that output paths stay inside a root folder. A requested path is trimmed, joined to the
 * root if relative, and resolved through links; the result must be the root or lie below it. The
 * fixture builds real folders and links, because plain text comparison could not tell a link that
 * leads outside from an ordinary folder. The last test covers roots that are relative or blank and
 * so depend on the working folder.
 */
#include "output/writer.hpp"

#include <filesystem>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace kestrova::output {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A root folder "work" holding "sub/", a link "escape" to the folder "outside" beside it, a
// dangling link, and a sibling "work-other" that shares the root's name as a prefix.
class WriterTest : public testing::Test {
protected:
    // The base is made canonical first, since the temporary folder may itself lie behind a link
    // and the tests compare resolved paths as text. The target "missing" is deliberately not
    // created, which leaves its link dangling.
    void SetUp() override {
        base_ = fs::canonical(sandbox_.root()).string();
        fs::create_directories(base_ + "/work/sub");
        fs::create_directories(base_ + "/outside");
        fs::create_directories(base_ + "/work-other");
        fs::create_symlink(base_ + "/outside", base_ + "/work/escape");
        fs::create_symlink(base_ + "/missing", base_ + "/work/dangling");
        fs::create_directory_symlink(base_ + "/work", base_ + "/worklink");
    }

    std::string root() const { return base_ + "/work"; }

    testkit::Sandbox sandbox_;
    std::string base_;
};

// The second value is what must follow the root in the result. Folders that do not exist yet are
// accepted. It is the final place that counts: "new/../../work/c.mp4" leaves the root and comes
// back, so it ends as /c.mp4. Dot parts, double slashes and a closing slash are gone from the
// result.
TEST_F(WriterTest, AcceptsPathsInsideTheRoot) {
    const Writer writer{root()};
    const std::vector<std::pair<std::string, std::string>> cases{
        {"out.mp4", "/out.mp4"},
        {"  out.mp4\t", "/out.mp4"},
        {"a/b/c.mp4", "/a/b/c.mp4"},
        {"sub/../c.mp4", "/c.mp4"},
        {"new/../../work/c.mp4", "/c.mp4"},
        {".", ""},
        {root(), ""},
        {root() + "//x/./y.mp4", "/x/y.mp4"},
        {root() + "/sub/", "/sub"},
    };
    for (const auto& [requested, suffix] : cases) {
        auto resolved = writer.ResolvePath(requested);
        ASSERT_TRUE(resolved) << requested << ": " << resolved.error().message();
        EXPECT_EQ(*resolved, root() + suffix) << requested;
    }
}

// work-other starts with the same letters as work, so a comparison must stop at a folder boundary.
// In escape/new/dir/x.mp4 the last folders do not exist; the link in front of them must still be
// followed.
TEST_F(WriterTest, RefusesEveryEscapeFromTheRoot) {
    const Writer writer{root()};
    for (const std::string& requested : {
             std::string("../x.mp4"),
             std::string(".."),
             std::string("a/../../x.mp4"),
             std::string("/etc/passwd"),
             base_ + "/work-other/x.mp4",
             std::string("escape/x.mp4"),
             std::string("escape"),
             std::string("escape/new/dir/x.mp4"),
         }) {
        auto resolved = writer.ResolvePath(requested);
        ASSERT_FALSE(resolved) << requested << " resolved to " << *resolved;
        EXPECT_EQ(resolved.error().message(), "输出路径必须位于当前工作目录之下") << requested;
    }
}

// Root and request are both resolved before they are compared, so either spelling of the root
// works and the result uses the real folder. A link inside the root that leads outside is still
// refused.
TEST_F(WriterTest, RootBehindALinkIsComparedResolved) {
    const Writer writer{base_ + "/worklink"};
    EXPECT_EQ(writer.ResolvePath("x/y.mp4").value(), root() + "/x/y.mp4");
    EXPECT_EQ(writer.ResolvePath(base_ + "/worklink/z.mp4").value(), root() + "/z.mp4");
    EXPECT_EQ(writer.ResolvePath(root() + "/z.mp4").value(), root() + "/z.mp4");
    EXPECT_FALSE(writer.ResolvePath("escape/x.mp4"));
}

TEST_F(WriterTest, ReportsEmptyAndUnresolvablePaths) {
    const Writer writer{root()};
    for (const char* blank : {"", "  \n"}) {
        auto resolved = writer.ResolvePath(blank);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), "输出路径不能为空");
    }
    // A link without a target cannot be resolved, so its place is unknown. The error names the
    // path instead of claiming that it lies outside.
    auto dangling = writer.ResolvePath("dangling/x.mp4");
    ASSERT_FALSE(dangling);
    EXPECT_THAT(dangling.error().message(), HasSubstr("dangling"));
}

// The working folder belongs to the whole process. Results are collected first and the folder is
// restored before they are checked, so a failed check cannot leave later tests in the wrong place.
TEST_F(WriterTest, RelativeRootIsTakenFromTheWorkingFolder) {
    const std::string previous = fs::current_path().string();
    ASSERT_EQ(::chdir(base_.c_str()), 0);
    auto relative = Writer{"work"}.ResolvePath("a.mp4");
    // A blank name stands for the current folder, whereas " work " below is stored untrimmed.
    auto fromCwd = NewWriter("   ");
    auto kept = NewWriter(" work ");
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    EXPECT_EQ(relative.value(), root() + "/a.mp4");
    ASSERT_TRUE(fromCwd);
    EXPECT_EQ(fromCwd->WorkDir, base_);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->WorkDir, " work ");
}

}  // namespace
}  // namespace kestrova::output
