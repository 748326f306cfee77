#include "support/testkit.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrova::testkit {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, PutsBackWhatWasThereBeforeTheFirstChange) {
    ScopedEnv outer("KESTROVA_SCOPED_A", "before");
    {
        ScopedEnv env({{"KESTROVA_SCOPED_A", std::nullopt}, {"KESTROVA_SCOPED_B", "set"}});
        EXPECT_EQ(variable("KESTROVA_SCOPED_A"), std::nullopt);
        env.set("KESTROVA_SCOPED_A", "second");
        env.set("KESTROVA_SCOPED_B", std::nullopt);
        EXPECT_EQ(variable("KESTROVA_SCOPED_A"), "second");
        env.restore();
        EXPECT_EQ(variable("KESTROVA_SCOPED_A"), "before");
        EXPECT_EQ(variable("KESTROVA_SCOPED_B"), std::nullopt);
        env.set("KESTROVA_SCOPED_A", "third");
    }
    EXPECT_EQ(variable("KESTROVA_SCOPED_A"), "before");
    outer.restore();
    EXPECT_EQ(variable("KESTROVA_SCOPED_A"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::testkit
