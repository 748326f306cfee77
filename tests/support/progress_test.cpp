#include "support/progress.hpp"

#include <gtest/gtest.h>

#include "support/test_context.hpp"

namespace kestrova {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, WritesNothingUnlessStandardErrorIsATerminalAndCiIsUnset) {
    // The first case lacks only the terminal; the other two have one but set CI, so each condition
    // is tested separately.
    for (const auto& [terminal, ci] : {std::pair{false, ""}, std::pair{true, "1"}, std::pair{true, "true"}}) {
        testkit::TestContext context;
        context.ctx().streams.errIsTerminal = terminal;
        // An empty string stands for leaving CI unset.
        if (*ci != '\0') context.set("CI", ci);
        {
            // The line ends with this scope, before the stream is read, so anything its destructor
            // wrote would be caught too.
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
        // Now 110 ms after "a" but only 60 ms after "b": "c" is drawn because a skipped update
        // does not restart the wait.
        context.clock.advance(milliseconds(60));
        line.update("c");
        line.clear();
        line.clear();  // nothing shown: nothing to erase
    }
    // A drawing is a carriage return, the text and an erase to the end of the row. The last return
    // and erase come from the first clear; the destructor adds nothing more.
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
    // The tab and the carriage return vanish without a space in their place. The line is still
    // alive here, so no closing erase is expected.
    EXPECT_EQ(other.err(), "\r进度50%\x1b[K");
}

TEST(ProgressLine, WideCharactersTakeTwoColumnsAndControlsOfEveryKindAreLeftOut) {
    testkit::TestContext context;
    context.ctx().streams.errIsTerminal = true;
    ProgressLine line(context.ctx());
    // 79 columns: 39 wide characters fit, the 40th would need the last column.
    std::string wide;
    // 45 characters ask for 90 columns, more than the line may use.
    for (int i = 0; i < 45; ++i) wide += "文";
    line.update(wide);
    // Exactly 100 ms is already enough for the next drawing.
    context.clock.advance(milliseconds(100));
    // DEL, the C1 controls (a one-byte CSI among them) and invalid bytes could move the cursor
    // or start an escape sequence.
    line.update("a\x7f\u0085b\u009b2Jc\xff\x1b[31md");
    // Only the control itself is dropped: what followed it, such as "2J" or "[31m", stays as
    // ordinary text.
    std::string expected = "\r";
    for (int i = 0; i < 39; ++i) expected += "文";
    EXPECT_EQ(context.err(), expected + "\x1b[K\rab2Jc[31md\x1b[K");
}

TEST(ProgressLine, ElapsedTimeAndAClockSetBack) {
    testkit::TestContext context;
    context.ctx().streams.errIsTerminal = true;
    ProgressLine line(context.ctx());
    context.clock.advance(std::chrono::seconds(3));
    // Elapsed time counts from the construction of the line.
    EXPECT_EQ(line.elapsedSeconds(), 3.0);
    line.update("a");
    context.clock.advance(-std::chrono::hours(1));
    line.update("b");  // drawn: the clock went back, no tenth of a second is to be waited for
    // The clock now stands before the line's start, and the negative difference is reported as
    // zero.
    EXPECT_EQ(line.elapsedSeconds(), 0.0);
    EXPECT_EQ(context.err(), "\ra\x1b[K\rb\x1b[K");

    testkit::TestContext pipe;
    ProgressLine inactive(pipe.ctx());
    pipe.clock.advance(std::chrono::seconds(3));
    // An inactive line reports zero however far the clock moves.
    EXPECT_EQ(inactive.elapsedSeconds(), 0.0);
}

TEST(ProgressLine, TransfersShowBytesTotalAndRate) {
    const std::int64_t mib = std::int64_t{1024} * 1024;
    const struct {
        Transfer direction;
        http::Progress progress;
        std::string shown;
    } cases[] = {
        {Transfer::Download,
         {0, 0, 12 * mib + std::int64_t{300} * 1024, 1024 * mib},
         "download clip.mp4  12.3 MiB / 1.0 GiB  6.1 MiB/s"},
        {Transfer::Download, {0, 0, std::int64_t{5} * 1024, -1}, "download clip.mp4  5.0 KiB  2.5 KiB/s"},
        {Transfer::Upload, {3 * mib, 8 * mib, 700, -1}, "upload clip.mp4  3.0 MiB / 8.0 MiB  1.5 MiB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testkit::TestContext context;
        context.ctx().streams.errIsTerminal = true;
        ProgressLine line(context.ctx());
        http::Request request;
        followTransfer(line, request, c.direction, "clip.mp4");
        ASSERT_TRUE(request.onProgress);
        context.clock.advance(std::chrono::seconds(2));
        request.onProgress(c.progress);
        EXPECT_EQ(context.err(), "\r" + c.shown + "\x1b[K");
    }

    // At once: no rate yet. Off a terminal: no watcher at all.
    testkit::TestContext context;
    context.ctx().streams.errIsTerminal = true;
    ProgressLine line(context.ctx());
    http::Request request;
    followTransfer(line, request, Transfer::Download, "a.bin");
    request.onProgress({0, 0, 0, 10});
    EXPECT_EQ(context.err(), "\rdownload a.bin  0 B / 10 B\x1b[K");
    testkit::TestContext pipe;
    ProgressLine inactive(pipe.ctx());
    http::Request untouched;
    followTransfer(inactive, untouched, Transfer::Upload, "a.bin");
    EXPECT_FALSE(untouched.onProgress);
}

TEST(ProgressText, ElapsedTimesAndByteCounts) {
    // Fractions of a second are cut off, not rounded. Smaller units are padded to two digits: 185
    // is 3 * 60 + 5, giving "3m05s".
    EXPECT_EQ(formatElapsed(0.4), "0s");
    EXPECT_EQ(formatElapsed(12.9), "12s");
    EXPECT_EQ(formatElapsed(185), "3m05s");
    EXPECT_EQ(formatElapsed(3723), "1h02m03s");
    EXPECT_EQ(formatBytes(512), "512 B");
    EXPECT_EQ(formatBytes(1536), "1.5 KiB");
    EXPECT_EQ(formatBytes(12.34 * 1024 * 1024), "12.3 MiB");
    EXPECT_EQ(formatBytes(1024.0 * 1024 * 1024), "1.0 GiB");
    // One byte short of 1 MiB is 1023.999 KiB, which would round to 1024.0, so the next unit is
    // taken; 1023.9 KiB below still fits its own.
    EXPECT_EQ(formatBytes(1024.0 * 1024 - 1), "1.0 MiB");  // not "1024.0 KiB"
    EXPECT_EQ(formatBytes(1023.9 * 1024), "1023.9 KiB");
}

}  // namespace
}  // namespace kestrova
