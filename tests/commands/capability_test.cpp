#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "catalog/catalog.hpp"
#include "command_fixtures.hpp"
#include "commands/capability.hpp"
#include "commands/help.hpp"
#include "commands/root.hpp"
#include "support/format.hpp"

namespace kestrova::commands {
namespace {

// Parses `args` with the flags of a capability and collects its parameter map, as the run step does.
Result<Value> collect(const std::string& capability, const std::vector<std::string>& args) {
    const auto& meta = catalogEntry(capability);
    auto command = std::make_unique<cli::Command>();
    command->use = meta.Name;
    bindCapabilityFlags(*command, meta);
    // Starts as a failure so that a run which ends without reaching the run step, as a help
    // request would, is not taken for an empty map.
    Result<Value> collected = fail("the run step did not run");
    command->run = [&](cli::Command& self, const std::vector<std::string>&) -> Status {
        collected = collectCapabilityParams(self, meta);
        return {};
    };
    testkit::TestContext context;
    if (auto ran = runUnderRoot(context, std::move(command), args); !ran.status) return fail(ran.status.error());
    return collected;
}

// The real command tree in this process, for a user without any setting.
struct Tree {
    // The context is declared before the tree built from it, so it is constructed first and
    // destroyed last.
    testkit::TestContext context;
    std::unique_ptr<cli::Command> root = newRootCmd(context.ctx());
};

// Runs the real command tree in this process.
Ran runTree(const std::vector<std::string>& args) {
    // A new tree for each run keeps parsed flag values from leaking into the next one.
    Tree tree;
    return runCommand(tree.context, *tree.root, args);
}

// Walks down one name per level and returns null at the first that is missing; an empty path gives
// the root. The tree keeps ownership, so the pointer must not outlive it.
cli::Command* findCommand(cli::Command& root, const std::vector<std::string>& path) {
    cli::Command* at = &root;
    for (const auto& name : path) {
        const auto& children = at->commands();
        auto found = std::ranges::find_if(children, [&](const auto& c) { return c->name() == name; });
        if (found == children.end()) return nullptr;
        at = found->get();
    }
    return at;
}

TEST(CapabilityTest, GivenFlagsEnterTheMapTypedByTheirShape) {
    // Strings keep their surrounding spaces, and flags that were not given are absent from the map
    // instead of entering with a default.
    auto flip = collect("flip-video", {"--video-url", " a.mp4 ", "--is-flip-vertical=false"});
    ASSERT_TRUE(flip) << flip.error().message();
    EXPECT_EQ(*flip, (Value{{"video_url", " a.mp4 "}, {"is_flip_vertical", false}}));

    auto trim = collect("trim-video", {"--video-url=", "--end-time", "5"});
    // An empty value still counts as given and enters the map.
    ASSERT_TRUE(trim) << trim.error().message();
    EXPECT_EQ(*trim, (Value{{"video_url", ""}, {"end_time", 5.0}}));
    // A number flag yields a floating-point value even for a whole number such as 5.
    EXPECT_TRUE(trim->at("end_time").is_number_float());

    // A list flag splits at commas and adds up over repeated uses, here two items and then one.
    auto concat = collect("concat-video", {"--video-urls", "a.mp4,b.mp4", "--video-urls", "c.mp4"});
    ASSERT_TRUE(concat) << concat.error().message();
    EXPECT_EQ(concat->at("video_urls"), (Value{"a.mp4", "b.mp4", "c.mp4"}));

    auto background =
        collect("remove-image-background", {"--image-url", "i.png", "--scene", "human", "--contour-size", "0x10"});
    ASSERT_TRUE(background) << background.error().message();
    EXPECT_TRUE(background->at("contour_size").is_number_integer());
    EXPECT_EQ(background->at("contour_size"), 16);
}

TEST(CapabilityTest, JsonParametersAreDecodedWhateverTheirKind) {
    // Flags shared by both runs; only the JSON text differs.
    const std::vector<std::string> base{"--video-urls", "v.mp4", "--model", "Game", "--mode", "HighlightExtract"};
    auto withInfo = [&](const std::string& json) {
        auto args = base;
        args.insert(args.end(), {"--minigame-info", json});
        return collect("analyze-video-highlights", args);
    };
    auto object = withInfo(R"( {"name": "x", "n": 2} )");
    ASSERT_TRUE(object) << object.error().message();
    // Numbers inside JSON parameters are decoded as floating point, so 2 becomes 2.0, in objects
    // as in lists.
    EXPECT_EQ(object->at("minigame_info"), (Value{{"name", "x"}, {"n", 2.0}}));
    EXPECT_TRUE(object->at("minigame_info").at("n").is_number_float());

    auto list = withInfo("[1, 2]");
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->at("minigame_info"), (Value{1.0, 2.0}));
}

TEST(CapabilityTest, RequiredFlagsAreNamedTogetherInParameterOrder) {
    auto missing = collect("mux-audio-video", {"--sync-mode", "audio"});
    ASSERT_FALSE(missing);
    // One error names both missing flags, so a user need not find them one run at a time.
    EXPECT_EQ(missing.error().message(), "required flag(s) --video-url, --audio-url not set");
}

TEST(CapabilityTest, BadJsonValuesNameTheParameter) {
    // Whitespace alone is reported as empty, not as a JSON syntax error.
    auto blank = collect("add-subtitle-to-video", {"--video-url", "v.mp4", "--subtitles", " \t "});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "subtitles 参数无效: 不能为空");

