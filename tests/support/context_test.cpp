/*
 * Checks that currentProcessEnvironment returns a snapshot: a variable set before the call stays
 * in the value after it is restored, and a later call no longer contains it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/context.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

TEST(CurrentProcessEnvironment, ReadsTheEnvironmentAtTheMomentOfTheCall) {
    // The value holds a second '=', so get must split the entry at the first one to return "a=b".
    const std::string entry = "KESTROVA_ENVIRON_TEST=a=b";
    testkit::ScopedEnv env("KESTROVA_ENVIRON_TEST", "a=b");
    const Environment withVariable = currentProcessEnvironment();
    env.restore();
    EXPECT_EQ(std::ranges::count(withVariable.entries(), entry), 1);
    EXPECT_EQ(withVariable.get("KESTROVA_ENVIRON_TEST"), "a=b");
    EXPECT_EQ(std::ranges::count(currentProcessEnvironment().entries(), entry), 0);
}

}  // namespace
}  // namespace kestrova
