#include "commands/update.hpp"

#include <chrono>
#include <functional>

#include "commands/global_install.hpp"
#include "config/config.hpp"
#include "output/document.hpp"
#include "skillstate/policy.hpp"
#include "skillstate/state.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/stream.hpp"
#include "updatecheck/registry.hpp"

namespace kestrova::commands {

namespace {

using updatecheck::kPackageName;
using updatecheck::kUpdateCommand;

constexpr std::chrono::seconds kUpdateCheckLimit{3};
constexpr std::chrono::milliseconds kSkillsLockRetry{200};
// The base of the release-page address in the `update --check` text.
constexpr std::string_view kNpmWebsite = "https://www.npmjs.com";
constexpr std::string_view kSkillsUpdatedLines = "Updating skills ...\n✓ Skills updated\n";

// The fields are reached through member pointers in updateOptions, so a new flag needs a field
// here, a pair there and a registration in newUpdateCmd.
struct UpdateOptions {
    bool onlyCheck = false;
    bool force = false;
    bool json = false;
};

// The package of exactly that release; the bare name when the version is blank.
std::string packageSpecForVersion(std::string_view version) {
    const std::string normalized = skillstate::normalizeVersion(version);
    // A normalized version 1.4.0 gives the package name followed by @1.4.0. An empty one must not
    // leave a bare @ at the end, so the name stands alone and npm chooses the release.
    return normalized.empty() ? std::string(kPackageName) : textf("%s@%s", kPackageName, normalized);
}

// One skills install at a time per user, whichever npm prefix its tool is in; another one is
// waited for within the budget.
Status withSkillsLock(Context& ctx, const TimeBudget& budget, const std::function<Status()>& install) {
    auto home = config::ResolveHomeDir(ctx.env);
    if (!home) return install();
    KESTROVA_TRY(makeDirs(config::ConfigDir(*home), 0755));
    const std::string path = config::ConfigDir(*home) + "/skills-install.lock";
    KESTROVA_TRY_ASSIGN(lock, FileLock::acquire(path, ctx.clock, budget.left(), kSkillsLockRetry, 0600, ctx.stop));
    if (!lock) return fail(textf("another skills install of this user is still running (lock %s)", path));
    return install();
}

// The skills of the running release, from its package on the registry.
Status runSkillsInstallFromPackageVersion(Context& ctx, std::string_view version, const TimeBudget& budget) {
    return withSkillsLock(ctx, budget, [&] {
        return runInstallStep(
            ctx, {"npx", {"-y", packageSpecForVersion(version), "install", "--skills-only", "-y"}, ctx.env.entries()},
            budget);
    });
}

// The skills of a release just installed, by its own installer: what npx would run as well, since
// it prefers the global install, but without asking the registry again.
Status runSkillsInstallOfCommand(Context& ctx, const std::string& command, const TimeBudget& budget) {
    return withSkillsLock(ctx, budget, [&] {
        return runInstallStep(ctx, {command, {"install", "--skills-only", "-y"}, ctx.env.entries()}, budget);
    });
}

Status writeUpdateCheckText(std::ostream& out, const updatecheck::CheckResult& result) {
    if (!result.HasUpdate) return writeText(out, textf("kestrova-cli %s is already up to date\n", result.Current));
    return writeText(out, textf("Update available: %s → %s\n  Release:   %s/package/%s/v/%s\n\n"
                                "Run `kestrova-cli update` to install.\n",
                                result.Current, result.Latest, kNpmWebsite, kPackageName, result.Latest));
}

// The text for a new release already contains the skills lines, so skillsInstalled is meant for
// the up-to-date case. There, true adds a blank line and the skills lines after the "already up to
// date" message.
Status writeUpdateText(std::ostream& out, const updatecheck::CheckResult& result, bool skillsInstalled) {
    std::string text = result.HasUpdate ? textf("\n✓ Successfully updated kestrova-cli from %s to %s\n\n%s",
                                                result.Current, result.Latest, kSkillsUpdatedLines)
                                        : textf("kestrova-cli %s is already up to date\n", result.Current);
    if (skillsInstalled) text += "\n" + std::string(kSkillsUpdatedLines);
    return writeText(out, text);
}

// Shared by both install paths, so a skills failure has the same two keys in either document.
void recordSkillsFailure(Value& payload, const Error& failure) {
    payload["skills_action"] = "failed";
    payload["skills_error"] = failure.message();
}

// The tool is updated; skills that did not follow are a warning, not a failure.
Status installNewSkills(Context& ctx, const updatecheck::CheckResult& result, const UpdateOptions& options,
                        const std::string& command, const TimeBudget& budget, Value& payload) {
    std::ostream& out = *ctx.streams.out;
    if (auto skills = runSkillsInstallOfCommand(ctx, command, budget); !skills) {
        recordSkillsFailure(payload, skills.error());
        if (options.json) return writeUpdatePayload(out, payload);
        static_cast<void>(writeText(*ctx.streams.err, textf("Warning: skills update failed: %s\n"
                                                            "Run: kestrova-cli update --force\n",
                                                            skills.error().message())));
        return {};
    }
    payload["skills_action"] = "installed";
    return options.json ? writeUpdatePayload(out, payload) : writeUpdateText(out, result, false);
}

// A newer release: the tool first, then the skills of that release. An install that began and
// failed (download, npm, verification) fails the command.
Status installNewRelease(Context& ctx, const updatecheck::CheckResult& result, const UpdateOptions& options,
                         Value& payload) {
    std::ostream& out = *ctx.streams.out;
    payload["action"] = "install";
    if (!options.json) {
        static_cast<void>(
            writeText(out, textf("Updating kestrova-cli %s → %s via npm ...\n", result.Current, result.Latest)));
    }
    const TimeBudget budget(ctx.clock, kInstallTimeLimit);
    bool toolInstalled = false;
    auto updated = installRelease(ctx, skillstate::normalizeVersion(result.Latest), budget,
                                  [&](const std::string& command) -> Status {
                                      toolInstalled = true;
                                      payload["install_status"] = "ok";
                                      return installNewSkills(ctx, result, options, command, budget, payload);
                                  });
    if (toolInstalled) return updated;
    payload["install_status"] = "failed";
    payload["error"] = updated.error().message();
    if (options.json) static_cast<void>(writeUpdatePayload(out, payload));
    return updated;
}

// Up to date: the skills of the running release, when forced or out of step.
Status syncCurrentSkills(Context& ctx, const updatecheck::UpdateCheck& check, const updatecheck::CheckResult& result,
                         const UpdateOptions& options, Value& payload) {
    std::ostream& out = *ctx.streams.out;
    payload["action"] = "noop";
    const bool install = skillstate::shouldInstallSkillsForVersion(ctx.env, result.Current, options.force);
    if (install) {
        const TimeBudget budget(ctx.clock, kInstallTimeLimit);
        if (auto skills = runSkillsInstallFromPackageVersion(ctx, check.builtVersion(), budget); !skills) {
            recordSkillsFailure(payload, skills.error());
            if (options.json) static_cast<void>(writeUpdatePayload(out, payload));
            return skills;
        }
        payload["skills_action"] = "installed";
    }
    return options.json ? writeUpdatePayload(out, payload) : writeUpdateText(out, result, install);
}

Status runUpdate(Context& ctx, updatecheck::UpdateCheck& check, const UpdateOptions& options) {
    std::ostream& out = *ctx.streams.out;
    // The check can fail in two ways: no result at all, handled first, or a result whose Err is
    // set, which still supplies the version fields of the payload.
    const auto result = check.CheckNow(kUpdateCheckLimit, true);
    // A check that is off or failed is always answered in JSON, and is no failure of the command.
    if (!result) {
        return writeUpdatePayload(out, Value{{"current", check.builtVersion()},
                                             {"action", "skipped"},
                                             {"reason", "update check disabled or unavailable in this environment"}});
    }
    Value payload{{"current", result->Current}, {"latest", result->Latest}, {"has_update", result->HasUpdate}};
    if (result->Err) {
        payload["error"] = result->Err->message();
        payload["action"] = "skipped";
        return writeUpdatePayload(out, payload);
    }
    payload["upgrade_command"] = kUpdateCommand;
    // Tested before both install paths, so --check installs nothing, even together with --force.
    if (options.onlyCheck) {
        payload["action"] = "check";
        // The skills status goes into the payload only. The text answer is written from the check
        // result and does not show it.
        skillstate::applySkillsStatus(ctx.env, payload,
                                      skillstate::skillsTargetFor(result->Current, result->Latest, result->HasUpdate,
                                                                  kUpdateCommand));
        return options.json ? writeUpdatePayload(out, payload) : writeUpdateCheckText(out, *result);
    }
    if (result->HasUpdate) return installNewRelease(ctx, *result, options, payload);
    return syncCurrentSkills(ctx, check, *result, options, payload);
}

Result<UpdateOptions> updateOptions(const cli::Command& cmd) {
    UpdateOptions options;
    // Pairs each flag name with the field it fills, and a flag that cannot be read ends the
    // function with its error. The names must match those registered in newUpdateCmd.
    for (auto [name, field] : {std::pair{"check", &UpdateOptions::onlyCheck}, std::pair{"force", &UpdateOptions::force},
                               std::pair{"json", &UpdateOptions::json}}) {
        KESTROVA_TRY_ASSIGN(value, cmd.boolFlag(name));
        options.*field = value;
    }
    return options;
}

}  // namespace

Status writeUpdatePayload(std::ostream& out, const Value& payload) {
    // The writer is not given ctx.notices, so the hook that adds the update notice is not attached
    // to these documents.
    return output::DocumentWriter(out, {}).write(payload);
}

std::unique_ptr<cli::Command> newUpdateCmd(Context& ctx, const std::shared_ptr<updatecheck::UpdateCheck>& check) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "update";
    cmd->shortDescription = "Update kestrova-cli";
    cmd->longDescription = "Update @zentrovale/kestrova-cli from npm.";
    cmd->args = cli::noArgs();
    cmd->flags().addBool("check", false, "Only check for updates; do not install");
    cmd->flags().addBool("force", false,
                         "Force reinstall skills from the current npm package even when CLI is already up to date");
    cmd->flags().addBool("json", false, "Output structured JSON");
    // The context is captured by reference and must outlive the command; the check is kept alive
    // by the copied pointer. Options are read inside the lambda because the flags have their
    // values only once the arguments are parsed.
    cmd->run = [&ctx, check](cli::Command& self, const std::vector<std::string>&) -> Status {
        KESTROVA_TRY_ASSIGN(options, updateOptions(self));
        return runUpdate(ctx, *check, options);
    };
    return cmd;
}

std::unique_ptr<cli::Command> newUpdateRefreshCmd(const std::shared_ptr<updatecheck::UpdateCheck>& check) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = std::string(updatecheck::kRefreshCommand);
    cmd->hidden = true;
    cmd->args = cli::noArgs();
    // Empty hooks take the place of the root's, so a refresh neither starts another check nor
    // prints the update reminder.
    const auto nothing = [](cli::Command&, const std::vector<std::string>&) -> Status { return {}; };
    cmd->persistentPreRun = nothing;
    cmd->persistentPostRun = nothing;
    // Its output goes nowhere and nobody waits for it: the refresh always ends well.
    cmd->run = [check](cli::Command&, const std::vector<std::string>&) -> Status {
        check->RunRefresh();
        return {};
    };
    return cmd;
}

}  // namespace kestrova::commands