    auto bad = collect("image-to-video", {"--images", "[{"});
    ASSERT_FALSE(bad);
    // Only the start is compared, because the parser's own detail follows it. The cause carries
    // the same text without the parameter name.
    EXPECT_TRUE(bad.error().message().starts_with("images 参数无效: 需要合法 JSON: ")) << bad.error().message();
    ASSERT_NE(bad.error().cause(), nullptr);
    EXPECT_TRUE(bad.error().cause()->message().starts_with("需要合法 JSON: "));
}

TEST(CapabilityTest, PositionalArgumentsAreRejectedWithAHintForBooleanValues) {
    // A boolean flag takes a value only after "=", so the separate word "false" is left as a
    // positional argument. The error then lists this command's boolean flags as a hint.
    auto spaced = runTree({"editing", "flip-video", "--video-url", "a.mp4", "--is-flip-vertical", "false"});
    ASSERT_FALSE(spaced.status);
    EXPECT_EQ(spaced.status.error().message(),
              "boolean flag 必须写成 --flag=true / --flag=false 或裸 --flag，不能用空格分隔；当前命令的 boolean 参数: "
              "--is-flip-vertical, --is-flip-horizontal");

    // "extra" is no boolean literal, so even a command with boolean flags gives the plain
    // unknown-command error.
    auto flipExtra = runTree({"editing", "flip-video", "extra"});
    ASSERT_FALSE(flipExtra.status);
    EXPECT_EQ(flipExtra.status.error().message(), R"(unknown command "extra" for "kestrova-cli editing flip-video")");

    // Without boolean parameters a literal is just an unknown word.
    auto trimExtra = runTree({"editing", "trim-video", "--video-url", "a.mp4", "true"});
    ASSERT_FALSE(trimExtra.status);
    EXPECT_EQ(trimExtra.status.error().message(), R"(unknown command "true" for "kestrova-cli editing trim-video")");
    EXPECT_EQ(trimExtra.out, "");
}

TEST(CapabilityTest, SchemaNeedsNoRequiredFlags) {
    auto schema = runTree({"editing", "trim-video", "--schema", "--cloud"});
    ASSERT_TRUE(schema.status) << schema.status.error().message();
    auto document = parseJson(schema.out);
    ASSERT_TRUE(document);
    // The schema uses underscores in the name, while the command line uses dashes.
    EXPECT_EQ(document->at("name"), "trim_video");
}

