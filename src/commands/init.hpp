#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "cli/command.hpp"
#include "config/config.hpp"
#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::commands {

// `init`: chooses the default mode, probes the local tools, creates the output folder and
// stores the API key.
std::unique_ptr<cli::Command> newInitCmd(Context& ctx);

// Saves `record` with the API key put where `store` says (config, shell or export) and
// prints what the user has to know about it. Both init flows check `store` before they get here.
Status applyCredentialStore(Context& ctx, const std::string& home, const std::string& store, const std::string& apiKey,
                            const std::string& endpoint, config::Config& record);

// The closing summary of a successful `init`.
Status printInitSummary(std::ostream& out, const std::string& home, const std::string& endpoint,
                        const std::string& outputDir, const config::Config& record);

}  // namespace kestrova::commands
