#include "support/json_walk.hpp"

#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"

namespace kestrova {
namespace {

using testkit::jsonOf;

TEST(JsonWalk, EveryStringIsRewrittenWithItsPathAndTheFirstErrorEndsTheWalk) {
    const Value tree = jsonOf(R"({"a":"x","b":[["y"],{"c":"z"}],"n":1,"t":true,"z":null,"e":{}})");
    std::vector<std::string> seen;
    const auto mark = [&](const JsonPath& path, const std::string& text) -> Result<Value> {
        std::string where;
        for (const std::string* step : path) where += step != nullptr ? "." + *step : "[]";
        seen.push_back(where + "=" + text);
        if (text == "stop") return fail("stopped at " + where);
        return Value(text + "!");
    };
    auto rewritten = rewriteJsonStrings(tree, mark);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, jsonOf(R"({"a":"x!","b":[["y!"],{"c":"z!"}],"n":1,"t":true,"z":null,"e":{}})"));
    EXPECT_EQ(seen, (std::vector<std::string>{".a=x", ".b[][]=y", ".b[].c=z"}));
    EXPECT_EQ(*rewriteJsonStrings(Value("top"), mark), "top!");

    seen.clear();
    auto stopped = rewriteJsonStrings(jsonOf(R"({"a":[{"b":"stop"}],"c":"never"})"), mark);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "stopped at .a[].b");
    EXPECT_EQ(seen, (std::vector<std::string>{".a[].b=stop"}));
}

}  // namespace
}  // namespace kestrova
