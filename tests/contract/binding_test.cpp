#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/capability.hpp"
#include "commands/command_fixtures.hpp"
#include "contract/binding.hpp"
#include "support/fake_cloud.hpp"

namespace kestrova::contract {
namespace {

using catalog::ParamMeta;
using commands::catalogEntry;

// Parses `args` with the flags of a capability and binds them, as the run step does.
Result<Value> fromFlags(const std::string& capability, const std::vector<std::string>& args) {
    const auto& meta = catalogEntry(capability);
    auto command = std::make_unique<cli::Command>();
    command->use = meta.Name;
    commands::bindCapabilityFlags(*command, meta);
    Result<Value> bound = fail("the run step did not run");
    command->run = [&](cli::Command& self, const std::vector<std::string>&) -> Status {
        bound = commands::collectCapabilityParams(self, meta);
        return {};
    };
    testkit::TestContext context;
    if (auto ran = commands::runUnderRoot(context, std::move(command), args); !ran.status) {
        return fail(ran.status.error());
    }
    return bound;
}

std::string outcome(const Result<Value>& bound) { return bound ? bound->dump() : "error: " + bound.error().message(); }

// One binding, two sources: a JSON object of arguments binds to the map the same flags give,
// with the same value types and the same refusals.
TEST(BindingTest, JsonArgumentsBindAsTheirFlagsWould) {
    struct Case {
        std::string capability;
        std::vector<std::string> flags;
        std::string arguments;
    };
    const std::vector<Case> cases{
        {"trim-video", {"--video-url", " a.mp4 ", "--end-time", "5"}, R"({"video_url": " a.mp4 ", "end_time": 5})"},
        {"trim-video",
         {"--video-url", "a.mp4", "--end-time", "2.5e0"},
         R"({"video_url": "a.mp4", "end_time": "2.5e0"})"},
        {"trim-video", {"--video-url", "a.mp4", "--end-time", "abc"}, R"({"video_url": "a.mp4", "end_time": "abc"})"},
        {"trim-video", {"--video-url="}, R"({"video_url": ""})"},
        {"trim-video", {"--start-time", "1"}, R"({"start_time": 1})"},
        {"mux-audio-video", {"--sync-mode", "audio"}, R"({"sync_mode": "audio"})"},
        {"flip-video",
         {"--video-url", "a.mp4", "--is-flip-vertical=false", "--is-flip-horizontal"},
         R"({"video_url": "a.mp4", "is_flip_vertical": false, "is_flip_horizontal": "true"})"},
        {"flip-video",
         {"--video-url", "a.mp4", "--is-flip-vertical=maybe"},
         R"({"video_url": "a.mp4", "is_flip_vertical": "maybe"})"},
        {"concat-video",
         {"--video-urls", "a.mp4,b.mp4", "--video-urls", "c.mp4"},
         R"({"video_urls": ["a.mp4", "b.mp4", "c.mp4"]})"},
        {"remove-image-background",
         {"--image-url", "i.png", "--scene", "human", "--contour-size", "0x10"},
         R"({"image_url": "i.png", "scene": "human", "contour_size": "0x10"})"},
        {"remove-image-background",
         {"--image-url", "i.png", "--scene", "human", "--contour-size", "16"},
         R"({"image_url": "i.png", "scene": "human", "contour_size": 16})"},
        {"remove-image-background",
         {"--image-url", "i.png", "--scene", "human", "--contour-size", "2.5"},
         R"({"image_url": "i.png", "scene": "human", "contour_size": 2.5})"},
        {"add-image-to-video",
         {"--video-url", "v.mp4", "--sub-image-url", "l.png", "--sub-image-width", "-1"},
         R"({"video_url": "v.mp4", "sub_image_url": "l.png", "sub_image_width": -1})"},
        {"analyze-video-highlights",
         {"--video-urls", "v.mp4", "--model", "Game", "--mode", "HighlightExtract", "--minigame-info", R"({"n": 2})"},
         R"({"video_urls": ["v.mp4"], "model": "Game", "mode": "HighlightExtract", "minigame_info": "{\"n\": 2}"})"},
        {"add-subtitle-to-video",
         {"--video-url", "v.mp4", "--subtitles", " \t "},
         R"({"video_url": "v.mp4", "subtitles": " \t "})"},
        {"image-to-video", {"--images", "[{"}, R"({"images": "[{"})"},
        {"trim-video", {"--video-url", "a.mp4", "--bogus", "1"}, R"({"video_url": "a.mp4", "bogus": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(outcome(bindArguments(catalogEntry(c.capability), testkit::jsonOf(c.arguments))),
                  outcome(fromFlags(c.capability, c.flags)));
    }
}

// What only a JSON object can say: decoded values, nulls, and members of the wrong kind.
TEST(BindingTest, JsonArgumentsTakeDecodedValuesAndRefuseWrongKinds) {
    const auto bind = [](const std::string& capability, const std::string& arguments) {
        return outcome(bindArguments(catalogEntry(capability), testkit::jsonOf(arguments)));
    };
    const auto& subtitles = catalogEntry("add-subtitle-to-video");
    auto decoded = bindArguments(
        subtitles, testkit::jsonOf(R"({"video_url": "v.mp4", "subtitles": [{"subtitle_text": "a", "end_time": 1}]})"));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->at("subtitles"), testkit::jsonOf(R"([{"subtitle_text": "a", "end_time": 1}])"));

    auto integer = bindArguments(catalogEntry("remove-image-background"),
                                 testkit::jsonOf(R"({"image_url": "i.png", "scene": "human", "contour_size": 16})"));
    ASSERT_TRUE(integer);
    EXPECT_TRUE(integer->at("contour_size").is_number_integer());

    EXPECT_EQ(bind("trim-video", R"({"video-url": "a.mp4", "end_time": null})"),
              bind("trim-video", R"({"video_url": "a.mp4"})"));
    EXPECT_EQ(bind("trim-video", R"({"video_url": "a.mp4", "video-url": "b.mp4"})"),
              R"(error: video_url 参数重复给出: "video-url" 与 "video_url")");
    EXPECT_EQ(bind("trim-video", R"({"video_url": ["a.mp4"]})"),
              R"(error: invalid argument "[\"a.mp4\"]" for "--video-url" flag: 需要字符串)");
    EXPECT_EQ(bind("trim-video", R"({"video_url": "a.mp4", "end_time": {}})"),
              R"(error: invalid argument "{}" for "--end-time" flag: 需要数字)");
    EXPECT_EQ(bind("concat-video", R"({"video_urls": "a.mp4"})"),
              R"(error: invalid argument "a.mp4" for "--video-urls" flag: 需要字符串数组)");
    EXPECT_EQ(bind("concat-video", R"({"video_urls": ["a.mp4", 2]})"),
              R"(error: invalid argument "[\"a.mp4\",2]" for "--video-urls" flag: 需要字符串数组)");
    EXPECT_EQ(bind("trim-video", "[1]"), "error: arguments 必须是 JSON 对象");
}

TEST(BindingTest, FlagDefaultsFromCatalogTexts) {
    const auto param = [](std::string_view type, bool has, std::string_view text) {
        ParamMeta p;
        p.Type = type;
        p.HasDefault = has;
        p.DefaultValue = text;
        return p;
    };
    EXPECT_EQ(defaultString(param("string", true, " 5% ")), " 5% ");
    EXPECT_EQ(defaultString(param("string", false, "x")), "");

    EXPECT_EQ(defaultFloat64(param("number", true, " 2.5 ")), 2.5);
    EXPECT_EQ(defaultFloat64(param("number", true, "1e3")), 1000);
    EXPECT_EQ(defaultFloat64(param("number", true, "fast")), 0);
    EXPECT_EQ(defaultFloat64(param("number", false, "3")), 0);

    EXPECT_EQ(defaultInt64(param("integer", true, " 50 ")), 50);
    EXPECT_EQ(defaultInt64(param("integer", true, "+7")), 7);
    EXPECT_EQ(defaultInt64(param("integer", true, "-7")), -7);
    EXPECT_EQ(defaultInt64(param("integer", true, "0x10")), 0);  // base 10 only
    EXPECT_EQ(defaultInt64(param("integer", true, "1.5")), 0);
    EXPECT_EQ(defaultInt64(param("integer", true, "")), 0);

    EXPECT_TRUE(defaultBool(param("boolean", true, " T ")));
    EXPECT_TRUE(defaultBool(param("boolean", true, "true")));
    EXPECT_FALSE(defaultBool(param("boolean", true, "yes")));
    EXPECT_FALSE(defaultBool(param("boolean", false, "true")));

    using Strings = std::vector<std::string>;
    EXPECT_EQ(defaultStringSlice(param("array", true, R"(["vqscore","noise"])")), (Strings{"vqscore", "noise"}));
    EXPECT_EQ(defaultStringSlice(param("array", true, "  ")), Strings{});
    EXPECT_EQ(defaultStringSlice(param("array", true, "vqscore,noise")), Strings{});
    EXPECT_EQ(defaultStringSlice(param("array", true, "[1]")), Strings{});
}

}  // namespace
}  // namespace kestrova::contract
