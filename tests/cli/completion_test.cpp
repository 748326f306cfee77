/*
 * Checks the hidden commands that shells call to get candidates, and the scripts that make those
 * calls. A request carries the words typed so far, the last being the one under the cursor, and
 * may be empty. The answer lists one candidate per line and ends with a colon and a directive
 * number, while the error stream repeats the directive in words. The tests begin with what the
 * built-in tree offers, go on to custom candidates and the switches for descriptions, and end with
 * the generated scripts for four shells.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "cli/command.hpp"
#include "support/test_context.hpp"
#include "tool_tree.hpp"

namespace kestrova::cli {
namespace {

using testing::newToolTree;
using testing::runTree;

// Pairs with ":4" in the output and tells the shell not to fall back to file names. The default
// notice below pairs with ":0", which leaves that fallback on.
constexpr const char* kNoFileCompNotice = "Completion ended with directive: ShellCompDirectiveNoFileComp\n";
constexpr const char* kDefaultNotice = "Completion ended with directive: ShellCompDirectiveDefault\n";

struct ProtocolCase {
    std::vector<std::string> args;
    const char* out;
    const char* err;
};

TEST(CompletionProtocol, Answers) {
    // A dash word asks for flags and any other word for commands or arguments. "--" lists long
    // names only, while a single "-" can add shorthands such as -h. Flags already set drop out:
    // after "--n 1" the flag --n is gone, and "-s 2" removes --start. In the trim-video listings
    // the inherited --local comes before the command's own flags.
    const ProtocolCase cases[] = {
        {{"__complete", ""},
         "completion\tGenerate the autocompletion script for the specified shell\n"
         "help\tHelp about any command\n"
         "trim-video\tTrim a video\n"
         ":4\n",
         kNoFileCompNotice},
        {{"__complete", "tr"}, "trim-video\tTrim a video\n:4\n", kNoFileCompNotice},
        {{"__complete", "zz"}, ":4\n", kNoFileCompNotice},
        {{"__completeNoDesc", "-"}, "--help\n-h\n--local\n--version\n-v\n:4\n", kNoFileCompNotice},
        {{"__complete", "--ver"}, "--version\tversion for tool\n:4\n", kNoFileCompNotice},
        {{"__complete", "trim-video", "--n", "1", "--"},
         "--local\tlocal path\n"
         "--dry-run\n"
         "--help\thelp for trim-video\n"
         "--keep\tkeep it\n"
         "--name\tthe name\n"
         "--start\tstart `seconds`\n"
         "--tags\ttags\n"
         ":4\n",
         kNoFileCompNotice},
        // While a required flag is unset only it is offered.
        {{"__complete", "trim-video", "-"}, "--n\tcount\n:4\n", kNoFileCompNotice},
        {{"__complete", "trim-video", ""}, "--n\tcount\n:0\n", kDefaultNotice},
        // A list flag may be given again; a set scalar is not offered again.
        {{"__complete", "trim-video", "--n", "1", "--tags", "a", "--ta"}, "--tags\ttags\n:4\n", kNoFileCompNotice},
        {{"__complete", "trim-video", "--n", "1", "--na"}, "--name\tthe name\n:4\n", kNoFileCompNotice},
        {{"__complete", "trim-video", "--n", "1", "-s", "2", "-"},
         "--local\tlocal path\n--dry-run\n--help\thelp for trim-video\n-h\thelp for trim-video\n--keep\tkeep it\n"
         "--name\tthe name\n--tags\ttags\n:4\n",
         kNoFileCompNotice},
        // Flag values complete as files.
        {{"__complete", "trim-video", "--name", ""}, ":0\n", kDefaultNotice},
        {{"__complete", "trim-video", "--name=x"}, ":0\n", kDefaultNotice},
        {{"__complete", "trim-video", "-s", ""}, ":0\n", kDefaultNotice},
        {{"__complete", "trim-video", "--n", "1", "-s=4"}, ":0\n", kDefaultNotice},
        // A bool takes no separate value: the word is an argument.
        {{"__complete", "trim-video", "--n", "1", "--keep", ""}, ":0\n", kDefaultNotice},
        // After "--" a dash word is an argument.
        {{"__complete", "trim-video", "--n", "1", "--", "-"}, ":0\n", kDefaultNotice},
        // Help or version given: nothing more to complete.
        {{"__complete", "trim-video", "--help", ""}, ":4\n", kNoFileCompNotice},
        {{"__complete", "--version", "--"}, ":4\n", kNoFileCompNotice},
        {{"__complete", "bogus", ""},
         ":0\n",
         "[Error] unable to find a command for arguments: [bogus]\n"
         "Completion ended with directive: ShellCompDirectiveDefault\n"},
        {{"__complete", "trim-video", "--bogus=x"},
         ":0\n",
         "[Error] Subcommand 'trim-video' does not support flag 'bogus'\n"
         "Completion ended with directive: ShellCompDirectiveDefault\n"},
        {{"__complete", "trim-video", "--bogus", ""},
         ":0\n",
         "[Error] Error while parsing flags from args [--bogus]: unknown flag: --bogus\n"
         "Completion ended with directive: ShellCompDirectiveDefault\n"},
        {{"__complete", "trim-video", "--n", "x", ""},
         ":0\n",
         "[Error] Error while parsing flags from args [--n x]: invalid argument \"x\" for \"--n\" flag: "
         "strconv.ParseInt: parsing \"x\": invalid syntax\n"
         "Completion ended with directive: ShellCompDirectiveDefault\n"},
        // The built-in commands' own completions.
        {{"__complete", "help", ""},
         "completion\tGenerate the autocompletion script for the specified shell\n"
         "help\tHelp about any command\n"
         "trim-video\tTrim a video\n"
         ":4\n",
         kNoFileCompNotice},
        {{"__complete", "help", "completion", "z"},
         "zsh\tGenerate the autocompletion script for zsh\n:4\n",
         kNoFileCompNotice},
        {{"__complete", "completion", ""},
         "bash\tGenerate the autocompletion script for bash\n"
         "fish\tGenerate the autocompletion script for fish\n"
         "powershell\tGenerate the autocompletion script for powershell\n"
         "zsh\tGenerate the autocompletion script for zsh\n"
         ":4\n",
         kNoFileCompNotice},
        {{"__complete", "completion", "bash", ""}, ":4\n", kNoFileCompNotice},
        {{"__complete", "completion", "bash", "--no"},
         "--no-descriptions\tdisable completion descriptions\n:4\n",
         kNoFileCompNotice},
    };
    for (const ProtocolCase& c : cases) {
        std::string trace;
        // The words are bracketed so that an empty last word, which changes the answer, stays
        // visible when a case fails.
        for (const auto& a : c.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        auto root = newToolTree();
        auto run = runTree(*root, c.args);
        // Even the cases with an error succeed as runs. The problem goes to the error stream and
        // the output still ends in ":0", so the calling shell always has an answer to read.
        ASSERT_TRUE(run.status) << run.status.error().message();
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CompletionProtocol, LocalFlagsHideSubcommandsButPersistentOnesDoNot) {
    auto root = newToolTree();
    // This flag belongs to the root alone. Once it is given, the line can only be meant for the
    // root itself, so no subcommand is offered and the shell falls back to files.
    root->flags().addString("x", "", "local only");
    auto run = runTree(*root, {"__complete", "--x", "v", ""});
    EXPECT_EQ(run.out, ":0\n");
    auto persistent = newToolTree();
    // "--local" is valid below the root too, so a subcommand may still follow; "v" is its value
    // and "t" the word to complete.
    run = runTree(*persistent, {"__complete", "--local", "v", "t"});
    EXPECT_EQ(run.out, "trim-video\tTrim a video\n:4\n");
}

TEST(CompletionProtocol, CustomCandidatesAndDirectives) {
    struct Case {
        // Directives are bits that can be combined. The notice names each one that is set, in a
        // fixed order, and a value outside the known bits is reported as unexpected.
        int directive;
        const char* notice;
    };
    const Case cases[] = {
        {kCompletionNoSpace | kCompletionNoFileComp | kCompletionKeepOrder,
         "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp, ShellCompDirectiveKeepOrder"},
        {kCompletionError, "ShellCompDirectiveError"},
        {kCompletionFilterFileExt | kCompletionFilterDirs,
         "ShellCompDirectiveFilterFileExt, ShellCompDirectiveFilterDirs"},
        {64, "ERROR: unexpected ShellCompDirective value: 64"},
    };
    // Builds a new tree with a "pick" command that gives three awkward candidates: one with blanks
    // around it, one with a second line, and one that reports what the function was given.
    const auto treeAnswering = [](int directive) {
        auto root = newToolTree();
        auto pick = std::make_unique<Command>();
        pick->use = "pick";
        pick->run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
        // The directive is captured by value because the function is called after this builder has
        // returned.
        pick->completeArgs = [directive](Command&, const std::vector<std::string>& args, const std::string& word) {
            return Completions{{"  spaced\tdesc  ", "two\tlines\nsecond", "seen:" + std::to_string(args.size()) + word},
                               directive};
        };
        root->addCommand(std::move(pick));
        return root;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        auto root = treeAnswering(c.directive);
        auto run = runTree(*root, {"__complete", "pick", "a", "w"});
        // Blanks at the ends are trimmed and only the first line of a candidate is kept. None of
        // the three begins with "w", so custom candidates are not filtered by the typed word.
        // "seen:1w" shows that the word under the cursor is passed separately: "a" is the one
        // argument.
        EXPECT_EQ(run.out, "spaced\tdesc\ntwo\tlines\nseen:1w\n:" + std::to_string(c.directive) + "\n");
        // The directive is passed on unchanged even when it is unknown, and the complaint is
        // confined to the error stream.
        EXPECT_EQ(run.err, std::string("Completion ended with directive: ") + c.notice + "\n");
    }
    auto root = treeAnswering(kCompletionNoFileComp);
    // Without descriptions a candidate is cut at its first tab, so "two\tlines" becomes "two". The
    // empty word adds nothing after "seen:0".
    EXPECT_EQ(runTree(*root, {"__completeNoDesc", "pick", ""}).out, "spaced\ntwo\nseen:0\n:4\n");
}

TEST(CompletionProtocol, DescriptionsSwitchedOffByTheEnvironment) {
    struct Case {
        // Unset and empty are kept apart here because both must be tried, although they lead to
        // the same result.
        std::optional<std::string> rootVariable;
        std::optional<std::string> genericVariable;
        bool descriptions;
    };
    // The variable named after the root is consulted first, and the general one only when that is
    // unset or empty. "maybe" is set, so the search stops there, and as it is no bool the "false"
    // in the second variable has no effect. "0" and "F" are read as false, but "no" is not a bool.
    const Case cases[] = {
        {"false", std::nullopt, false}, {"0", "true", false},
        {std::nullopt, "F", false},     {"", "false", false},      // an empty variable counts as unset
        {"true", "false", true},        {"maybe", "false", true},  // set but not a bool: descriptions stay
        {std::nullopt, "no", true},     {std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootVariable.value_or("<unset>") + " / " + c.genericVariable.value_or("<unset>"));
        std::map<std::string, std::string> variables;
        // The name comes from the root's "my-tool.v2": capitals throughout, with the hyphen and
        // the dot turned into underscores.
        if (c.rootVariable) variables["MY_TOOL_V2_COMPLETION_DESCRIPTIONS"] = *c.rootVariable;
        if (c.genericVariable) variables["COBRA_COMPLETION_DESCRIPTIONS"] = *c.genericVariable;
        auto root = newToolTree();
        // Renamed before the run, since the variable name depends on it.
        root->use = "my-tool.v2";
        // The variables are handed to this run alone, so the cases do not depend on the settings
        // of the machine.
        auto run = runTree(*root, {"__complete", "tr"}, testkit::environmentOf(variables));
        EXPECT_EQ(run.out, c.descriptions ? "trim-video\tTrim a video\n:4\n" : "trim-video\n:4\n");
    }
}

TEST(CompletionProtocol, RootHooksRunAndTheCommandStaysHidden) {
    auto root = newToolTree();
    std::vector<std::string> events;
    root->persistentPreRun = [&](Command& c, const std::vector<std::string>&) -> Status {
        events.push_back(c.name());
        return {};
    };
    // "__" is a prefix of the hidden command's own name, yet no candidate comes back.
    auto run = runTree(*root, {"__complete", "__"});
    EXPECT_EQ(run.out, ":4\n");
    // A completion request is an ordinary run as far as hooks go: the root's persistent hook fires
    // and receives the hidden command, not the one being completed.
    EXPECT_EQ(events, std::vector<std::string>{"__complete"});

    auto bare = newToolTree();
    // The word under the cursor is mandatory. A shell with nothing typed yet must send an empty
    // string, as the first protocol case does.
    run = runTree(*bare, {"__complete"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "requires at least 1 arg(s), only received 0");

    auto listing = newToolTree();
    run = runTree(*listing, {"--help"});
    // The help listing leaves the command out as well.
    EXPECT_EQ(run.out.find("__complete"), std::string::npos);
}

TEST(CompletionScripts, GeneratedForTheRootName) {
    // Each script must open with its own header and contain a line built from the root's name,
    // such as __start_tool for bash.
    struct Case {
        const char* shell;
        const char* start;
        const char* contains;
    };
    const Case cases[] = {
        {"bash", "# bash completion V2 for tool                                 -*- shell-script -*-\n",
         "complete -o default -F __start_tool tool\n"},
        {"zsh", "#compdef tool\ncompdef _tool tool\n", "\"$program\" __complete "},
        {"fish", "# fish completion for tool\n", "complete -c tool -f -a '(__tool_complete)'\n"},
        {"powershell", "# powershell completion for tool\n", "Register-ArgumentCompleter -Native -CommandName 'tool'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        auto root = newToolTree();
        auto run = runTree(*root, {"completion", c.shell});
        ASSERT_TRUE(run.status);
        // A failure prints just the first 200 characters, enough to show the wrong opening without
        // the whole script.
        EXPECT_TRUE(run.out.starts_with(c.start)) << run.out.substr(0, 200);
        EXPECT_NE(run.out.find(c.contains), std::string::npos);
        // The script picks one of the two hidden commands when it is generated. By default the
        // variant without descriptions must not be mentioned at all, and the flag below brings it
        // in.
        EXPECT_EQ(run.out.find("__completeNoDesc"), std::string::npos);
        auto noDesc = newToolTree();
        run = runTree(*noDesc, {"completion", c.shell, "--no-descriptions"});
        EXPECT_NE(run.out.find("__completeNoDesc"), std::string::npos);
    }
    auto extra = newToolTree();
    auto run = runTree(*extra, {"completion", "bash", "extra"});
    ASSERT_FALSE(run.status);
    // The shell commands take no arguments, and the refusal names the full path down to "bash".
    EXPECT_EQ(run.status.error().message(), "unknown command \"extra\" for \"tool completion bash\"");
}

}  // namespace
}  // namespace kestrova::cli
