/*
 * Checks how a client names itself to the service: which runtime it runs under, which surface
 * label it carries and which preview headers come out of both. Runtime names are resolved from an
 * explicit variable, a configured name and markers left by the host program, in an order that the
 * cases pin down. The surface label follows its own, simpler precedence. The last test joins both
 * results in the header map, so a change to either resolver shows up there too.
 */
#include "cloud/request.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "build/version.hpp"
#include "support/test_context.hpp"

namespace kestrova::cloud {
namespace {

using testkit::environmentOf;

TEST(ClientEnvironment, RuntimeDetectionTable) {
    struct Case {
        std::string configured;
        std::vector<std::string> environ;
        std::string want;
    };
    // The rows fix an order. KESTROVA_RUNTIME beats the configured name, as "cursor-agent" over
    // "codex" gives "cursor"; the configured name beats host markers, as " Windsurf Next " wins
    // over CLAUDECODE=1. A blank value counts as unset and falls through to the next source. An
    // unlisted IDENTITY_NAME is used last, trimmed but with its case kept.
    const std::vector<Case> cases = {
        {"", {}, "unknown"},
        {"", {"KESTROVA_RUNTIME=Claude Desktop"}, "claude-code"},
        {"", {"KESTROVA_RUNTIME=  My-Tool "}, "my-tool"},
        {"codex", {"KESTROVA_RUNTIME=cursor-agent"}, "cursor"},
        {"", {"KESTROVA_RUNTIME=   ", "TERM_PROGRAM=vscode"}, "vscode"},
        {" Windsurf Next ", {"CLAUDECODE=1"}, "windsurf"},
        {"Some Agent", {}, "some agent"},
        {"", {"CLAUDECODE=1", "TERM_PROGRAM=vscode"}, "claude-code"},
        {"", {"CLAUDECODE=true"}, "unknown"},
        {"", {"CLAUDECODE= 1 "}, "claude-code"},
        {"", {"CLAUDE_CODE_ENTRYPOINT=cli"}, "claude-code"},
        {"", {"CODEX_SANDBOX=seatbelt"}, "codex"},
        {"", {"CODEX_HOME=", "CODEX_X=   "}, "unknown"},
        {"", {"TERMINAL_EMULATOR=JetBrains-JediTerm"}, "jetbrains"},
        {"", {"TERM_PROGRAM=warpterminal"}, "warp"},
        {"", {"CURSOR_TRACE_ID=abc", "TERM_PROGRAM=vscode"}, "cursor"},
        {"", {"CURSOR_AGENT=1"}, "cursor"},
        {"", {"VUTO_SESSION=1"}, "vuto"},
        {"", {"WINDSURF_X=1"}, "windsurf"},
        {"", {"VSCODE_GIT_ASKPASS_MAIN=/Applications/Windsurf.app/x", "TERM_PROGRAM=vscode"}, "windsurf"},
        {"", {"__CFBundleIdentifier=com.exafunction.windsurf"}, "windsurf"},
        {"", {"TERM_PROGRAM= VSCode "}, "vscode"},
        {"", {"TERM_PROGRAM=Apple_Terminal"}, "apple_terminal"},
        {"", {"TERM_PROGRAM=Ärger"}, "ärger"},
        {"", {"KESTROVA_RUNTIME= ΣΑΣ Agent "}, "σασ agent"},
        {"", {"IDENTITY_NAME=Vesprin-Bot", "OPENCLAW_X=1"}, "vesprin"},
        {"", {"OPENCLAW_GATEWAY=1", "IDENTITY_NAME=Team-Bot"}, "openclaw"},
        {"", {"IDENTITY_NAME= Team-Bot "}, "Team-Bot"},
        {"", {"TERM_PROGRAM=Apple_Terminal", "IDENTITY_NAME=Team-Bot"}, "apple_terminal"},
        // Later entries win; entries without "=" are skipped; names are case-sensitive.
        {"", {"TERM_PROGRAM=vscode", "TERM_PROGRAM=", "GARBAGE", "claudecode=1"}, "unknown"},
    };
    for (const auto& c : cases) {
        std::string trace = "configured=" + c.configured;
        for (const auto& entry : c.environ) trace += " | " + entry;
        SCOPED_TRACE(trace);
        EXPECT_EQ(resolveRuntime(Environment(c.environ), c.configured), c.want);
    }
}

// An identity name alone is no detected client here, although resolveRuntime accepts it as a
// fallback. Normalizing matches known names inside longer ones, but "VS Code" with its space stays
// "vs code", not "vscode".
TEST(ClientEnvironment, DetectAndNormalizeAlone) {
    EXPECT_EQ(detectClientEnv(Environment()), "");
    EXPECT_EQ(detectClientEnv(environmentOf({{"IDENTITY_NAME", "vesprin"}})), "");
    EXPECT_EQ(normalizeRuntime("  "), "");
    EXPECT_EQ(normalizeRuntime("JetBrains Gateway"), "jetbrains");
    EXPECT_EQ(normalizeRuntime("VS Code"), "vs code");
}

TEST(ClientEnvironment, SurfaceLabel) {
    struct Case {
        std::optional<std::string> env;
        std::string configured;
        std::string want;
    };
    // The variable wins over the configured label unless it is blank. A bare label gets the "cli/"
    // prefix, while "cli" and "cli/agent" stay as they are. That check is case-sensitive, so "CLI"
    // becomes "cli/CLI".
    const std::vector<Case> cases = {
        {std::nullopt, "", "cli"},        {std::nullopt, "agent", "cli/agent"},
        {"   ", "agent", "cli/agent"},    {" web ", "agent", "cli/web"},
        {std::nullopt, "cli", "cli"},     {std::nullopt, " cli/agent ", "cli/agent"},
        {std::nullopt, "CLI", "cli/CLI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.configured);
        const Environment env = c.env ? environmentOf({{"KESTROVA_SURFACE", *c.env}}) : Environment();
        EXPECT_EQ(resolveSurface(env, c.configured), c.want);
    }
}

TEST(ClientEnvironment, PreviewHeadersFollowTheEnvironment) {
    const Environment env = environmentOf({{"KESTROVA_RUNTIME", "Codex CLI"}});
    const std::map<std::string, std::string> want = {
        {"Accept", "application/json"}, {"Content-Type", "application/json"}, {"X-Zaq-Task-Source", "cli"},
        {"x-surface", "cli/agent"},     {"X-Zaq-Cli-Runtime", "codex"},       {"X-Zaq-Cli-Version", build::Version},
    };
    // Comparing whole maps also fails on an extra header, not just on a wrong one.
    EXPECT_EQ(PreviewHeaders(env, "agent", "cursor"), want);
    EXPECT_EQ(PreviewHeaders(Environment(), "agent", "cursor").at("X-Zaq-Cli-Runtime"), "cursor");
}

}  // namespace
}  // namespace kestrova::cloud
