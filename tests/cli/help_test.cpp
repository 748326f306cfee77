/*
 * Runs complete command trees and compares the help text they print, character for character. Most
 * tests build a new tree with newToolTree, pass an argument list to runTree and inspect the
 * returned out, err and status. The tree holds the parsed flag values, so a test that runs several
 * command lines builds a tree for each. The flag table is also tested without a tree, by handing a
 * FlagSet's flags to flagUsages. Spacing is part of what is checked, so a change to column widths,
 * flag order or default rendering shows up here.
 */
#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "tool_tree.hpp"

namespace kestrova::cli {
namespace {

using testing::newToolTree;
using testing::runTree;

// The raw string opens right after the parenthesis and closes on its own line, so it has no
// leading newline and exactly one trailing newline. The text for "tool topic" starts 16 characters
// after the path begins, one more than the 15 characters of "tool completion", so that column
// follows the sibling paths and not only the listed topics.
constexpr const char* kRootHelp = R"(Video tool

Usage:
  tool [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  trim-video  Trim a video

Flags:
  -h, --help           help for tool
      --local string   local path
  -v, --version        version for tool

Additional help topics:
  tool topic      A help topic

Use "tool [command] --help" for more information about a command.
)";

TEST(HelpLayout, RootHelp) {
    // Only the first element spells out its vector type; the element type is deduced from it and
    // the other braces convert to it. The empty list belongs here because the root has no run
    // step, so calling it without arguments prints help and still succeeds.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {}, {"help"}, {"--local", "x", "--help"}}) {
        auto root = newToolTree();
        auto run = runTree(*root, args);
        ASSERT_TRUE(run.status);
        EXPECT_EQ(run.out, kRootHelp);
        EXPECT_EQ(run.err, "");
    }
}

TEST(HelpLayout, CommandHelpWithEveryFlagKind) {
    // The text column is set by the widest visible flag: "  -s, --start seconds" takes 21
    // characters, and three spaces bring the text to column 24. The second line of the --tags text
    // is indented to that column too. --dry-run has no text but keeps its padding, which leaves
    // trailing spaces before the newline. Defaults of false and 0 are left out, and the required
    // --n carries no mark. The word "seconds" comes from the backquoted part of the flag's text.
    const std::string expected =
        "Trim a video\n"
        "\n"
        "Usage:\n"
        "  tool trim-video <input> [flags]\n"
        "\n"
        "Flags:\n"
        "      --dry-run         "
        "\n"
        "  -h, --help            help for trim-video\n"
        "      --keep            keep it (default true)\n"
        "      --n int           count\n"
        "      --name string     the name (default \"x y\")\n"
        "  -s, --start seconds   start seconds\n"
        "      --tags strings    tags\n"
        "                        second line (default [a,b])\n"
        "\n"
        "Global Flags:\n"
        "      --local string   local path\n";
    // Help succeeds although the required --n is absent from these command lines. In the last one,
    // the word after the resolved command name is ignored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"trim-video", "--help"}, {"help", "trim-video"}, {"help", "trim-video", "extra"}}) {
        auto root = newToolTree();
        auto run = runTree(*root, args);
        ASSERT_TRUE(run.status);
        EXPECT_EQ(run.out, expected);
    }
}

TEST(HelpLayout, RunnableRootShowsBothUsageLines) {
    auto root = newToolTree();
    // Giving the root a run step adds the "tool [flags]" line ahead of "tool [command]", since the
    // root can now be called by itself. The empty braces returned by the lambda stand for success.
    root->run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    auto run = runTree(*root, {"--help"});
    EXPECT_TRUE(run.out.starts_with("Video tool\n\nUsage:\n  tool [flags]\n  tool [command]\n\nAvailable Commands:\n"))
        << run.out;
}

// A command with neither a run step nor children counts as a help topic. Calling it directly and
// asking help for it give the same output: its description and a blank line, with no usage
// section.
TEST(HelpLayout, HelpTopicPrintsOnlyItsDescription) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"topic"}, {"help", "topic"}}) {
        auto root = newToolTree();
        auto run = runTree(*root, args);
        ASSERT_TRUE(run.status);
        EXPECT_EQ(run.out, "A help topic\n\n");
    }
}

