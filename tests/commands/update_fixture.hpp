#pragma once

// The update and version commands under a release build of 0.3.0, with a registry scripted on
// the fake HTTP client and npm/npx scripted on the fake runner.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "updatecheck/checker.hpp"

namespace kestrova::commands {

inline const std::string kRegistry = "http://127.0.0.1:9/npm";
inline const std::string kLatestURL = kRegistry + "/@zentrovale/kestrova-cli/latest";

// npm's global prefix in the sandbox as a scripted npm leaves it. `npm prefix -g` names it; the
// staging install and the real one of the release lay out its main package (a launcher script and
// package.json) with a platform binary; each binary's `--version`, and the command's, print the
// release. Scripts set later (a failing install, another answer) replace these.
class FakeGlobalPrefix {
public:
    FakeGlobalPrefix(const testkit::Sandbox& sandbox, testkit::FakeRunner& runner, std::string version)
        : prefix_(sandbox.path("npm-prefix")), version_(std::move(version)), runner_(runner) {
        runner.on({"npm", "prefix", "-g"}, testkit::FakeRunner::exited(0, "npm warn a warning\n" + prefix_ + "\n"));
        runner.on(stagingInstall(), testkit::FakeRunner::exited(0, "npm: fetched\n"));
        runner.on(realInstall(), testkit::FakeRunner::exited(0, "npm: installed\n"));
        for (const std::string& binary : {platformBinary(stage()), platformBinary(prefix_), placing(), command()}) {
            answerVersion(binary, version_);
        }
        runner.whileRunning([this](const ProcessSpec& spec) {
            std::vector<std::string> argv{spec.program};
            argv.insert(argv.end(), spec.args.begin(), spec.args.end());
            if (argv == stagingInstall()) layOut(stage(), version_);
            if (argv == realInstall() && realInstallWorks_) layOut(prefix_, version_);
        });
    }

    // npm fails to install the release (and, as it does then, leaves the prefix as it was).
    void failRealInstall(ProcessOutcome outcome) {
        realInstallWorks_ = false;
        runner_.on(realInstall(), std::move(outcome));
    }

    const std::string& prefix() const { return prefix_; }
    std::string stage() const { return prefix_ + "/lib/node_modules/.kestrova-cli-stage"; }
    std::string package(const std::string& prefix) const {
        return prefix + "/lib/node_modules/@zentrovale/kestrova-cli";
    }
    std::string launcher() const { return package(prefix_) + "/bin/kestrova-cli"; }
    std::string placing() const { return package(prefix_) + "/bin/.kestrova-cli-placing"; }
    std::string command() const { return prefix_ + "/bin/kestrova-cli"; }
    std::string platformBinary(const std::string& prefix) const {
        return package(prefix) + "/node_modules/@zentrovale/kestrova-cli-linux-x64/bin/kestrova-cli";
    }
    std::vector<std::string> stagingInstall() const {
        return {"npm", "install", "-g", "--prefix", stage(), "@zentrovale/kestrova-cli@" + version_};
    }
    std::vector<std::string> realInstall() const {
        return {"npm", "install", "-g", "--offline", "@zentrovale/kestrova-cli@" + version_};
    }
    static std::vector<std::string> versionRun(const std::string& binary) { return {binary, "--version"}; }
    void answerVersion(const std::string& binary, const std::string& version) {
        runner_.on(versionRun(binary), testkit::FakeRunner::exited(0, "kestrova-cli version " + version + "\n"));
    }

    // What npm leaves in `prefix` once it has installed `version`.
    void layOut(const std::string& prefix, const std::string& version) const {
        namespace fs = std::filesystem;
        write(package(prefix) + "/package.json",
              R"({"name":"@zentrovale/kestrova-cli","version":")" + version + R"("})");
        write(package(prefix) + "/bin/kestrova-cli", "#!/bin/sh\n# the launcher\n");
        write(platformBinary(prefix), "the binary of " + version + "\n");
        fs::create_directories(prefix + "/bin");
        fs::remove(prefix + "/bin/kestrova-cli");
        fs::create_symlink("../lib/node_modules/@zentrovale/kestrova-cli/bin/kestrova-cli",
                           prefix + "/bin/kestrova-cli");
    }

private:
    static void write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << content;
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }

    std::string prefix_;
    std::string version_;
    testkit::FakeRunner& runner_;
    bool realInstallWorks_ = true;
};

class UpdateCommandTest : public SandboxHomeTest {
protected:
    UpdateCommandTest() {
        context_.set("npm_config_registry", kRegistry);
        runner_.install({"npm", "npx"});
    }

    std::shared_ptr<updatecheck::UpdateCheck> check(std::string version = "0.3.0") {
        return std::make_shared<updatecheck::UpdateCheck>(context_.ctx(), std::move(version));
    }
    void latestIs(const std::string& version) {
        context_.http.on("GET", kLatestURL).respond(200, R"({"version":")" + version + R"("})");
    }
    void writeSkillsState(const std::string& version) {
        sandbox_.writeFile("home/.kestrova/skills-state.json", R"({"version":")" + version + R"("})");
    }
    Value json(const Ran& ran) {
        auto parsed = parseJson(ran.out);
        EXPECT_TRUE(parsed) << ran.out;
        return parsed ? *parsed : Value();
    }
};

}  // namespace kestrova::commands
