#pragma once

// The update and version commands under a release build of 0.3.0, with a registry scripted on
// the fake HTTP client and npm/npx scripted on the fake runner.

#include <memory>
#include <string>

#include "command_fixtures.hpp"
#include "updatecheck/checker.hpp"

namespace kestrova::commands {

inline const std::string kRegistry = "http://127.0.0.1:9/npm";
inline const std::string kLatestURL = kRegistry + "/@zentrovale/kestrova-cli/latest";

class UpdateCommandTest : public SandboxHomeTest {
protected:
    UpdateCommandTest() {
        context.set("npm_config_registry", kRegistry);
        runner.install({"npm", "npx"});
    }

    std::shared_ptr<updatecheck::UpdateCheck> check(std::string version = "0.3.0") {
        return std::make_shared<updatecheck::UpdateCheck>(context.ctx(), std::move(version));
    }
    void latestIs(const std::string& version) {
        context.http.on("GET", kLatestURL).respond(200, R"({"version":")" + version + R"("})");
    }
    void writeSkillsState(const std::string& version) {
        sandbox.writeFile("home/.kestrova/skills-state.json", R"({"version":")" + version + R"("})");
    }
    Value json(const Ran& ran) {
        auto parsed = parseJson(ran.out);
        EXPECT_TRUE(parsed) << ran.out;
        return parsed ? *parsed : Value();
    }
};

}  // namespace kestrova::commands
