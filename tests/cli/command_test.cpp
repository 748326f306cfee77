#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "tool_tree.hpp"

namespace kestrova::cli {
namespace {

using testing::runTree;

// root (persistent --local bool, --out string) > group (not runnable) > leaf (bool --dry-run);
// root > other. Every run records the command path and positionals it saw.
struct Tree {
    // The root owns the whole tree. The two raw pointers below point into it and are valid only
    // while the root lives.
    std::unique_ptr<Command> root = std::make_unique<Command>();
    Command* group = nullptr;
    Command* leaf = nullptr;
    std::vector<std::string> events;

    // Builds from the inside out: the leaf joins the group before the group is moved into the
    // root. Moving the owning pointer does not move the command itself, so the leaf pointer taken
    // earlier still holds.
    Tree() {
        root->use = "tool";
        root->run = recorder("run");
        // Persistent flags are accepted by the commands below as well, while those added through
        // flags() belong to one command. The lookup tests depend on this difference.
        root->persistentFlags().addBool("local", false, "local");
        root->persistentFlags().addString("out", "", "output");
        auto groupCommand = std::make_unique<Command>();
        groupCommand->use = "group";
        groupCommand->shortDescription = "A group";
        auto leafCommand = std::make_unique<Command>();
        leafCommand->use = "leaf";
        leafCommand->shortDescription = "A leaf";
        leafCommand->run = recorder("run");
        leafCommand->flags().addBool("dry-run", false, "dry");
        leafCommand->flags().addString("name", "", "name");
        leaf = &groupCommand->addCommand(std::move(leafCommand));
        group = &root->addCommand(std::move(groupCommand));
        auto other = std::make_unique<Command>();
        other->use = "other";
        other->shortDescription = "Other things";
        other->run = recorder("run");
        root->addCommand(std::move(other));
    }