TEST(HelpLayout, PaddingCountsHiddenChildrenAndDescriptionsAreTrimmed) {
    auto root = newToolTree();
    // The leading spaces must survive while the trailing newlines, space and tab are cut, so
    // exactly one blank line separates the description from "Usage:".
    root->longDescription = "  Indented long text.\n\n \t";
    auto hidden = std::make_unique<Command>();
    hidden->use = "a-very-long-hidden-name";
    hidden->hidden = true;
    // The run step makes this a command and not a help topic, so that hidden alone keeps it out of
    // the list.
    hidden->run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    root->addCommand(std::move(hidden));
    auto empty = std::make_unique<Command>();
    empty->use = "zz";
    empty->run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    root->addCommand(std::move(empty));
    auto run = runTree(*root, {"-h"});
    EXPECT_TRUE(run.out.starts_with("  Indented long text.\n\nUsage:\n")) << run.out;
    // The hidden name has 23 characters, so descriptions start 24 characters after the name begins
    // even though that name is not printed. The heading is directly followed by completion, where
    // the hidden name would otherwise sort first. The entry without a description keeps its
    // padding.
    const std::string list =
        "Available Commands:\n"
        "  completion              Generate the autocompletion script for the specified shell\n"
        "  help                    Help about any command\n"
        "  trim-video              Trim a video\n"
        "  zz                      \n"
        "\n";
    EXPECT_NE(run.out.find(list), std::string::npos) << run.out;
}

TEST(HelpLayout, UnknownHelpTopicPrintsRootUsageOnErr) {
    // Compared with kRootHelp, the description line and the -h and -v flags are missing, so
    // --local is aligned to its own width alone.
    const std::string expected =
        "Unknown help topic [`bogus`]\n"
        "Usage:\n"
        "  tool [command]\n"
        "\n"
        "Available Commands:\n"
        "  completion  Generate the autocompletion script for the specified shell\n"
        "  help        Help about any command\n"
        "  trim-video  Trim a video\n"
        "\n"
        "Flags:\n"
        "      --local string   local path\n"
        "\n"
        "Additional help topics:\n"
        "  tool topic      A help topic\n"
        "\n"
        "Use \"tool [command] --help\" for more information about a command.\n";
    auto root = newToolTree();
    auto run = runTree(*root, {"help", "bogus"});
    // An unknown topic counts as success: the message and usage go to err, and out stays empty.
    ASSERT_TRUE(run.status);
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");

    auto several = newToolTree();
    run = runTree(*several, {"help", "a", "b`r"});
    // A word is put in backquotes unless it contains one itself, in which case it is put in double
    // quotes, as with "b`r".
    EXPECT_TRUE(run.err.starts_with("Unknown help topic [`a` \"b`r\"]\nUsage:\n")) << run.err;
}

TEST(HelpLayout, CompletionCommandHelp) {
    const std::string expected =
        "Generate the autocompletion script for tool for the specified shell.\n"
        "See each sub-command's help for details on how to use the generated script.\n"
        "\n"
        "Usage:\n"
        "  tool completion [command]\n"
        "\n"
        "Available Commands:\n"
        "  bash        Generate the autocompletion script for bash\n"
        "  fish        Generate the autocompletion script for fish\n"
        "  powershell  Generate the autocompletion script for powershell\n"
        "  zsh         Generate the autocompletion script for zsh\n"
        "\n"
        "Flags:\n"
        "  -h, --help   help for completion\n"
        "\n"
        "Global Flags:\n"
        "      --local string   local path\n"
        "\n"
        "Use \"tool completion [command] --help\" for more information about a command.\n";
    // The completion command has no action of its own, so an unknown word after it prints its help
    // and succeeds. An unknown word directly after the root is an error instead.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"completion", "--help"}, {"completion"}, {"completion", "bogus"}}) {
        auto root = newToolTree();
        auto run = runTree(*root, args);
        ASSERT_TRUE(run.status);
        EXPECT_EQ(run.out, expected);
    }
}

