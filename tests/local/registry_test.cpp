#include "local/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/catalog.hpp"
#include "local/executor.hpp"

namespace kestrova::local {
namespace {

using ::testing::ElementsAre;

// No test calls these two; they only give the rows a handler that is not null.
Result<Value> someHandler(const Value&, CallSupport&) { return Value::object(); }
Result<Value> otherHandler(const Value&, CallSupport&) { return Value::array(); }

TEST(LocalRegistry, HoldsTheNineteenLocalCapabilities) {
    EXPECT_EQ(loadRegistrations().size(), 19u);
    EXPECT_TRUE(Has("fetch-file"));
    EXPECT_FALSE(Has("enhance-video"));
    EXPECT_FALSE(Has(""));
    for (const char* name : {"TRIM_VIDEO", "  trim_video ", "Trim-Video"}) {
        const Registration* found = Resolve(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->Command, "trim-video");
        EXPECT_EQ(found->Source, "generated");
    }
}

TEST(LocalRegistry, MatchesTheCatalogsLocalEntriesOneToOne) {
    const Registry registry = loadRegistrations();
    std::size_t local = 0;
    for (const auto& meta : catalog::capabilityList()) {
        if (!meta.LocalSupported) {
            EXPECT_FALSE(Has(meta.Name)) << meta.Name;
            continue;
        }
        ++local;
        const auto found = registry.find(meta.Name);
        ASSERT_NE(found, registry.end()) << meta.Name;
        EXPECT_TRUE(std::ranges::equal(found->second.Dependencies, meta.LocalDeps)) << meta.Name;
        EXPECT_EQ(found->second.Source, meta.LocalSource) << meta.Name;
    }
    EXPECT_EQ(local, registry.size());
    // No handler row is left out for want of a local catalog entry.
    EXPECT_EQ(handlerRows().size(), registry.size());
}

TEST(LocalRegistry, MergeNormalisesSkipsAndOverridesOnlyWhenAsked) {
    Registry registry;
    // Of four rows one stays: " Foo_Bar " becomes "foo-bar", the second row clashes with it and
    // loses because overriding is off, and the blank name and the null handler are skipped.
    mergeRegistrations(registry,
                       {{" Foo_Bar ", "generated", {" ffmpeg ", "", "openh264"}, someHandler},
                        {"foo-bar", "second", {}, otherHandler},
                        {"  ", "generated", {}, someHandler},
                        {"no-handler", "generated", {}, HandlerFunc{nullptr}}},
                       false);
    ASSERT_EQ(registry.size(), 1u);
    const Registration& entry = registry.at("foo-bar");
    EXPECT_EQ(entry.Command, "foo-bar");
    EXPECT_EQ(entry.Source, "generated");
    EXPECT_THAT(entry.Dependencies, ElementsAre("ffmpeg", "openh264"));
    mergeRegistrations(registry, {{"FOO_BAR", "hand-written", {}, otherHandler}}, true);
    EXPECT_EQ(registry.at("foo-bar").Source, "hand-written");
}

}  // namespace
}  // namespace kestrova::local
