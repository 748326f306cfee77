/*
 * Builds the version command, which answers in one of two forms. Without --check, runVersion
 * writes two lines of plain text and returns before any check is made; with it, a forced check
 * runs first and the answer is a JSON document in the layout shared with `update`. The flag is
 * read each time the command runs, not when it is built.
 */
#include "commands/version.hpp"

#include "build/version.hpp"
#include "commands/update.hpp"
#include "support/format.hpp"
#include "support/stream.hpp"

namespace kestrova::commands {

namespace {

constexpr std::chrono::seconds kVersionCheckLimit{2};

Status runVersion(Context& ctx, updatecheck::UpdateCheck& check, bool withCheck) {
    std::ostream& out = *ctx.streams.out;
    if (!withCheck)
        return writeText(out, textf("kestrova-cli %s\nbuild date: %s\n", check.builtVersion(), build::Date));
    // A skipped or failed check is part of the answer, not a failure of the command.
    const auto result = check.CheckNow(kVersionCheckLimit, true);
    Value payload{{"current", check.builtVersion()}, {"date", build::Date}};
    // Without a result the document holds only current and date.
    if (result) {
        payload["latest"] = result->Latest;
        payload["has_update"] = result->HasUpdate;
        if (result->Err) payload["error"] = result->Err->message();
        if (result->HasUpdate) payload["upgrade_command"] = updatecheck::kUpdateCommand;
    }
    return writeUpdatePayload(out, payload);
}

}  // namespace

std::unique_ptr<cli::Command> newVersionCmd(Context& ctx, const std::shared_ptr<updatecheck::UpdateCheck>& check) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "version";
    cmd->shortDescription = "Print CLI version information";
    cmd->args = cli::noArgs();
    cmd->flags().addBool("check", false, "Check the npm registry for a newer release and report status");
    // The context is captured by reference and must outlive the command; the copied shared pointer
    // keeps the checker alive.
    cmd->run = [&ctx, check](cli::Command& self, const std::vector<std::string>&) -> Status {
        KESTROVA_TRY_ASSIGN(withCheck, self.boolFlag("check"));
        return runVersion(ctx, *check, withCheck);
    };
    return cmd;
}

}  // namespace kestrova::commands
