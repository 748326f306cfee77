/*
 * Checks the test helpers themselves: restoring environment variables, finding and starting
 * programs, and reporting unreadable files. Small shell commands run through run and print what
 * they observe, so the results show the program's side of the call.
 */
#include "support/testkit.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kestrova::testkit {
namespace {

// Keeps an unset variable apart from one set to the empty string.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, PutsBackWhatWasThereBeforeTheFirstChange) {
    // Gives the inner guard a known earlier value to put back.
    ScopedEnv outer("KESTROVA_SCOPED_A", "before");
    {
        ScopedEnv env({{"KESTROVA_SCOPED_A", std::nullopt}, {"KESTROVA_SCOPED_B", "set"}});
        EXPECT_EQ(variable("KESTROVA_SCOPED_A"), std::nullopt);
        env.set("KESTROVA_SCOPED_A", "second");
        env.set("KESTROVA_SCOPED_B", std::nullopt);
        EXPECT_EQ(variable("KESTROVA_SCOPED_A"), "second");
        env.restore();
        EXPECT_EQ(variable("KESTROVA_SCOPED_A"), "before");
        EXPECT_EQ(variable("KESTROVA_SCOPED_B"), std::nullopt);
        // A change after restore is tracked anew, so the destructor must bring back "before" once
        // more.
        env.set("KESTROVA_SCOPED_A", "third");
    }
    EXPECT_EQ(variable("KESTROVA_SCOPED_A"), "before");
    outer.restore();
    // Holds only if the variable was not set when the test started.
    EXPECT_EQ(variable("KESTROVA_SCOPED_A"), std::nullopt);
}

TEST(Run, FindsBareNamesInTheGivenPathOnly) {
    Sandbox box;
    // For a script, $0 is the path it was executed by, so the output reveals where the bare name
    // was found.
    box.writeFile("bin/only-here", "#!/bin/sh\necho \"found $0\"\n", 0755);
    const RunResult result = run("only-here", {}, {{"PATH", box.path("bin")}});
    EXPECT_EQ(result.out, "found " + box.path("bin/only-here") + "\n");
    EXPECT_EQ(result.status, 0);
    // sh is on the test process's PATH, but not on the one given.
    EXPECT_THROW(run("sh", {"-c", "true"}, {{"PATH", box.path("bin")}}), std::runtime_error);
}

TEST(Run, TheProgramInheritsNoOtherDescriptor) {
    // Takes the lowest free descriptor from 100 up, well clear of the three streams.
    const int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 100);  // not close-on-exec
    ASSERT_GE(leaked, 100);
    const std::string check = "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed";
    // The program is given by its full path, so the empty environment needs no PATH.
    const RunResult result = run("/bin/sh", {"-c", check}, {});
    ::close(leaked);
    EXPECT_EQ(result.out, "closed\n");
}

TEST(ReadFile, AMissingFileFailsTheTest) {
    // The macro expects exactly one nonfatal failure containing this text, and keeps it from
    // failing this test.
    EXPECT_NONFATAL_FAILURE(readFile("/nonexistent/kestrova-missing"),
                            "open /nonexistent/kestrova-missing: no such file or directory");
}

}  // namespace
}  // namespace kestrova::testkit