TEST(CapabilityTest, BoolLiteralsAndBoolFlagNames) {
    for (const std::string literal : {"0", "1", "true", "FALSE", " True ", "\ttrue\n"})
        EXPECT_TRUE(isBoolLiteral(literal)) << literal;
    for (const std::string word : {"t", "yes", "", "10", "a.mp4"}) EXPECT_FALSE(isBoolLiteral(word)) << word;

    const auto param = [](std::string_view name, std::string_view flag, std::string_view type) {
        ParamMeta p;
        p.Name = name;
        p.FlagName = flag;
        p.Type = type;
        return p;
    };
    const ParamMeta params[] = {param("is_on", "", "boolean"), param("url", "url", "string"),
                                param("keep_audio", "keep-audio", "boolean")};
    CapabilityMeta meta;
    meta.Params = params;
    EXPECT_EQ(collectBoolFlagNames(meta), (std::vector<std::string>{"--is-on", "--keep-audio"}));
}

// Every capability of the catalog: its help and schema work and agree with its flags.
TEST(CapabilityTest, EveryCapabilityHasWorkingHelpAndSchema) {
    for (const auto& meta : capabilityList()) {
        SCOPED_TRACE(meta.Name);
        const std::string domain(meta.Domain), name(meta.Name);
        auto help = runTree({domain, name, "--help"});
        ASSERT_TRUE(help.status) << help.status.error().message();
        EXPECT_TRUE(help.out.starts_with(renderCapabilityHelp(meta) + "\n\nUsage:\n  " + capabilityInvocation(meta) +
                                         " [flags]\n\nFlags:\n"));
        for (const auto& param : meta.Params) {
            EXPECT_EQ(help.out.find(textf("      --%s ", param.FlagName)), std::string::npos) << param.FlagName;
        }
        EXPECT_NE(help.out.find("      --output-path string"), std::string::npos);
        EXPECT_NE(help.out.find("      --schema "), std::string::npos);

        auto schema = runTree({domain, name, "--schema", "--cloud"});
        ASSERT_TRUE(schema.status) << schema.status.error().message();
        auto document = parseJson(schema.out);
        ASSERT_TRUE(document) << document.error().message();

        Tree tree;
        cli::Command* command = findCommand(*tree.root, {domain, name});
        ASSERT_NE(command, nullptr);
        command->ensureSetUp();
        std::set<std::string> fromSchema;
        for (const auto& [name, property] : document->at("input_schema").at("properties").items()) {
            std::string flag = name;
            std::ranges::replace(flag, '_', '-');
            fromSchema.insert(flag);
            ASSERT_NE(command->flags().lookup(flag), nullptr) << flag;
            const auto kind = command->flags().lookup(flag)->kind;
            const std::string type = property.at("type");
            const std::map<std::string, cli::FlagKind> kindOfType{{"number", cli::FlagKind::Float64},
                                                                  {"integer", cli::FlagKind::Int64},
                                                                  {"boolean", cli::FlagKind::Bool}};
            if (auto expected = kindOfType.find(type); expected != kindOfType.end()) {
                EXPECT_EQ(kind, expected->second) << flag;
            }
        }
        EXPECT_EQ(fromSchema, capabilityBusinessFlagNames(meta));
    }
}

TEST(CapabilityTest, CatalogDefaultsBecomeFlagDefaults) {
    Tree tree;
    cli::Command* evaluate = findCommand(*tree.root, {"image", "evaluate-image-quality"});
    ASSERT_NE(evaluate, nullptr);
    evaluate->ensureSetUp();
    EXPECT_EQ(evaluate->flags().getStringList("standard-evaluate-items").value(),
              (std::vector<std::string>{"vqscore", "noise", "aesthetic", "blur"}));
    cli::Command* mux = findCommand(*tree.root, {"editing", "mux-audio-video"});
    ASSERT_NE(mux, nullptr);
    mux->ensureSetUp();
    EXPECT_TRUE(mux->flags().getBool("is-audio-reserve").value());
    // The index relies on the catalog's parameter order; if that order changes, it has to move
    // with the parameter.
    EXPECT_EQ(mux->flags().lookup("is-audio-reserve")->usage,
              renderParamHelp(catalogEntry("mux-audio-video").Params[2]));
}

}  // namespace
}  // namespace kestrova::commands
