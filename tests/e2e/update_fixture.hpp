#pragma once

// The release build (0.3.0, built 2026-12-20) run as a user runs it: its own HOME, a PATH that
// holds only stand-ins for npm and npx, and an npm registry on 127.0.0.1.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/loopback_server.hpp"
#include "support/testkit.hpp"

namespace kestrova {

inline const std::string kLatestPath = "/@zentrovale/kestrova-cli/latest";

// A stand-in for npm or npx called `name`: logs its arguments, the registry variables, the refresh marker and
// whether it could read standard input to `<log>`, answers `config get registry` with
// `registry` among warnings, and otherwise writes to both streams and exits with `status`. As npm
// it also answers `prefix -g` with `prefix`, and an `install -g` that exits 0 lays out the release
// it names in that prefix (or the one after --prefix): the main package with a launcher script and
// a platform binary, a script that prints the release and logs the rest of its calls to `<log>`.
// Shell built-ins and /bin programs only, so that it runs with a PATH that holds nothing else.
inline std::string fakeNpmScript(const std::string& name, const std::string& log, const std::string& registry,
                                 int status, const std::string& prefix = "") {
    return "#!/bin/sh\n"
           "log='" +
           log +
           "'\n"
           "registry='" +
           registry +
           "'\n"
           "prefix='" +
           prefix +
           "'\n"
           "name='" +
           name +
           "'\n"
           "status=" +
           std::to_string(status) + "\n" +
           R"SH({
  printf 'args: %s\n' "$*"
  printf 'registry: %s | %s\n' "$npm_config_registry" "$NPM_CONFIG_REGISTRY"
  printf 'refresh: %s\n' "$KESTROVA_INTERNAL_REFRESH"
  if read -r line; then printf 'stdin: %s\n' "$line"; else printf 'stdin: none\n'; fi
} >> "$log"
if [ "$*" = 'config get registry' ]; then
  echo 'npm warn config: a warning' >&2
  echo "$registry/"
  exit 0
fi
if [ "$name" = npm ] && [ "$*" = 'prefix -g' ]; then
  echo "$prefix"
  exit 0
fi
echo "$name says hello"
echo "$name warns" >&2
if [ "$name" = npm ] && [ "$1 $2" = 'install -g' ] && [ "$status" = 0 ]; then
  target=$prefix
  if [ "$3" = --prefix ]; then target=$4; fi
  eval "spec=\${$#}"
  version=${spec##*@}
  package=$target/lib/node_modules/@zentrovale/kestrova-cli
  binary=$package/node_modules/@zentrovale/kestrova-cli-linux-x64/bin/kestrova-cli
  /bin/mkdir -p "$package/bin" "${binary%/*}" "$target/bin"
  printf '{"name":"@zentrovale/kestrova-cli","version":"%s"}' "$version" > "$package/package.json"
  printf '#!/bin/sh\necho launcher\n' > "$package/bin/kestrova-cli"
  printf '#!/bin/sh\nif [ "$1" = --version ]; then echo "kestrova-cli version %s"; exit 0; fi\nprintf "binary: %%s\\n" "$*" >> %s\n' "$version" "$log" > "$binary"
  /bin/chmod 755 "$package/bin/kestrova-cli" "$binary"
  /bin/ln -sf ../lib/node_modules/@zentrovale/kestrova-cli/bin/kestrova-cli "$target/bin/kestrova-cli"
fi
exit "$status"
)SH";
}

class ReleaseBuildTest : public ::testing::Test {
protected:
    ReleaseBuildTest() {
        std::filesystem::create_directories(sandbox_.path("bin"));
        installFakes(0, 0);
    }

    static std::string binary() { return KESTROVA_CLI_VERSIONED_PATH; }
    std::string cacheFile() const { return sandbox_.home() + "/.kestrova/update-check.json"; }
    std::string log(const std::string& program) const { return sandbox_.path(program + ".log"); }
    std::string logged(const std::string& program) const {
        return std::filesystem::exists(log(program)) ? testkit::readFile(log(program)) : "";
    }

    // npm and npx that exit with the given statuses; npm names the registry when asked.
    // npm's global prefix as the stand-in npm lays it out.
    std::string npmPrefix() const { return sandbox_.path("npm-prefix"); }
    void installFakes(int npmStatus, int npxStatus) {
        sandbox_.writeFile("bin/npm", fakeNpmScript("npm", log("npm"), registry_.baseURL(), npmStatus, npmPrefix()),
                           0755);
        sandbox_.writeFile("bin/npx", fakeNpmScript("npx", log("npx"), registry_.baseURL(), npxStatus), 0755);
    }
    void latestIs(const std::string& version) {
        registry_.on("GET", kLatestPath,
                     testkit::Reply::text(200, R"({"version":")" + version + R"("})", "application/json"));
    }

    // The environment of a user with the check on; `extra` entries are added or replace, and
    // std::nullopt removes one (the registry variable, so that npm is asked).
    std::map<std::string, std::string> userEnv(const std::map<std::string, std::optional<std::string>>& extra = {}) {
        std::map<std::string, std::string> env = sandbox_.env({{"PATH", sandbox_.path("bin")},
                                                               {"KESTROVA_DISABLE_UPDATE_CHECK", "0"},
                                                               {"npm_config_registry", registry_.baseURL()}});
        for (const auto& [name, value] : extra) {
            if (value) {
                env[name] = *value;
            } else {
                env.erase(name);
            }
        }
        return env;
    }
    testkit::RunResult cli(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& extra = {},
                           const std::string& input = "") {
        return testkit::run(binary(), args, userEnv(extra), input);
    }

    // An entry dated far ahead: fresh for every run, so that no command starts a background
    // refresh beside what a test looks at (forced checks still ask).
    void holdBackgroundRefresh() const { sandbox_.writeFile("home/.kestrova/update-check.json", kHeldEntry); }
    static constexpr const char* kHeldEntry =
        R"({"current":"0.3.0","latest":"","checked_at":"2200-01-01T00:00:00Z","status":"error","error":"held"})";

    std::optional<Value> cache() const {
        if (!std::filesystem::exists(cacheFile())) return std::nullopt;
        auto parsed = parseJson(testkit::readFile(cacheFile()));
        return parsed ? std::optional<Value>(*parsed) : std::nullopt;
    }
    std::string cacheStatus() const {
        auto entry = cache();
        return entry ? std::string(stringMember(*entry, "status").value_or("")) : "";
    }
    // Waits (up to ten seconds, only to keep a broken run from hanging) for the cache to reach `status`.
    bool waitForCacheStatus(const std::string& status) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (cacheStatus() == status) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    testkit::Sandbox sandbox_;
    testkit::LoopbackServer registry_;
};

}  // namespace kestrova
