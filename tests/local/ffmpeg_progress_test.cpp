/*
 * Checks how ffmpeg's own status text becomes one progress line that redraws itself.
 * FFmpegProgress takes raw pieces of output and keeps the duration, position and speed it has read
 * from them. The later tests drive a LocalCall through ScriptedCall, where a fake runner plays
 * back chunks and a clock that moves by itself makes the elapsed times predictable, and they
 * compare the exact bytes on standard error.
 */
#include "local/ffmpeg_progress.hpp"

#include <gtest/gtest.h>

#include "local/call.hpp"
#include "support/fake_runner.hpp"
#include "support/test_context.hpp"

namespace kestrova::local {
namespace {

using testkit::FakeRunner;

TEST(FFmpegProgress, FollowsTheStatisticsAcrossChunks) {
    FFmpegProgress progress;
    EXPECT_EQ(progress.line("trim-video", 0), "trim-video  elapsed 0s");
    progress.feed("Input #0, mov,mp4\n  Duration: 00:01:40.00, start: 0.000000, bitrate: 47 kb/s\n");
    // A negative time counts as no progress, and speed=N/A leaves the speed empty instead of
    // showing that text.
    progress.feed("frame=    1 fps=0.0 q=0.0 size=       0kB time=-00:00:00.07 bitrate=N/A speed=N/A    \r");
    EXPECT_EQ(progress.totalSeconds(), 100.0);
    EXPECT_EQ(progress.doneSeconds(), 0.0);
    EXPECT_EQ(progress.speed(), "");
    // The cut falls inside the word "time=", so the unfinished line has to be kept until the next
    // piece brings its \r.
    progress.feed("frame=  500 fps=250 q=-1.0 size=  1024kB ti");
    EXPECT_EQ(progress.doneSeconds(), 0.0);  // the line is not complete yet
    progress.feed("me=00:00:42.50 bitrate=  49.2kbits/s speed=1.9x    \r");
    EXPECT_EQ(progress.doneSeconds(), 42.5);
    // 42.5 of 100 seconds shows as 42%, and 3.2 elapsed seconds as 3s.
    EXPECT_EQ(progress.line("trim-video", 3.2), "trim-video  42%  elapsed 3s  1.9x");
    // A later input's duration does not replace the first.
    progress.feed("Input #1, wav\n  Duration: 00:00:05.00, start: 0\n");
    EXPECT_EQ(progress.totalSeconds(), 100.0);
}

TEST(FFmpegProgress, UnknownDurationShowsNoPercentage) {
    FFmpegProgress progress;
    progress.feed("  Duration: N/A, start: 0.000000, bitrate: N/A\nframe=1 time=00:00:02.00 speed=2x\r");
    EXPECT_EQ(progress.totalSeconds(), std::nullopt);
    EXPECT_EQ(progress.line("concat-video", 65), "concat-video  elapsed 1m05s  2x");
}

// A clock that moves on a quarter of a second each time it is read, so that every update of a
// progress line is due.
class StridingClock final : public Clock {
public:
    // It advances before it returns, so the first reading is 250 ms and four readings make up a
    // second.
    TimePoint now() override { return now_ += std::chrono::milliseconds(250); }
    void sleepFor(std::chrono::nanoseconds duration) override { now_ += duration; }

private:
    TimePoint now_{};
};

// A local call whose ffmpeg and ffprobe answer from a script, standard error a terminal or not.
struct ScriptedCall {
    LocalCall call(bool terminal, const std::string& ci = "") {
        ctx.streams.errIsTerminal = terminal;
        // An empty ci leaves the variable as the context has it, rather than setting it to an
        // empty text.
        if (!ci.empty()) ctx.env = ctx.env.with("CI", ci);
        return LocalCall(ctx, "extract-audio", CallFolders{"/work", "/tmp/call", "/out", ""}, params, std::nullopt);
    }
    // `program` with `args` answers with `chunks`.
    void script(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& chunks) {
        // The runner matches the program together with its arguments, so the program goes in
        // front.
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        runner.install({program}).on(argv, FakeRunner::exited(0), chunks);
    }

    // The order of these members counts: context is built from runner, and ctx from context,
    // runner and clock.
    FakeRunner runner;
    testkit::TestContext context{runner};
    StridingClock clock;
    Context ctx{context.ctx().streams, context.ctx().env, runner, context.ctx().http, clock};
    const Value params = Value::object();
};

const std::vector<std::string> kExtract{"-y", "-hide_banner", "-i", "/media/talk.mp4", "-vn", "/out/talk.m4a"};

TEST(FFmpegRunProgress, OnATerminalTheRunShowsFFmpegsOwnStatisticsAndErasesThemAtTheEnd) {
    const std::vector<std::string> chunks = {
        "Input #0, mov,mp4\n  Duration: 00:00:10.00, start: 0.000000, bitrate: 300 kb/s\n",
        "size=  64kB time=00:00:05.00 bitrate= 104.9kbits/s speed=2.0x    \r",
        "size= 128kB time=00:00:10.00 bitrate= 104.9kbits/s speed=2.1x    \n",
    };
    ScriptedCall scripted;
    scripted.script("ffmpeg", kExtract, chunks);
    auto output = scripted.call(true).runFFmpeg(kExtract);
    ASSERT_TRUE(output) << output.error().message();
    // Showing progress must not use up the output: the caller still gets the full text.
    EXPECT_EQ(*output, chunks[0] + chunks[1] + chunks[2]);
    ASSERT_EQ(scripted.runner.calls().size(), 1u);
    EXPECT_EQ(scripted.runner.calls()[0].args, kExtract);  // nothing added to the planned command line
    // Drawn before the run, then after each piece of output; erased when the run is over.
    EXPECT_EQ(scripted.context.err(),
              "\rextract-audio  elapsed 0s\x1b[K"
              "\rextract-audio  elapsed 0s\x1b[K"
              "\rextract-audio  50%  elapsed 1s  2.0x\x1b[K"
              "\rextract-audio  100%  elapsed 1s  2.1x\x1b[K"
              "\r\x1b[K");
}

TEST(FFmpegRunProgress, OffATerminalOrUnderCiNoSinkIsPassedAndNothingIsWritten) {
    // Either condition alone is enough to turn the display off: no terminal, or a terminal with CI
    // set.
    for (const auto& [terminal, ci] : {std::pair{false, ""}, std::pair{true, "1"}}) {
        SCOPED_TRACE(testing::Message() << "terminal " << terminal << " CI " << ci);
        ScriptedCall scripted;
        scripted.script("ffmpeg", kExtract, {"  Duration: 00:00:10.00\n", "time=00:00:05.00 speed=2x\r"});
        ASSERT_TRUE(scripted.call(terminal, ci).runFFmpeg(kExtract));
        ASSERT_EQ(scripted.runner.calls().size(), 1u);
        EXPECT_FALSE(scripted.runner.calls()[0].onOutput);
        EXPECT_EQ(scripted.context.err(), "");
    }
}

TEST(FFmpegRunProgress, ProbesShowNothingEvenOnATerminal) {
    const std::vector<std::string> probe{"-v", "error", "-show_entries", "format=duration", "-of", "json", "/in.mp4"};
    ScriptedCall scripted;
    scripted.script("ffprobe", probe, {R"({"format":{"duration":"10"}})"});
    ASSERT_TRUE(scripted.call(true).runFFprobe(probe));
    EXPECT_FALSE(scripted.runner.calls()[0].onOutput);
    EXPECT_EQ(scripted.context.err(), "");
}

}  // namespace
}  // namespace kestrova::local