TEST(HelpLayout, ShellCompletionHelp) {
    auto root = newToolTree();
    auto run = runTree(*root, {"completion", "bash", "--help"});
    // The bash usage line ends without "[flags]" even though a Flags section follows; the zsh
    // check below expects the suffix.
    const std::string expected =
        "Generate the autocompletion script for the bash shell.\n"
        "\n"
        "This script depends on the 'bash-completion' package.\n"
        "If it is not installed already, you can install it via your OS's package manager.\n"
        "\n"
        "To load completions in your current shell session:\n"
        "\n"
        "\tsource <(tool completion bash)\n"
        "\n"
        "To load completions for every new session, execute once:\n"
        "\n"
        "#### Linux:\n"
        "\n"
        "\ttool completion bash > /etc/bash_completion.d/tool\n"
        "\n"
        "#### macOS:\n"
        "\n"
        "\ttool completion bash > $(brew --prefix)/etc/bash_completion.d/tool\n"
        "\n"
        "You will need to start a new shell for this setup to take effect.\n"
        "\n"
        "Usage:\n"
        "  tool completion bash\n"
        "\n"
        "Flags:\n"
        "  -h, --help              help for bash\n"
        "      --no-descriptions   disable completion descriptions\n"
        "\n"
        "Global Flags:\n"
        "      --local string   local path\n";
    EXPECT_EQ(run.out, expected);

    auto zsh = newToolTree();
    run = runTree(*zsh, {"completion", "zsh", "-h"});
    EXPECT_NE(run.out.find("\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n"), std::string::npos);
    // The script name "_tool" and the command in the example are both built from the root's name.
    EXPECT_NE(run.out.find("\ttool completion zsh > \"${fpath[1]}/_tool\"\n"), std::string::npos);
    EXPECT_NE(run.out.find("Usage:\n  tool completion zsh [flags]\n"), std::string::npos) << run.out;

    auto fish = newToolTree();
    run = runTree(*fish, {"completion", "fish", "-h"});
    EXPECT_NE(run.out.find("\ttool completion fish > ~/.config/fish/completions/tool.fish\n"), std::string::npos);

    auto powershell = newToolTree();
    run = runTree(*powershell, {"completion", "powershell", "-h"});
    EXPECT_TRUE(
        run.out.starts_with("Generate the autocompletion script for powershell.\n\n"
                            "To load completions in your current shell session:\n\n"
                            "\ttool completion powershell | Out-String | Invoke-Expression\n\n"
                            "To load completions for every new session, add the output of the above "
                            "command\nto your powershell profile.\n\nUsage:\n"))
        << run.out;
}

TEST(FlagUsages, DefaultsValueNamesAndAlignment) {
    FlagSet flags;
    // Flags are listed by name, whatever order they were added in: quoted-list is added last but
    // printed after q.
    flags.addFloat64("big", 1e6, "big");
    flags.addBool("keep", true, "keep");
    flags.addInt64("level", 1, "level");
    flags.addString("q", "tab\there", "quoted");
    flags.addString("short", "", "");
    flags.addStringList("tags", {}, "tags");
    flags.addFloat64("zero", 0, "zero");
    // addBool returns a reference to the stored flag, so setting hidden here is enough to drop its
    // line from the table.
    flags.addBool("secret", true, "hidden").hidden = true;
    flags.addStringList("quoted-list", {"a,b", " c"}, "a `list` of things", 'l');
    // The widest entry, "  -l, --quoted-list list", has 24 characters, so the texts start at
    // column 27. Zero, the empty string and the empty list show no default, while 1e6 is printed
    // as 1e+06. String defaults are quoted with escapes. List defaults are written as a CSV record
    // in brackets, which is why "a,b" and " c" each get quotes.
    const std::string expected =
        "      --big float          big (default 1e+06)\n"
        "      --keep               keep (default true)\n"
        "      --level int          level (default 1)\n"
        "      --q string           quoted (default \"tab\\there\")\n"
        "  -l, --quoted-list list   a list of things (default [\"a,b\",\" c\"])\n"
        "      --short string       \n"
        "      --tags strings       tags\n"
        "      --zero float         zero\n";
    // flagUsages takes plain pointers that own nothing, so flags has to outlive this vector.
    std::vector<const Flag*> all;
    for (const auto& flag : flags.all()) all.push_back(flag.get());
    EXPECT_EQ(flagUsages(all), expected);
}

TEST(VersionOutput, NameAndVersion) {
    auto root = newToolTree();
    auto run = runTree(*root, {"-v"});
    ASSERT_TRUE(run.status);
    EXPECT_EQ(run.out, "tool version 1.0.0\n");
    // Help is checked before the version.
    auto both = newToolTree();
    run = runTree(*both, {"-v", "-h"});
    EXPECT_EQ(run.out, kRootHelp);
}

}  // namespace
}  // namespace kestrova::cli
