#include "support/error.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kestrova {
namespace {

Result<int> number(int value, bool ok) {
    if (!ok) return fail("bad " + std::to_string(value));
    return value;
}

// Two unwraps on one line, as a caller's own macro makes them: each needs a hidden name of its own.
#define KESTROVA_TEST_UNWRAP_BOTH(a, b) \
    KESTROVA_TRY_ASSIGN(first, a);      \
    KESTROVA_TRY_ASSIGN(second, b)

Result<int> sum(Result<int> a, Result<int> b) {
    KESTROVA_TEST_UNWRAP_BOTH(std::move(a), std::move(b));
    KESTROVA_TRY(number(first, first >= 0));
    return first + second;
}

TEST(Unwrapping, UsesOnOneLineDoNotClashAndTheFirstErrorIsReturned) {
    EXPECT_EQ(*sum(number(2, true), number(3, true)), 5);
    EXPECT_EQ(sum(number(2, false), number(3, false)).error().message(), "bad 2");
    EXPECT_EQ(sum(number(2, true), number(3, false)).error().message(), "bad 3");
    EXPECT_EQ(sum(number(-1, true), number(3, true)).error().message(), "bad -1");
}

}  // namespace
}  // namespace kestrova
