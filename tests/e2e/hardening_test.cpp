// The program as built carries the platform's standard hardening: it parses hostile JSON, paths
// and server answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

using ::testing::HasSubstr;

std::string readelf(const std::string& option) {
    // PATH is passed on explicitly, and --wide lets output lines run past 80 columns.
    const auto result = testkit::run("readelf", {option, "--wide", testkit::cliPath()},
                                     {{"PATH", std::string(testkit::processEnvironment().get("PATH"))}});
    // A failed readelf does not end the test: whatever it printed is still returned to the
    // substring checks.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

TEST(Hardening, StackProtectionFullRelroAndImmediateBinding) {
#ifdef __APPLE__
    GTEST_SKIP() << "ELF only";
#endif
    if (!findInPath("readelf", testkit::processEnvironment().get("PATH"))) GTEST_SKIP() << "readelf is not installed";
    EXPECT_THAT(readelf("--dyn-syms"), HasSubstr("__stack_chk_fail"));
    // This segment alone means only partial RELRO. The loader can make the whole GOT read-only
    // only when immediate binding, checked next, resolves its entries at startup.
    EXPECT_THAT(readelf("--program-headers"), HasSubstr("GNU_RELRO"));
    const std::string dynamic = readelf("--dynamic");
    EXPECT_THAT(dynamic, HasSubstr("BIND_NOW"));
    EXPECT_THAT(dynamic, testing::ContainsRegex("FLAGS_1.*NOW"));
}

}  // namespace
}  // namespace kestrova
