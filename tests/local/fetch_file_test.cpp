#include "local/plans/fetch_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_call.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(FetchFile, RemoteAddressesAreSavedIntoTheOutputFolder) {
    testkit::FakeCallSupport call;
    // The blanks around the address are trimmed; the query stays, even in the file name.
    auto result = fetchFileHandler(Value{{"url", " https://h/files/report.pdf?x=1 "}}, call);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (Value{{"source", "https://h/files/report.pdf?x=1"},
                              {"sourceType", "remote"},
                              {"localPath", "/out/report.pdf?x=1"}}));
    EXPECT_THAT(call.downloads, ElementsAre("https://h/files/report.pdf?x=1"));
}

TEST(FetchFile, LocalPathsAreConfirmedAgainstTheWorkingFolder) {
    testkit::Sandbox sandbox;
    sandbox.writeFile("clip.mp4", "x");
    testkit::FakeCallSupport call;
    auto found = fetchFileHandler(Value{{"url", sandbox.path("sub/../clip.mp4")}}, call);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, (Value{{"source", sandbox.path("sub/../clip.mp4")},
                             {"sourceType", "local"},
                             {"localPath", sandbox.path("clip.mp4")}}));
    auto folder = fetchFileHandler(Value{{"url", sandbox.root()}}, call);
    ASSERT_TRUE(folder);
    EXPECT_EQ((*folder)["sourceType"], "local");

    auto missing = fetchFileHandler(Value{{"url", "missing.mp4"}}, call);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "本地文件不可用: stat /work/missing.mp4: no such file or directory");
    EXPECT_THAT(call.downloads, IsEmpty());

    // A name that is not UTF-8 would be printed as another path, one that does not exist.
    sandbox.writeFile("bad\xff.mp4", "x");
    auto odd = fetchFileHandler(Value{{"url", sandbox.path("bad\xff.mp4")}}, call);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "--url 不是有效的 UTF-8 路径: \"" + sandbox.path("bad") + "\\xff.mp4\"");
}

TEST(FetchFile, TheAddressIsRequired) {
    testkit::FakeCallSupport call;
    EXPECT_EQ(fetchFileHandler(Value::object(), call).error().message(), "url 是必填参数");
    EXPECT_EQ(fetchFileHandler(Value{{"url", 5}}, call).error().message(), "url 必须是字符串");
    // ftp does not count as remote, so the text fails as a local path.
    EXPECT_THAT(fetchFileHandler(Value{{"url", "ftp://h/x"}}, call).error().message(), StartsWith("本地文件不可用: "));
}

}  // namespace
}  // namespace kestrova::local
