#include "support/progress.hpp"

#include <gtest/gtest.h>

#include "support/test_context.hpp"

namespace kestrova {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, WritesNothingUnlessStandardErrorIsATerminalAndCiIsUnset) {
    for (const auto& [terminal, ci] : {std::pair{false, ""}, std::pair{true, "1"}, std::pair{true, "true"}}) {
        testkit::TestContext context;
        context.ctx().streams.errIsTerminal = terminal;
        if (*ci != '\0') context.set("CI", ci);
        {
            ProgressLine line(context.ctx());
            EXPECT_FALSE(line.active());
            line.update("trim-video 10%");
            line.clear();
        }
        EXPECT_EQ(context.err(), "");
    }
}

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndErasesItself) {
    testkit::TestContext context;
    context.ctx().streams.errIsTerminal = true;
    context.set("CI", "  ");  // blank counts as unset
    {
        ProgressLine line(context.ctx());
        ASSERT_TRUE(line.active());
        line.update("a");
        context.clock.advance(milliseconds(50));
        line.update("b");  // too soon: skipped
        context.clock.advance(milliseconds(60));
        line.update("c");
        line.clear();
        line.clear();  // nothing shown: nothing to erase
    }
    EXPECT_EQ(context.err(), "\ra\x1b[K\rc\x1b[K\r\x1b[K");
}

TEST(ProgressLine, NeverWiderThanTheTerminalAndNoControlCharacters) {
    testkit::TestContext context;
    context.ctx().streams.errIsTerminal = true;
    {
        ProgressLine line(context.ctx());
        line.update(std::string(200, 'x') + "\n");
        line.update("ignored");  // within the same tenth of a second
    }
    // Without a terminal to ask, the width is 80: 79 columns are used.
    EXPECT_EQ(context.err(), "\r" + std::string(79, 'x') + "\x1b[K\r\x1b[K");

    testkit::TestContext other;
    other.ctx().streams.errIsTerminal = true;
    ProgressLine line(other.ctx());
    line.update("进度\t50%\r");
    EXPECT_EQ(other.err(), "\r进度50%\x1b[K");
}

TEST(ProgressText, ElapsedTimesAndByteCounts) {
    EXPECT_EQ(formatElapsed(0.4), "0s");
    EXPECT_EQ(formatElapsed(12.9), "12s");
    EXPECT_EQ(formatElapsed(185), "3m05s");
    EXPECT_EQ(formatElapsed(3723), "1h02m03s");
    EXPECT_EQ(formatBytes(512), "512 B");
    EXPECT_EQ(formatBytes(1536), "1.5 KiB");
    EXPECT_EQ(formatBytes(12.34 * 1024 * 1024), "12.3 MiB");
    EXPECT_EQ(formatBytes(1024.0 * 1024 * 1024), "1.0 GiB");
}

}  // namespace
}  // namespace kestrova
