#include <gtest/gtest.h>

#include "support/json.hpp"

namespace kestrova {
namespace {

TEST(TypedReads, GiveNothingForMissingNullOrMistypedMembers) {
    const Value object{{"s", "text"},           {"d", 2.5},
                       {"i", std::int64_t{-3}}, {"b", false},
                       {"o", Value::object()},  {"a", Value::array()},
                       {"n", nullptr}};
    EXPECT_EQ(stringMember(object, "s"), "text");
    EXPECT_EQ(numberMember(object, "d"), 2.5);
    EXPECT_EQ(numberMember(object, "i"), -3.0);  // an integer flag reads as a number too
    EXPECT_EQ(boolMember(object, "b"), false);
    EXPECT_NE(objectMember(object, "o"), nullptr);
    EXPECT_NE(arrayMember(object, "a"), nullptr);
    for (const char* key : {"missing", "n", "o", "a"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(stringMember(object, key), std::nullopt);
        EXPECT_EQ(numberMember(object, key), std::nullopt);
        EXPECT_EQ(boolMember(object, key), std::nullopt);
    }
    EXPECT_EQ(numberMember(object, "s"), std::nullopt);
    EXPECT_EQ(stringMember(object, "d"), std::nullopt);
    EXPECT_EQ(numberMember(object, "b"), std::nullopt);
    EXPECT_EQ(memberOf(object, "n"), nullptr);
    EXPECT_EQ(objectMember(object, "a"), nullptr);
    EXPECT_EQ(arrayMember(object, "o"), nullptr);
    // Not an object at all.
    EXPECT_EQ(memberOf(Value::array({1}), "0"), nullptr);
    EXPECT_EQ(stringMember(Value("s"), "s"), std::nullopt);
    EXPECT_EQ(asNumber(Value(std::uint64_t{7})), 7.0);
}

}  // namespace
}  // namespace kestrova
