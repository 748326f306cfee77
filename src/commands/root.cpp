#include "commands/root.hpp"

#include <vector>

#include "build/version.hpp"
#include "catalog/catalog.hpp"
#include "commands/capability.hpp"
#include "commands/config_cmd.hpp"
#include "commands/doctor.hpp"
#include "commands/init.hpp"
#include "commands/install.hpp"
#include "commands/mcp.hpp"
#include "commands/suggestions.hpp"
#include "commands/update.hpp"
#include "commands/version.hpp"
#include "support/format.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

using catalog::CapabilityMeta;
using catalog::domainList;
using catalog::capabilitiesInDomain;
using catalog::capabilityInvocation;

namespace {

const char* const kRootLongDescription =
    "Kestrova CLI provides system commands, domain navigation, and generated capability commands.\n"
    "\n"
    "One-click install (CLI + AI agent Skills):\n"
    "  npx @zentrovale/kestrova-cli install -y\n"
    "\n"
    "Update:\n"
    "  kestrova-cli update          # update CLI and AI Agent Skills via npm\n"
    "  kestrova-cli update --check  # only report status\n"
    "  kestrova-cli version --check # show current vs latest\n"
    "\n"
    "AI Agent Skills:\n"
    "  kestrova-cli pairs with AI agent skills (Claude Code, etc.) that\n"
    "  teach the agent Kestrova CLI patterns, best practices, and workflows.\n"
    "\n"
    "  Reinstall all skills:\n"
    "    npx @zentrovale/kestrova-cli install --skills-only -y";

// When both index flags are given, --domains wins. A flag that cannot be read counts as false, so
// the fallback is the help text. The renderers end without a line break, hence the one added here.
Status runRoot(cli::Command& root, const std::vector<std::string>&) {
    std::ostream& out = *root.io().out;
    if (root.flags().getBool("domains").value_or(false)) return writeText(out, renderDomainsIndex() + "\n");
    if (root.flags().getBool("help-full").value_or(false)) return writeText(out, renderHelpFullIndex() + "\n");
    root.printHelp();
    return {};
}

// The update check of the invocation, shared by the root's hooks, the commands that check on
// demand and the notice hook of every document writer made from `ctx`.
std::shared_ptr<updatecheck::UpdateCheck> installUpdateCheck(Context& ctx, cli::Command& root) {
    auto check = std::make_shared<updatecheck::UpdateCheck>(ctx, build::Version);
    // The lambda holds its own share of the check, so the hook stays valid after Execute has
    // destroyed the command tree.
    ctx.notices = [check](Value& document) { check->InjectNotice(document); };
    root.persistentPreRun = [check](cli::Command&, const std::vector<std::string>&) -> Status {
        // Both hooks return success without looking at the check, so its outcome does not become
        // the outcome of the user's command.
        check->StartAsync();
        return {};
    };
    root.persistentPostRun = [check](cli::Command& command, const std::vector<std::string>&) -> Status {
        check->PrintStderrNag(command.io());
        return {};
    };
    return check;
}

}  // namespace

std::string renderDomainsIndex() {
    std::vector<std::string> lines{"Available domains:"};
    for (const auto& domain : domainList()) lines.push_back(textf("- %s   %s", domain.Name, domain.Description));
    return join(lines, "\n");
}

std::string renderHelpFullIndex() {
    std::vector<std::string> lines{"Kestrova CLI Full Help", ""};
    for (const auto& domain : domainList()) {
        lines.push_back(textf("[%s]", domain.Name));
        lines.emplace_back(domain.Description);
        const auto& capabilities = capabilitiesInDomain(domain.Name);
        for (const CapabilityMeta* meta : capabilities) {
            lines.push_back(textf("- %s    %s", meta->Name, meta->Description));
            lines.push_back(textf("  查看详情: %s --help", capabilityInvocation(*meta)));
        }
        if (capabilities.empty()) lines.emplace_back("- <no generated capabilities>");
        lines.emplace_back("");
    }
    return trimTrailingLineBreaks(join(lines, "\n"));
}

std::unique_ptr<cli::Command> newRootCmd(Context& ctx) {
    auto root = std::make_unique<cli::Command>();
    root->use = "kestrova-cli";
    root->shortDescription = "Kestrova command line interface";
    root->longDescription = kRootLongDescription;
    root->version = build::Version;
    root->run = runRoot;
    root->usageHint = misplacedCapabilityHint;
    root->flags().addBool("domains", false, "List all domains");
    root->flags().addBool("help-full", false, "Show the full capability index");
    root->persistentFlags().addBool("local", false, "仅对当前命令生效：强制按 local-first 策略执行，不修改全局配置");
    root->persistentFlags().addBool("cloud", false, "仅对当前命令生效：强制按 cloud-first 策略执行，不修改全局配置");

    const auto check = installUpdateCheck(ctx, *root);
    // The subcommands are built when a word is looked up or the commands are listed: --version
    // and the root's own flags need none of them.
    root->addChildren = [&ctx, check](cli::Command& self) {
        // The system commands come first, then the domains.
        self.addCommand(newInitCmd(ctx));
        self.addCommand(newDoctorCmd(ctx));
        self.addCommand(newConfigCmd(ctx));
        self.addCommand(newVersionCmd(ctx, check));
        self.addCommand(newUpdateCmd(ctx, check));
        self.addCommand(newUpdateRefreshCmd(check));
        self.addCommand(newInstallCmd(ctx));
        self.addCommand(newInstallToolCmd(ctx));
        self.addCommand(newMcpCmd(ctx));
        for (auto& domain : newGeneratedDomainCommands(ctx)) self.addCommand(std::move(domain));
    };
    return root;
}

Status Execute(Context& ctx, const std::vector<std::string>& args) {
    auto root = newRootCmd(ctx);
    return root->execute(args, ctx.streams, ctx.env);
}

}  // namespace kestrova::commands