    RunFunc recorder(const std::string& label) {
        return [this, label](Command& c, const std::vector<std::string>& args) -> Status {
            std::string event = label + " " + c.commandPath();
            for (const auto& a : args) event += " [" + a + "]";
            events.push_back(event);
            return {};
        };
    }
};

TEST(CommandLookup, FindsTheCommandAcrossFlags) {
    struct Case {
        std::vector<std::string> args;
        const char* event;
    };
    // In the fourth row the group does not know --name, so the lookup skips the first "leaf" as
    // its value and takes the second as the command; the leaf then parses the flag itself and no
    // positional is left. After "--" the lookup stops, so "group" reaches the root as a plain
    // argument. Once "other" is found, "group" is an argument too, since "other" has no such
    // child.
    const Case cases[] = {
        {{"group", "leaf", "x"}, "run tool group leaf [x]"},
        {{"--local", "group", "leaf", "x"}, "run tool group leaf [x]"},
        {{"--out", "z", "group", "leaf"}, "run tool group leaf"},
        {{"group", "--name", "leaf", "leaf"}, "run tool group leaf"},
        {{"group", "leaf", "a", "--dry-run", "b"}, "run tool group leaf [a] [b]"},
        {{"--", "group"}, "run tool [group]"},
        {{"other", "group"}, "run tool other [group]"},
    };
    for (const Case& c : cases) {
        Tree tree;
        SCOPED_TRACE(c.event);
        auto run = runTree(*tree.root, c.args);
        ASSERT_TRUE(run.status) << run.status.error().message();
        // Exactly one event also proves that no second command ran along the way.
        ASSERT_EQ(tree.events.size(), 1u);
        EXPECT_EQ(tree.events[0], c.event);
    }
}

TEST(CommandLookup, UnknownFlagsBeforeTheNameTakeTheNextWord) {
    // --dry-run is unknown at the root, so it swallows "group" and the root parses it.
    Tree tree;
    auto run = runTree(*tree.root, {"--dry-run", "group"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown flag: --dry-run");
    Tree more;
    // Here "--dry-run" takes "group" with it, so "leaf" is the first word looked up at the root.
    // The lookup fails before any flag is parsed, which is why the error names the command and not
    // the flag.
    run = runTree(*more.root, {"--dry-run", "group", "leaf"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown command \"leaf\" for \"tool\"");

    Tree persistent;
    // A persistent string flag of the root takes the word after it as its value.
    ASSERT_TRUE(runTree(*persistent.root, {"group", "leaf", "--out", "leaf"}).status);
    // The flag was typed after the leaf's name, yet the value is read from the root: a persistent
    // flag has one value, shared by the commands below it.
    EXPECT_EQ(persistent.root->persistentFlags().getString("out").value(), "leaf");
}

TEST(CommandLookup, UnknownCommandsSuggestCloseNames) {
    // "oter" lacks one letter and "GRP" two once case is ignored, while "gr" matches as a prefix.
    // "hlp" is one edit from "help", but no suggestion is expected for it.
    const std::pair<const char*, const char*> cases[] = {
        {"oter", "unknown command \"oter\" for \"tool\"\n\nDid you mean this?\n\tother\n"},
        {"GRP", "unknown command \"GRP\" for \"tool\"\n\nDid you mean this?\n\tgroup\n"},
        {"gr", "unknown command \"gr\" for \"tool\"\n\nDid you mean this?\n\tgroup\n"},
        {"zzzzzz", "unknown command \"zzzzzz\" for \"tool\""},
        {"hlp", "unknown command \"hlp\" for \"tool\""},
    };
    for (const auto& [word, message] : cases) {
        Tree tree;
        SCOPED_TRACE(word);
        // The added --help shows that an unknown command is reported before help is considered, so
        // nothing is printed to the output.
        auto run = runTree(*tree.root, {word, "--help"});
        ASSERT_FALSE(run.status);
        EXPECT_EQ(run.status.error().message(), message);
        EXPECT_EQ(run.out, "");
    }
}

TEST(CloseNames, WithinTwoEditsOrStartingWithTheWord) {
    const std::vector<std::string> names{"start-time", "end-time", "video-url", "speed", "schema"};
    // Matches come back in the order of the name list, not by closeness. "spede" reaches "speed"
    // with two substitutions. The prefix test goes one way: a name must start with the typed word,
    // so "start-seconds" does not find "start-time". An empty word is a prefix of every name and
    // returns the full list.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"start", {"start-time"}},     // a prefix
        {"video_url", {"video-url"}},  // one edit
        {"VIDEO-URL", {"video-url"}},  // letter case aside
        {"s", {"start-time", "speed", "schema"}},
        {"spede", {"speed"}},
        {"start-seconds", {}},
        {"zoom", {}},
        {"", {"start-time", "end-time", "video-url", "speed", "schema"}},
    };
    for (const auto& [typed, close] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(closeNames(typed, names), close);
    }
    EXPECT_FALSE(isCloseName(std::string(100000, 'x'), "x"));  // far lengths are not measured
}

// A usage hint sees what the parser refused for its own command, and only that.
TEST(UsageHints, SeeTheStrayWordTheOtherArgumentsAndTheUnknownFlag) {
    // The expected text has four parts split by bars: the command asked, the stray word, the other
    // arguments in brackets, and the unknown flag without dashes or value. "--bogus=1" therefore
    // appears whole in the third part and as "bogus" in the fourth. Parts that do not apply stay
    // empty, as for "--name" with its value missing.
    struct Case {
        std::vector<std::string> args;
        const char* seen;  // nullptr: the hint is not asked
    };
    const Case cases[] = {
        {{"group", "leaf", "--bogus=1", "x"}, "leaf|x|[--bogus=1]|bogus"},
        {{"group", "leaf", "-bogus", "x"}, "leaf|x|[-bogus]|bogus"},  // a long flag typed with one dash
        {{"group", "leaf", "-hb"}, "leaf||[-hb]|"},                   // fails on its second letter
        {{"--out", "v", "stray", "--local", "more"}, "tool|stray|[--out] [v] [--local] [more]|"},
        {{"group", "leaf", "--name"}, "leaf||[--name]|"},
        {{"group", "leaf", "--help", "--bogus"}, "leaf||[--help] [--bogus]|bogus"},
        {{"group", "leaf", "--help"}, nullptr},
        {{"group", "leaf", "x"}, nullptr},  // accepted by the leaf, so no mistake
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen ? c.seen : "not asked");
        Tree tree;
        std::string seen;
        const UsageHintFunc hint = [&](Command& command, const UsageMistake& mistake) {
            seen = command.name() + "|" + mistake.strayWord + "|";
            // A bar at the end of the text means this is the first argument, which gets no leading
            // space. After that the text ends in a bracket, so later ones are separated.
            for (const auto& arg : mistake.otherArgs) seen += (seen.ends_with('|') ? "[" : " [") + arg + "]";
            seen += "|" + mistake.unknownFlag;
            return std::vector<std::string>{"hint one", "hint two"};
        };
        // Set on both commands because a mistake may be found at either level; the name recorded
        // by the hint shows which one was asked.
        tree.root->usageHint = hint;
        tree.leaf->usageHint = hint;
        auto run = runTree(*tree.root, c.args);
        // These runs make no mistake, so the error checks below do not apply to them.
        if (c.seen == nullptr) {
            EXPECT_EQ(seen, "");
            continue;
        }
        EXPECT_EQ(seen, c.seen);
        ASSERT_FALSE(run.status);
        const std::string& message = run.status.error().message();
        EXPECT_TRUE(message.ends_with("\nhint one\nhint two")) << message;
        // The first line break in the message must be the one before the hints, so nothing comes
        // between them and the parser's single line.
        EXPECT_EQ(message.find('\n'), message.find("\nhint one")) << "the parser's own line comes first: " << message;
    }
}

TEST(UsageHints, FollowTheParsersOwnSuggestionsAndKeepTheErrorReachable) {
    Tree tree;
    tree.root->usageHint = [](Command&, const UsageMistake&) { return std::vector<std::string>{"hint"}; };
    auto run = runTree(*tree.root, {"oter"});
    ASSERT_FALSE(run.status);
    // The suggestion block already ends in a line break, so the hint follows without a blank line.
    // A one-line error gets that break added instead.
    EXPECT_EQ(run.status.error().message(),
              "unknown command \"oter\" for \"tool\"\n\nDid you mean this?\n\tother\nhint");
    // Adding hints wraps the error. The cause keeps the parser's text unchanged for callers that
    // want it without them.
    ASSERT_NE(run.status.error().cause(), nullptr);
    EXPECT_EQ(run.status.error().cause()->message(),
              "unknown command \"oter\" for \"tool\"\n\nDid you mean this?\n\tother\n");

    Tree silent;
    silent.root->usageHint = [](Command&, const UsageMistake&) { return std::vector<std::string>{}; };
    run = runTree(*silent.root, {"oter"});
    // A hint function that returns no lines leaves the original error unwrapped, so there is no
    // cause to follow.
    EXPECT_EQ(run.status.error().cause(), nullptr);
}

TEST(CommandLookup, GroupsWithoutRunPrintHelpWithSuccess) {
    // The first element names its type so that the list has one; the later ones can then use bare
    // braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"group"}, {"group", "bogus"}}) {
        Tree tree;
        auto run = runTree(*tree.root, args);
        ASSERT_TRUE(run.status);
        // The stray "bogus" does not turn this into an error: a command without a run function has
        // nothing to pass arguments to and answers with its help.
        EXPECT_TRUE(run.out.starts_with("A group\n\nUsage:\n  tool group [command]\n")) << run.out;
        EXPECT_TRUE(tree.events.empty());
    }
}

TEST(ArgumentRules, Messages) {
    struct Case {
        ArgsValidator rule;
        std::vector<std::string> args;
        const char* message;  // nullptr: accepted
    };
    // noArgs words its refusal as an unknown command and names the full path of the command that
    // refused, while the counting rules report the limit and the number received.
    const Case cases[] = {
        {noArgs(), {}, nullptr},
        {noArgs(), {"zz"}, "unknown command \"zz\" for \"tool other\""},
        {exactArgs(2), {"a", "b"}, nullptr},
        {exactArgs(2), {"a"}, "accepts 2 arg(s), received 1"},
        {minimumArgs(1), {}, "requires at least 1 arg(s), only received 0"},
        {maximumArgs(1), {"a"}, nullptr},
        {maximumArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
    };
    for (const Case& c : cases) {
        Tree tree;
        SCOPED_TRACE(c.message ? c.message : "accepted");
        tree.root->commands();  // sorted: "other" is the second child
        // Index 1 holds while "group" and "other" are the only children. Another child sorting
        // before "other" would shift it.
        Command& other = *tree.root->commands()[1];
        other.args = c.rule;
        // The command's own name leads the words so the lookup lands on it; the rule then counts
        // only what follows.
        std::vector<std::string> args{"other"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = runTree(*tree.root, args);
        if (c.message == nullptr) {
            EXPECT_TRUE(run.status);
        } else {
            ASSERT_FALSE(run.status);
            EXPECT_EQ(run.status.error().message(), c.message);
            EXPECT_TRUE(tree.events.empty());
        }
    }
}

TEST(ArgumentRules, DefaultRuleAcceptsWordsBelowTheRoot) {
    Tree tree;
    // The root refuses a stray word as an unknown command when no rule is set, but a child without
    // a rule takes any number of them.
    ASSERT_TRUE(runTree(*tree.root, {"other", "a", "b"}).status);
    EXPECT_EQ(tree.events, std::vector<std::string>{"run tool other [a] [b]"});
}

TEST(Hooks, RunInOrderWithTheNearestPersistentOnes) {
    Tree tree;
    tree.root->persistentPreRun = tree.recorder("root-persistent-pre");
    tree.root->persistentPostRun = tree.recorder("root-persistent-post");
    tree.group->persistentPreRun = tree.recorder("group-persistent-pre");
    tree.leaf->preRun = tree.recorder("pre");
    tree.leaf->postRun = tree.recorder("post");
    ASSERT_TRUE(runTree(*tree.root, {"group", "leaf", "p"}).status);
    // The persistent pre and post hooks are looked up separately, each from the leaf upward. The
    // group's pre hook hides the root's, so "root-persistent-pre" never appears, while the group
    // has no post hook and the root's is used. All of them receive the leaf and its arguments, not
    // the command they were set on.
    EXPECT_EQ(tree.events,
              (std::vector<std::string>{"group-persistent-pre tool group leaf [p]", "pre tool group leaf [p]",
                                        "run tool group leaf [p]", "post tool group leaf [p]",
                                        "root-persistent-post tool group leaf [p]"}));
}

TEST(Hooks, AnErrorStopsTheSequence) {
    Tree tree;
    tree.root->persistentPostRun = tree.recorder("post");
    tree.leaf->run = [](Command&, const std::vector<std::string>&) -> Status { return fail("boom"); };
    auto run = runTree(*tree.root, {"group", "leaf"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "boom");
    // The persistent post hook would have logged here, so the empty list shows that a failed run
    // skips it. The error goes back to the caller and is not written to the error stream.
    EXPECT_TRUE(tree.events.empty());
    EXPECT_EQ(run.err, "");
}

TEST(Hooks, NoneRunForHelpVersionOrRejectedArguments) {
    // The last row has both -h and a bad bool value, so it is refused while parsing. Either
    // outcome must leave the hooks alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-v"}, {"bogus"}, {"--bogus"}, {"group", "leaf", "-h", "--dry-run=x"}}) {
        Tree tree;
        // Without a version text, "-v" would not be a version request.
        tree.root->version = "2.0";
        tree.root->persistentPreRun = tree.recorder("pre");
        // The status is ignored on purpose: some of these inputs succeed and others fail, and only
        // the absence of hook calls matters.
        runTree(*tree.root, args);
        EXPECT_TRUE(tree.events.empty()) << args.front();
    }
}

TEST(RequiredFlags, CheckedAfterThePreRunHooks) {
    Tree tree;
    tree.root->persistentPreRun = tree.recorder("pre");
    tree.leaf->flags().lookup("name")->required = true;
    tree.root->persistentFlags().lookup("out")->required = true;
    auto run = runTree(*tree.root, {"group", "leaf"});
    ASSERT_FALSE(run.status);
    // Both missing flags are reported in one error, the leaf's own and the one inherited from the
    // root. The event below shows that the pre hook had already run, while the leaf's run function
    // had not.
    EXPECT_EQ(run.status.error().message(), "required flag(s) \"name\", \"out\" not set");
    EXPECT_EQ(tree.events, std::vector<std::string>{"pre tool group leaf"});

    Tree satisfied;
    satisfied.leaf->flags().lookup("name")->required = true;
    // "--name=" gives an empty value and still satisfies the rule: what counts is that the flag
    // was given, not what it holds.
    EXPECT_TRUE(runTree(*satisfied.root, {"group", "leaf", "--name="}).status);
}

TEST(HelpAndVersionFlags, WinOverEverythingButParseErrors) {
    Tree tree;
    tree.root->version = "1.2.3";
    auto run = runTree(*tree.root, {"--version"});
    ASSERT_TRUE(run.status);
    EXPECT_EQ(run.out, "tool version 1.2.3\n");

    Tree help;
    // Two reasons to refuse the run are set up here, a stray word and a missing required flag.
    // Help must be printed in spite of both.
    help.leaf->args = noArgs();
    help.leaf->flags().lookup("name")->required = true;
    run = runTree(*help.root, {"group", "leaf", "extra", "--help"});
    ASSERT_TRUE(run.status);
    EXPECT_TRUE(run.out.starts_with("A leaf\n\nUsage:\n  tool group leaf [flags]\n")) << run.out;
    EXPECT_TRUE(help.events.empty());

    Tree parseError;
    // Help was typed first, but parsing covers all the words before help is answered, so the later
    // bad flag wins.
    run = runTree(*parseError.root, {"group", "leaf", "--help", "--bogus"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown flag: --bogus");

    Tree helpFalse;
    // The value of the help flag decides, not its presence: when it is set to false the command
    // runs as usual.
    ASSERT_TRUE(runTree(*helpFalse.root, {"other", "--help=false"}).status);
    EXPECT_EQ(helpFalse.events, std::vector<std::string>{"run tool other"});

    // The version flag is the root's alone.
    Tree child;
    child.root->version = "1";
    run = runTree(*child.root, {"other", "--version"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "unknown flag: --version");
}

TEST(HelpAndVersionFlags, ShorthandsOnlyWhenFree) {
    Tree tree;
    tree.root->version = "1";
    // Both letters are taken before the run, so the built-in help and version flags must make do
    // with their long names.
    tree.root->flags().addBool("verbose", false, "talk", 'v');
    tree.root->flags().addBool("hold", false, "hold", 'h');
    auto run = runTree(*tree.root, {"--help"});
    ASSERT_TRUE(run.status);
    // The leading blanks are part of the check. A help line with a shorthand would start with "
    // -h, " and would not match the first pattern.
    for (const char* line : {"\n      --help ", "\n  -h, --hold ", "\n  -v, --verbose ", "\n      --version "}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
}

TEST(CustomHelp, InheritedFromTheNearestAncestor) {
    Tree tree;
    // The function sits on the group but is handed the command whose help was asked for, so the
    // printed path changes from call to call.
    tree.group->helpFunc = [](Command& c) { *c.io().out << "custom help of " + c.commandPath() + "\n"; };
    auto run = runTree(*tree.root, {"group", "leaf", "--help"});
    EXPECT_EQ(run.out, "custom help of tool group leaf\n");
    run = runTree(*tree.root, {"help", "group"});
    EXPECT_EQ(run.out, "custom help of tool group\n");
    run = runTree(*tree.root, {"other", "-h"});
    EXPECT_TRUE(run.out.starts_with("Other things\n\nUsage:")) << run.out;
}

TEST(DeferredSetup, RunsOnlyForCommandsTheRunTouches) {
    Tree tree;
    int leafSetups = 0, otherSetups = 0;
    tree.leaf->setup = [&](Command& c) {
        // The flag exists only once setup has run, so parsing "--late" in the same run requires
        // setup to come before the leaf's flags are read.
        ++leafSetups;
        c.flags().addInt64("late", 0, "added late");
    };
    tree.root->commands()[1]->setup = [&](Command&) { ++otherSetups; };
    ASSERT_TRUE(runTree(*tree.root, {"group", "leaf", "--late", "0x2"}).status);
    EXPECT_EQ(tree.leaf->flags().getInt64("late").value(), 2);
    ASSERT_TRUE(runTree(*tree.root, {"--help"}).status);
    // Still one after two runs. The second run prints the root's help without setting up the
    // children it lists.
    EXPECT_EQ(leafSetups, 1);
    EXPECT_EQ(otherSetups, 0);
}

// tool (runnable, with a version) > group (runnable, no arguments) > trim, cut; with `deferred` the
// root's and the group's children are added on demand, each addition counted in `additions`.
std::unique_ptr<Command> groupedTree(bool deferred, int& additions) {
    const auto runs = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    auto root = std::make_unique<Command>();
    root->use = "tool";
    root->version = "1.0";
    root->run = runs;
    root->persistentFlags().addBool("local", false, "local");
    const auto addLeaves = [&additions, runs](Command& group) {
        ++additions;
        for (const char* name : {"trim", "cut"}) {
            auto leaf = std::make_unique<Command>();
            leaf->use = name;
            leaf->shortDescription = std::string("The ") + name;
            leaf->run = runs;
            group.addCommand(std::move(leaf));
        }
    };
    const auto addGroup = [&additions, deferred, addLeaves, runs](Command& self) {
        ++additions;
        auto group = std::make_unique<Command>();
        group->use = "group";
        group->shortDescription = "A group";
        group->run = runs;
        group->args = noArgs();
        if (deferred) {
            group->addChildren = addLeaves;
        } else {
            addLeaves(*group);
        }
        self.addCommand(std::move(group));
    };
    if (deferred) {
        root->addChildren = addGroup;
    } else {
        addGroup(*root);
    }
    return root;
}

TEST(DeferredChildren, SameOutputsAndAddedOnlyWhenAskedFor) {
    struct Case {
        std::vector<std::string> args;
        int additions;  // of the deferred tree
    };
    const Case cases[] = {
        {{"--version"}, 0},
        {{"--local"}, 0},
        {{"--help"}, 1},
        {{"grup"}, 1},
        {{"group"}, 1},
        {{"group", "cut", "--local"}, 2},
        {{"group", "trm"}, 2},
        {{"help", "group", "trim"}, 2},
        {{"__complete", ""}, 1},
        {{"__complete", "group", ""}, 2},
        {{"__complete", "group", "trim", "--"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        int eagerAdditions = 0, deferredAdditions = 0;
        auto eager = groupedTree(false, eagerAdditions);
        auto deferred = groupedTree(true, deferredAdditions);
        const auto expected = runTree(*eager, c.args);
        const auto got = runTree(*deferred, c.args);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_EQ(got.status.has_value(), expected.status.has_value());
        if (!expected.status) {
            EXPECT_EQ(got.status.error().message(), expected.status.error().message());
        }
        EXPECT_EQ(deferredAdditions, c.additions);
    }
}

TEST(DeferredChildren, BuiltInCommandsFollowTheOwnOnes) {
    int additions = 0;
    auto root = groupedTree(true, additions);
    ASSERT_TRUE(runTree(*root, {"--version"}).status);
    EXPECT_EQ(additions, 0);
    // Asked for after a run, the children come in the order they would have had.
    EXPECT_EQ(root->availableCommandNames(), (std::vector<std::string>{"group", "completion"}));
    EXPECT_EQ(root->commands().size(), 3u);  // with help, which no listing offers as a mistyped word's match
}

TEST(DeferredLongDescription, RenderedOnceAndOnlyForAHelpText) {
    Tree tree;
    int renders = 0;
    tree.group->renderLongDescription = [&renders](const Command& c) {
        ++renders;
        return "All about " + c.commandPath() + "\n";
    };
    ASSERT_TRUE(runTree(*tree.root, {"group", "leaf"}).status);
    EXPECT_EQ(renders, 0);
    for (int shown = 0; shown < 2; ++shown) {
        const auto run = runTree(*tree.root, {"group", "--help"});
        EXPECT_TRUE(run.out.starts_with("All about tool group\n\nUsage:")) << run.out;
    }
    EXPECT_EQ(renders, 1);
}

TEST(FlagReads, TypedAccessors) {
    Tree tree;
    ASSERT_TRUE(runTree(*tree.root, {"group", "leaf", "--local"}).status);
    // Reading through the command also finds flags inherited from its ancestors, so the leaf sees
    // the root's "local".
    EXPECT_EQ(tree.leaf->boolFlag("local").value(), true);
    EXPECT_TRUE(tree.leaf->flagChanged("local"));
    EXPECT_EQ(tree.leaf->stringFlag("out").value(), "");
    // A wrong name or type comes back as an error in the result, so callers must check before
    // taking the value.
    EXPECT_EQ(tree.leaf->boolFlag("nope").error().message(), "flag accessed but not defined: nope");
    EXPECT_EQ(tree.leaf->stringFlag("local").error().message(), "trying to get string value of flag of type bool");
    EXPECT_EQ(tree.leaf->flags().getStringList("name").error().message(),
              "trying to get stringSlice value of flag of type string");
}

TEST(Streams, MissingOnesDiscardOutputAndGiveNoInput) {
    Tree tree;
    tree.leaf->run = [](Command& c, const std::vector<std::string>&) -> Status {
        *c.io().out << "written";
        *c.io().err << "warned";
        std::string line;
        // With no input stream given, the first read must fail at once. Any line read would turn
        // into an error and fail the checks below.
        return std::getline(*c.io().in, line) ? fail("read " + line) : Status{};
    };
    EXPECT_TRUE(tree.root->execute({"group", "leaf"}, IOStreams{}));
    EXPECT_TRUE(tree.root->execute({"--help"}, IOStreams{}));
    EXPECT_FALSE(tree.root->execute({"bogus"}, IOStreams{}));
}

}  // namespace
}  // namespace kestrova::cli
