// The completion scripts in the real shells, against the built kestrova-cli.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testkit.hpp"

namespace kestrova::cli {
namespace {

// A candidate is written as name, tab and description, or as the bare name without one; an empty
// text means that nothing is offered.
struct ShellCase {
    std::string line;      // the command line up to the cursor
    std::string expected;  // the candidates the shell is offered, one per line
};

// Runs `script` in a sandbox where kestrova-cli is on PATH; `script` defines t() which
// prints "== <line>" and then the candidates for each line it is given.
testkit::RunResult runShell(const testkit::Sandbox& sandbox, const std::string& shell,
                            const std::vector<std::string>& shellArgs, const std::string& script,
                            const std::vector<ShellCase>& cases) {
    std::string body = script;
    // Single quotes stop the shell from expanding the line when it reads the script, so whatever
    // happens to it later is the work of the completion code. A case line must therefore not
    // contain a single quote itself.
    for (const auto& c : cases) body += "t '" + c.line + "'\n";
    sandbox.writeFile("completion-test", body);
    // The folder goes to the front of PATH so that the built program is found before any installed
    // one of the same name.
    const std::string binDir = std::filesystem::path(testkit::cliPath()).parent_path();
    auto env = sandbox.env();
    env["PATH"] = binDir + ":" + env["PATH"];
    // A fixed width keeps candidate layout independent of the terminal that runs the tests.
    env["COLUMNS"] = "200";
    std::vector<std::string> args = shellArgs;
    // The script path comes last, after the shell's own options, or the shell would hand those
    // options to the script.
    args.push_back(sandbox.path("completion-test"));
    return testkit::run(shell, args, env);
}

// Mirrors what t() prints, so a case with no candidates adds its header line alone.
std::string expectedOutput(const std::vector<ShellCase>& cases) {
    std::string out;
    for (const auto& c : cases) out += "== " + c.line + "\n" + c.expected;
    return out;
}

const std::vector<ShellCase>& builtInCases() {
    // Shared by the three shells in the form the program answers with. Tests copy the list before
    // they adapt or extend it. The "completion " row is the one with several candidates, so it
    // alone exercises the multi-row layout.
    static const std::vector<ShellCase> cases{
        {"kestrova-cli com", "completion\tGenerate the autocompletion script for the specified shell\n"},
        {"kestrova-cli completion ",
         "bash\tGenerate the autocompletion script for bash\n"
         "fish\tGenerate the autocompletion script for fish\n"
         "powershell\tGenerate the autocompletion script for powershell\n"
         "zsh\tGenerate the autocompletion script for zsh\n"},
        {"kestrova-cli --ver", "--version\tversion for kestrova-cli\n"},
        {"kestrova-cli completion bash --no", "--no-descriptions\tdisable completion descriptions\n"},
        {"kestrova-cli help comp", "completion\tGenerate the autocompletion script for the specified shell\n"},
        // The generated catalog commands: domains, capabilities and parameter flags.
        {"kestrova-cli edi", "editing\t音视频剪辑，涵盖音视频拼接、裁剪、合成等能力\n"},
        {"kestrova-cli editing trim-v", "trim-video\t按起止时间点裁剪视频，生成新片段。\n"},
        {"kestrova-cli --local editing trim-video --video",
         "--video-url\t输入视频，公网 HTTP/HTTPS URL 或本地文件路径。\n"},
    };
    return cases;
}

// Bash shows several candidates as "name  (description)" and inserts a single one bare.
std::vector<ShellCase> asBashShowsThem(std::vector<ShellCase> cases) {
    for (auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> rows;
        std::size_t width = 0;
        for (std::size_t pos = 0; pos < c.expected.size();) {
            // Each row must end in a line break and contain a tab; the scan relies on both to
            // split the row and to move on to the next.
            const std::size_t end = c.expected.find('\n', pos);
            const std::string row = c.expected.substr(pos, end - pos);
            const std::size_t tab = row.find('\t');
            rows.emplace_back(row.substr(0, tab), row.substr(tab + 1));
            // The tab's position equals the length of the name, so this ends up as the longest
            // name in the case.
            width = std::max(width, tab);
            pos = end + 1;
        }
        c.expected.clear();
        for (const auto& [name, description] : rows) {
            // With bash, fish, powershell and zsh the width is 10, so "bash" gets six spaces of
            // padding and then the two that separate it from its description. A single candidate
            // loses its description, because that text would end up on the command line.
            c.expected += rows.size() == 1 ? name + "\n"
                                           : name + std::string(width - name.size(), ' ') + "  (" + description + ")\n";
        }
    }
    return cases;
}

// A bash script that loads bash-completion, runs `setup` and defines t(), which completes its
// line as readline would and prints the candidates.
std::string bashScript(const std::string& setup) {
    // bash-completion must be loaded before the setup text, which loads the script under test. t()
    // fills in the variables that readline would set, with the cursor at the end of the line. read
    // drops a trailing blank, so an empty word is added for it: "kestrova-cli completion " becomes
    // three words and COMP_CWORD is 2, the empty one.
    return "source /usr/share/bash-completion/bash_completion\n" + setup + R"SH(
t() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    __start_kestrova-cli
    echo "== $1"
    if (( ${#COMPREPLY[@]} )); then printf '%s\n' "${COMPREPLY[@]}"; fi
}
)SH";
}

TEST(CompletionShells, Bash) {
    testkit::Sandbox sandbox;
    // "complete -p" prints how the program is registered, which gives the extra first line of the
    // expected output.
    const std::string script = bashScript("source <(kestrova-cli completion bash)\ncomplete -p kestrova-cli\n");
    // The two options keep startup files out, so settings on the machine cannot change the result.
    auto run = runShell(sandbox, "bash", {"--norc", "--noprofile"}, script, builtInCases());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "complete -o default -F __start_kestrova-cli kestrova-cli\n" +
                           expectedOutput(asBashShowsThem(builtInCases())));
}

TEST(CompletionShells, BashWithoutDescriptionsAndWithoutEvaluatingTheLine) {
    testkit::Sandbox sandbox;
    const std::string script = bashScript("source <(kestrova-cli completion bash --no-descriptions)\n");
    // This file would appear if the completion code ran the command substitution inside the typed
    // line. ${IFS} stands for the blank, so the substitution stays one word when the line is
    // split.
    const std::string marker = sandbox.path("evaluated");
    const std::vector<ShellCase> cases{
        {"kestrova-cli completion ", "bash\nfish\npowershell\nzsh\n"},
        {"kestrova-cli $(touch${IFS}" + marker + ") ", ""},
    };
    auto run = runShell(sandbox, "bash", {"--norc", "--noprofile"}, script, cases);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expectedOutput(cases));
    // An empty candidate list could look the same after an evaluation, so the missing file is the
    // real proof.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CompletionShells, Zsh) {
    testkit::Sandbox sandbox;
    // compinit in a clean ZDOTDIR; _describe is replaced by a stub that prints what it is given.
    const std::string script = R"SH(
autoload -U compinit
compinit -u -d "$HOME/.zcompdump"
source <(kestrova-cli completion zsh)
_describe() {
    local name
    for name in "$@"; do
        [[ $name == candidates ]] && print -rl -- "${(@P)name}"
    done
}
_arguments() { print -r -- "(files)"; }
t() {
    words=(${=1})
    [[ $1 == *" " ]] && words+=("")
    CURRENT=${#words}
    print -r -- "== $1"
    _kestrova-cli
}
)SH";
    std::vector<ShellCase> cases = builtInCases();
    for (auto& c : cases) {
        // zsh takes its candidates as name:description, so the tabs of the shared cases become
        // colons.
        for (std::size_t tab; (tab = c.expected.find('\t')) != std::string::npos;) c.expected[tab] = ':';
    }
    const std::string marker = sandbox.path("evaluated");
    // "completion bash" takes no arguments and offers nothing, not even files. The two lines after
    // it, one past "--" and one with an unknown command, fall back to files.
    cases.push_back({"kestrova-cli completion bash ", ""});
    cases.push_back({"kestrova-cli -- x ", "(files)\n"});
    cases.push_back({"kestrova-cli $(touch${IFS}" + marker + ") ", "(files)\n"});
    auto run = runShell(sandbox, "zsh", {"-f"}, script, cases);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expectedOutput(cases));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CompletionShells, Fish) {
    testkit::Sandbox sandbox;
    // The run moves to an empty folder so that a fallback to file names has nothing to list and
    // shows up as no candidates.
    const std::string script = R"SH(
kestrova-cli completion fish | source
mkdir -p $HOME/empty; and cd $HOME/empty
function t
    echo "== $argv[1]"
    complete -C "$argv[1]"
end
)SH";
    // fish prints name, tab and description itself, so the shared cases need no conversion.
    std::vector<ShellCase> cases = builtInCases();
    const std::string marker = sandbox.path("evaluated");
    cases.push_back({"kestrova-cli completion bash ", ""});
    // fish writes command substitution with plain parentheses, hence the different spelling of the
    // same check.
    cases.push_back({"kestrova-cli (touch " + marker + ") ", ""});
    auto run = runShell(sandbox, "fish", {"--no-config"}, script, cases);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expectedOutput(cases));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kestrova::cli
