// The folder dependency rule of the house plan: which folder of src/ may include which. A folder
// always includes itself and build/; anything not listed here is forbidden.

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kAnyFolder = {"support", "build",       "cli",        "catalog", "output",
                                          "config",  "local",       "cloud",      "modes",   "contract",
                                          "mcp",     "updatecheck", "skillstate", "commands"};

const std::map<std::string, std::set<std::string>>& allowedIncludes() {
    static const std::map<std::string, std::set<std::string>> rules{
        {"support", {}},
        {"build", {}},
        {"cli", {"support"}},
        {"catalog", {"support"}},
        {"output", {"support"}},
        {"config", {"support"}},
        {"local", {"config", "output", "catalog", "support"}},
        {"cloud", {"config", "output", "catalog", "support"}},
        // The skills notice compares the installed skills with the running release.
        {"updatecheck", {"config", "skillstate", "support"}},
        {"skillstate", {"config", "support"}},
        {"modes", {"local", "cloud", "config", "catalog", "support"}},
        // What both front ends share: the capability schema and the binding of parameters.
        {"contract", {"modes", "output", "catalog", "config", "support"}},
        {"mcp", {"contract", "modes", "output", "catalog", "config", "support"}},
        {"commands", kAnyFolder},
        // The program entry builds the invocation context and runs the commands.
        {"main.cpp", {"commands", "support"}},
    };
    return rules;
}

// "file:line: <folder> includes <target>" for every include under `root` the rules forbid; a
// folder without a rule may include nothing of ours.
std::vector<std::string> forbiddenIncludes(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/)");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), root);
        const std::string ext = relative.extension().string();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".in") continue;
        const std::string folder = relative.has_parent_path() ? relative.begin()->string() : relative.string();
        const auto rule = allowedIncludes().find(folder);
        std::ifstream in(entry.path());
        int lineNumber = 0;
        for (std::string line; std::getline(in, line);) {
            ++lineNumber;
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const std::string target = match[1];
            if (!kAnyFolder.contains(target) || target == folder || target == "build") continue;
            if (rule != allowedIncludes().end() && rule->second.contains(target)) continue;
            found.push_back(relative.string() + ":" + std::to_string(lineNumber) + ": " + folder + " includes " +
                            target);
        }
    }
    return found;
}

TEST(IncludeRules, EverySourceFollowsTheFolderTable) {
    EXPECT_THAT(forbiddenIncludes(fs::path(KESTROVA_SOURCE_DIR) / "src"), ::testing::IsEmpty());
}

// The check itself finds an edge the table does not allow, and accepts the allowed ones.
TEST(IncludeRules, AWrongIncludeIsFound) {
    testkit::Sandbox box;
    box.writeFile("src/config/config.cpp", "#include \"config/config.hpp\"\n#include \"support/fs.hpp\"\n");
    box.writeFile("src/local/executor.cpp", "#include \"output/document.hpp\"\n#include \"build/version.hpp\"\n");
    box.writeFile("src/output/document.cpp", "#include <vector>\n  #  include \"updatecheck/notice.hpp\"\n");
    box.writeFile("src/main.cpp", "#include \"commands/root.hpp\"\n#include \"modes/dispatch.hpp\"\n");
    // The shared front-end folder may not reach into the command line's own layer.
    box.writeFile("src/contract/binding.cpp", "#include \"modes/decision.hpp\"\n#include \"cli/command.hpp\"\n");
    EXPECT_THAT(forbiddenIncludes(box.path("src")),
                ::testing::UnorderedElementsAre("output/document.cpp:2: output includes updatecheck",
                                                "main.cpp:2: main.cpp includes modes",
                                                "contract/binding.cpp:2: contract includes cli"));
}

}  // namespace
}  // namespace kestrova
