#include "commands/install.hpp"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "build/version.hpp"
#include "commands/global_install.hpp"
#include "output/document.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/platform/platform.hpp"
#include "support/process.hpp"
#include "support/syserror.hpp"
#include "updatecheck/registry.hpp"

namespace kestrova::commands {

namespace {

namespace fs = std::filesystem;

// The installer script inside the main package.
constexpr std::string_view kInstallerScript = "lib/install.js";
constexpr std::size_t kManifestLimit = 1 << 20;

bool isMainPackage(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / kInstallerScript, ec)) return false;
    auto manifest = readRegularFile((folder / "package.json").string(), kManifestLimit);
    if (!manifest) return false;
    auto document = parseJson(*manifest);
    if (!document || !document->is_object()) return false;
    const auto name = stringMember(*document, "name");
    return name && *name == updatecheck::kPackageName;
}

// The main package that holds the binary at `executable` (its real path): the binary took the
// launcher's place in the main package's bin/, or it is run from its platform package, which
// npm puts inside the main package (global installs) or beside it (hoisted installs).
std::optional<fs::path> mainPackageOf(const fs::path& executable) {
    const fs::path holder = executable.parent_path().parent_path();
    const std::array<fs::path, 3> candidates{holder, holder.parent_path() / "kestrova-cli",
                                             holder.parent_path().parent_path().parent_path()};
    for (const fs::path& candidate : candidates) {
        if (isMainPackage(candidate)) return candidate;
    }
    return std::nullopt;
}

// The C array execve takes, pointing into `strings`.
std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

Status runInstaller(Context& ctx, const std::vector<std::string>& args) {
    // Its real path: where npm put the file, whatever link the command was started through.
    KESTROVA_TRY_ASSIGN(executable, platform::executablePath());
    const auto package = mainPackageOf(executable);
    if (!package) {
        return fail(
            textf("kestrova-cli install: this kestrova-cli (%s) was not installed from npm; install the "
                  "released tool with: npx %s install -y",
                  executable, updatecheck::kPackageName));
    }
    const auto node = findInPath("node", ctx.env.get("PATH"));
    if (!node) return fail("kestrova-cli install: node was not found on PATH; the installer needs Node.js");

    std::vector<std::string> argv{"node", (*package / kInstallerScript).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = ctx.env.entries();
    // The installer asks on the terminal and is interrupted from it, so it becomes this process
    // rather than a child of it: the terminal, the signals and the exit status are its own.
    ctx.streams.out->flush();
    ctx.streams.err->flush();
    ::execve(node->c_str(), nullTerminated(argv).data(), nullTerminated(env).data());
    return fail(systemError("exec", *node, errno));
}

Status installTool(Context& ctx) {
    const std::string version = build::Version;
    if (version == "dev") return fail("kestrova-cli __install-tool: a development build is no release to install");
    return installRelease(ctx, version, TimeBudget(ctx.clock, kInstallTimeLimit), [&ctx](const std::string& command) {
        return output::DocumentWriter(*ctx.streams.out, {}).write(Value{{"command", command}});
    });
}

// The installers' commands need no release check around them: they are what updates.
void withoutUpdateCheck(cli::Command& cmd) {
    const auto nothing = [](cli::Command&, const std::vector<std::string>&) -> Status { return {}; };
    cmd.persistentPreRun = nothing;
    cmd.persistentPostRun = nothing;
}

}  // namespace

std::unique_ptr<cli::Command> newInstallCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "install";
    cmd->hidden = true;
    // -y, --skills-only and --help are the installer's to read.
    cmd->disableFlagParsing = true;
    withoutUpdateCheck(*cmd);
    cmd->run = [&ctx](cli::Command&, const std::vector<std::string>& args) { return runInstaller(ctx, args); };
    return cmd;
}

std::unique_ptr<cli::Command> newInstallToolCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "__install-tool";
    cmd->hidden = true;
    cmd->args = cli::noArgs();
    withoutUpdateCheck(*cmd);
    cmd->run = [&ctx](cli::Command&, const std::vector<std::string>&) { return installTool(ctx); };
    return cmd;
}

}  // namespace kestrova::commands
