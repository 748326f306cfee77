#include "support/shell_quote.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

// The shells that read the words back: the quoting is right only if each gives every byte back.
TEST(ShellQuoting, EveryShellReadsTheWordBackByteForByte) {
    const struct {
        std::string word;
        std::string written;
    } cases[] = {
        {"clip.mp4", "clip.mp4"},
        {"a,b=c:d@e%f+g/h_i-j", "a,b=c:d@e%f+g/h_i-j"},
        {"", "''"},
        {"my clip.mp4", "'my clip.mp4'"},
        {"it's", "'it'\\''s'"},
        {"$HOME `x` *", "'$HOME `x` *'"},
        {"三.mp4", "'三.mp4'"},
        {"a\nb\x1b[2J", "$'a\\nb\\x1b[2J'"},
        {"it's\t\\", "$'it\\'s\\t\\\\'"},
        {"\u202e\xc2\x9b", "$'\\u202e\\u009b'"},
        {"bad\xff", "$'bad\\xff'"},
    };
    const std::string path(testkit::processEnvironment().get("PATH"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(shellWord(c.word), c.written);
        for (const std::string shell : {"bash", "zsh"}) {
            if (!findInPath(shell, path)) continue;
            const auto read = testkit::run(shell, {"-c", "printf %s " + shellWord(c.word)},
                                           {{"PATH", path}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}});
            EXPECT_EQ(read.status, 0) << shell << ": " << read.err;
            EXPECT_EQ(read.out, c.word) << shell;
        }
    }
    EXPECT_EQ(shellQuote("plain"), "'plain'");
}

}  // namespace
}  // namespace kestrova
