#include "support/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using testing::ElementsAre;

TEST(Environment, LaterEntriesWinAndEntriesWithoutEqualsNameNothing) {
    const Environment env({"A=1=2", "B", "A=3", "C=", "D= spaced \t"});
    EXPECT_EQ(env.get("A"), "3");
    EXPECT_EQ(env.lookup("B"), std::nullopt);
    EXPECT_EQ(env.lookup("C"), std::optional<std::string_view>(""));
    EXPECT_EQ(env.get("missing"), "");
    EXPECT_EQ(env.trimmed("D"), "spaced");
    EXPECT_EQ(env.variables().size(), 3u);
    EXPECT_THAT(env.entries(), ElementsAre("A=1=2", "B", "A=3", "C=", "D= spaced \t"));
}

TEST(Environment, WithReplacesEveryEntryOfTheNameOrAppendsOne) {
    const Environment env({"A=1", "B=2", "A=3"});
    EXPECT_THAT(env.with("A", "x").entries(), ElementsAre("A=x", "B=2", "A=x"));
    EXPECT_THAT(env.with("KESTROVA_INTERNAL_REFRESH", "1").entries(),
                ElementsAre("A=1", "B=2", "A=3", "KESTROVA_INTERNAL_REFRESH=1"));
    EXPECT_EQ(env.with("A", "x").get("A"), "x");
}

TEST(Environment, TempDirIsTmpdirOrTmp) {
    EXPECT_EQ(Environment({"TMPDIR=/var/t"}).tempDir(), "/var/t");
    EXPECT_EQ(Environment({"TMPDIR="}).tempDir(), "/tmp");
    EXPECT_EQ(Environment().tempDir(), "/tmp");
}

}  // namespace
}  // namespace kestrova
