#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "tool_tree.hpp"

namespace kestrova::cli {
namespace {

using testing::runTree;

// A runnable root with one flag of each kind, recording what its run step saw.
struct FlagFixture {
    std::unique_ptr<Command> root = std::make_unique<Command>();
    // Filled only when the run step is reached, so it stays empty if parsing fails.
    std::vector<std::string> positionals;

    FlagFixture() {
        root->use = "app";
        // The lambda keeps a pointer to this fixture, so the object must stay in place while its
        // root can still run. Moving it would leave the lambda writing to the old one.
        root->run = [this](Command&, const std::vector<std::string>& args) -> Status {
            positionals = args;
            return {};
        };
        FlagSet& flags = root->flags();
        // The non-empty default lets the cases tell an untouched flag from one set to an empty
        // string.
        flags.addString("name", "def", "a name", 'o');
        flags.addBool("verbose", false, "talk", 'b');
        flags.addBool("all", false, "everything", 'a');
        flags.addFloat64("start", 0, "start", 's');
        flags.addInt64("count", 0, "count", 'c');
        flags.addStringList("tags", {"x", "y"}, "tags", 't');
    }
    // The lookup result is dereferenced unchecked, so name must be one of the flags added in the
    // constructor.
    const Flag& flag(const char* name) { return *root->flags().lookup(name); }
};

// Each case checks one flag and the full list of positionals. Where a line sets several flags,
// only flagName is compared.
struct SyntaxCase {
    std::vector<std::string> args;
    const char* flagName;
    FlagValue value;
    std::vector<std::string> positionals;
};

// A value flag takes the next word even if it starts with a dash, while a boolean never does, so
// "--verbose false" leaves "false" as a positional. In a group, booleans are read one letter at a
// time until a value flag takes the rest: "-bac7" sets b and a, then count to 7. After a
// shorthand, "=" is dropped only if something follows it, so "-o=v" gives "v" but "-o=" gives "=".
TEST(FlagParsing, AcceptedSyntax) {
    using List = std::vector<std::string>;
    // The first --tags replaces the default x,y and later ones append, so "a" and then "b,c" give
    // three entries. Integers follow their prefix: 010 is octal 8 and -0b11 is -3. A lone "-" and
    // an empty word are positionals. The first "--" is dropped and ends flag parsing, so a second
    // one is kept as a positional.
    const SyntaxCase cases[] = {
        {{"--name=v"}, "name", std::string("v"), {}},
        {{"--name="}, "name", std::string(""), {}},
        {{"--name", "v"}, "name", std::string("v"), {}},
        {{"--name", "-x"}, "name", std::string("-x"), {}},
        {{"--name=a=b"}, "name", std::string("a=b"), {}},
        {{"-o", "v"}, "name", std::string("v"), {}},
        {{"-ov"}, "name", std::string("v"), {}},
        {{"-o=v"}, "name", std::string("v"), {}},
        {{"-o="}, "name", std::string("="), {}},
        {{"--name", "a", "--name", "b"}, "name", std::string("b"), {}},
        {{"--verbose"}, "verbose", true, {}},
        {{"--verbose=false"}, "verbose", false, {}},
        {{"--verbose=T"}, "verbose", true, {}},
        {{"--verbose", "false"}, "verbose", true, {"false"}},
        {{"-ba"}, "all", true, {}},
        {{"-bo=v"}, "name", std::string("v"), {}},
        {{"-bac", "7"}, "count", std::int64_t{7}, {}},
        {{"-bac7"}, "count", std::int64_t{7}, {}},
        {{"--count", "0x10"}, "count", std::int64_t{16}, {}},
        {{"--count=-0b11"}, "count", std::int64_t{-3}, {}},
        {{"--count=0o17"}, "count", std::int64_t{15}, {}},
        {{"--count=010"}, "count", std::int64_t{8}, {}},
        {{"--start=1.5e3"}, "start", 1500.0, {}},
        {{"--start=1_000.5"}, "start", 1000.5, {}},
        {{"-s", "-2"}, "start", -2.0, {}},
        {{"--tags", "a,b"}, "tags", List{"a", "b"}, {}},
        {{"--tags", "a", "--tags", "b,c"}, "tags", List{"a", "b", "c"}, {}},
        {{"--tags="}, "tags", List{}, {}},
        {{"--tags", "\"q,r\",s"}, "tags", List{"q,r", "s"}, {}},
        {{"-t", " a,"}, "tags", List{" a", ""}, {}},
        {{"p1", "--name", "v", "p2"}, "name", std::string("v"), {"p1", "p2"}},
        {{"-", ""}, "name", std::string("def"), {"-", ""}},
        {{"--", "--name=v", "-x"}, "name", std::string("def"), {"--name=v", "-x"}},
        {{"--name=v", "--", "--"}, "name", std::string("v"), {"--"}},
    };
    for (const SyntaxCase& c : cases) {
        FlagFixture fixture;
        // Brackets around each word keep empty arguments and spaces visible in a failure report.
        std::string trace;
        for (const auto& a : c.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        auto run = runTree(*fixture.root, c.args);
        // The message is streamed only when the assertion fails, so error() is not called on a
        // successful status.
        ASSERT_TRUE(run.status) << run.status.error().message();
        EXPECT_EQ(fixture.flag(c.flagName).value, c.value);
        EXPECT_EQ(fixture.positionals, c.positionals);
    }
}

TEST(FlagParsing, ChangedTracksTheCommandLineOnly) {
    FlagFixture fixture;
    // --name is given its own default here: changed records that the flag appeared, not that its
    // value differs.
    ASSERT_TRUE(runTree(*fixture.root, {"--name=def", "-b"}).status);
    EXPECT_TRUE(fixture.flag("name").changed);
    EXPECT_TRUE(fixture.flag("verbose").changed);
    EXPECT_FALSE(fixture.flag("count").changed);
    EXPECT_EQ(fixture.flag("tags").value, FlagValue(std::vector<std::string>{"x", "y"}));
}

TEST(FlagParsing, Errors) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--bogus"}, "unknown flag: --bogus"},
        {{"--bogus=1"}, "unknown flag: --bogus"},
        {{"-q"}, "unknown shorthand flag: 'q' in -q"},
        {{"-bx"}, "unknown shorthand flag: 'x' in -x"},
        {{"-bfalse"}, "unknown shorthand flag: 'f' in -false"},
        {{"-b="}, "unknown shorthand flag: '=' in -="},
        {{"-b=false"}, "unknown shorthand flag: '=' in -=false"},
        {{"-ab=true"}, "unknown shorthand flag: '=' in -=true"},
        // What was typed is repeated escaped; a stray byte reads as Latin-1 in the quoted rune.
        {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\\x01"},
        {{"-\xAD"}, "unknown shorthand flag: '\\u00ad' in -\\xad"},
        {{"--name"}, "flag needs an argument: --name"},
        {{"-o"}, "flag needs an argument: 'o' in -o"},
        {{"-bo"}, "flag needs an argument: 'o' in -o"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"--verbose=maybe"},
         "invalid argument \"maybe\" for \"-b, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
        {{"-s", "x"},
         "invalid argument \"x\" for \"-s, --start\" flag: strconv.ParseFloat: parsing \"x\": invalid syntax"},
        {{"--count=08"},
         "invalid argument \"08\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"08\": invalid syntax"},
        {{"--tags", "a\"b"},
         "invalid argument \"a\\\"b\" for \"-t, --tags\" flag: parse error on line 1, column 2: bare \" in non-quoted-field"},
        {{"--tags", "\"ab"},
         "invalid argument \"\\\"ab\" for \"-t, --tags\" flag: parse error on line 1, column 4: extraneous or missing \" "
         "in quoted-field"},
        {{"--tags", "\n"}, "invalid argument \"\\n\" for \"-t, --tags\" flag: EOF"},
    };
    for (const auto& [args, message] : cases) {
        FlagFixture fixture;
        SCOPED_TRACE(args.front());
        auto run = runTree(*fixture.root, args);
        ASSERT_FALSE(run.status);
        EXPECT_EQ(run.status.error().message(), message);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

TEST(FlagParsing, FlagWithoutShorthandIsNamedAlone) {
    auto root = testing::newToolTree();
    // Every flag in FlagFixture has a shorthand, so the tool tree's --keep is used here. The
    // required --n is supplied, which leaves the bad boolean as the error to report.
    auto run = runTree(*root, {"trim-video", "--n", "1", "--name", "x", "--keep=2"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(),
              "invalid argument \"2\" for \"--keep\" flag: strconv.ParseBool: parsing \"2\": invalid syntax");
}

TEST(FlagParsing, HostileArgumentsGiveClearErrors) {
    FlagFixture fixture;
    // 1 << 20 gives a word of 1,048,576 characters. The messages below must contain it whole,
    // without truncation.
    const std::string huge(1 << 20, 'z');
    auto run = runTree(*fixture.root, {"--" + huge});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown flag: --" + huge);

    run = runTree(*fixture.root, {"--count=" + huge});
    ASSERT_FALSE(run.status);
    EXPECT_TRUE(run.status.error().message().ends_with("\": invalid syntax"));

    auto hugeWord = testing::newToolTree();
    run = runTree(*hugeWord, {huge});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown command \"" + huge + "\" for \"tool\"");

    auto tool = testing::newToolTree();
    // The hex escape ends before "g", which is not a hex digit. The command name is quoted with
    // escapes, so byte 0xff appears as the four characters \xff, whereas unknown flag messages
    // copy the raw bytes.
    run = runTree(*tool, {"bo\xffgus"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown command \"bo\\xffgus\" for \"tool\"");

    FlagFixture invalid;
    // Shorthands are read byte by byte. The first byte, 0xC3, is taken as the character U+00C3 and
    // written in UTF-8 as C3 83, while the rest of the group is repeated unchanged.
    run = runTree(*invalid.root, {"-\xc3\xa9"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9");

    FlagFixture longValue;
    ASSERT_TRUE(runTree(*longValue.root, {"--name", huge + "\xff"}).status);
    // String values are stored byte for byte, even when they are not valid UTF-8.
    EXPECT_EQ(longValue.flag("name").value, FlagValue(huge + "\xff"));
}

}  // namespace
}  // namespace kestrova::cli
