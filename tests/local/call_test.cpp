#include "local/call.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.hpp"
#include "support/format.hpp"
#include "support/media.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// One call in a sandbox: the working folder work/, the temporary folder tmp/call, the output
// folder out/ (or the file an --output-path names), and the given parameters.
class LocalCallTest : public ::testing::Test {
protected:
    LocalCallTest() : context_(runner_) {
        fs::create_directories(sandbox_.path("work"));
        fs::create_directories(sandbox_.path("tmp/call"));
        fs::create_directories(sandbox_.path("out"));
    }

    // Stores the parameters in the fixture so that they live as long as the call built from them.
    // An empty suffix source falls back on LocalCall::randomSuffix, so only a test that needs
    // predictable names passes its own.
    LocalCall& call(Value params = Value{{"video_url", "/media/clip.mov"}}, std::string outputFile = "",
                    std::optional<config::ToolStatus> h264 = std::nullopt, LocalCall::SuffixSource suffixes = {},
                    std::string command = "trim-video") {
        params_ = std::move(params);
        CallFolders folders{sandbox_.path("work"), sandbox_.path("tmp/call"), sandbox_.path("out"),
                            std::move(outputFile)};
        call_.emplace(context_.ctx(), std::move(command), std::move(folders), params_, std::move(h264),
                      suffixes ? std::move(suffixes) : LocalCall::SuffixSource(LocalCall::randomSuffix));
        return *call_;
    }

    std::string out(const std::string& name) const { return sandbox_.path("out/" + name); }
    std::int64_t nanos() { return context_.clock.now().time_since_epoch().count(); }

    // Declaration order matters: context_ is constructed from runner_, and call_ is built from the
    // context and the parameters. Being last, call_ is also destroyed first.
    testkit::Sandbox sandbox_;
    testkit::FakeRunner runner_;
    testkit::TestContext context_;
    Value params_;
    std::optional<LocalCall> call_;
};

// Hands out the given suffixes one by one. Asking for more than were listed makes at() throw, so
// an unexpected extra attempt fails the test instead of looping on.
LocalCall::SuffixSource sequence(std::vector<int> values) {
    return [values, next = std::size_t{0}]() mutable { return values.at(next++); };
}

// The run writes a private file beside the output; the output takes its name only when the call
// has succeeded.
TEST_F(LocalCallTest, OutputsAreNamedAfterTheInputWhenCommittedAndNeverOverwrite) {
    sandbox_.writeFile("out/clip_trim-video.mp4", "first");
    sandbox_.writeFile("out/clip_trim-video_000005.mp4", "second");
    LocalCall& local = call(Value{{"video_url", "/media/clip.mov"}}, "", std::nullopt, sequence({5, 5, 42}));
    const std::string staged = local.outputPath(".mp4").value();
    EXPECT_EQ(staged, out(textf(".kestrova-output-%d-%d.mp4", ::getpid(), nanos())));
    sandbox_.writeFile("out/" + fs::path(staged).filename().string(), "whole");
    Value result{{"video_url", staged}, {"duration", 2}};
    ASSERT_TRUE(local.commitOutputs(result));
    EXPECT_EQ(result, (Value{{"video_url", out("clip_trim-video_000042.mp4")}, {"duration", 2}}));
    EXPECT_EQ(testkit::readFile(out("clip_trim-video_000042.mp4")), "whole");
    EXPECT_EQ(testkit::readFile(out("clip_trim-video.mp4")), "first");
    EXPECT_EQ(testkit::readFile(out("clip_trim-video_000005.mp4")), "second");
    EXPECT_FALSE(fs::exists(staged));

    LocalCall& fresh = call(Value{{"audio_urls", {"https://h/My%20Song.mp3"}}}, "", std::nullopt, {}, "concat_audio");
    Value song{{"audio_url", fresh.outputPath("m4a").value()}};
    ASSERT_TRUE(fresh.commitOutputs(song));
    EXPECT_EQ(song["audio_url"], out("My Song_concat-audio.m4a"));
}

TEST_F(LocalCallTest, WithoutAnInputBaseTheNameCarriesTheTime) {
    for (const std::string& expected :
         {"trim-video-" + std::to_string(nanos()) + ".mp4", std::string("trim-video-000007.mp4")}) {
        LocalCall& local = call(Value{{"video_url", "https://host/"}}, "", std::nullopt, sequence({7}));
        Value result{{"video_url", local.outputPath(".mp4").value()}};
        ASSERT_TRUE(local.commitOutputs(result));
        EXPECT_EQ(result["video_url"], out(expected));
    }
}

// A link that stands where the output would go is neither followed nor replaced.
TEST_F(LocalCallTest, ALinkUnderTheOutputNameIsLeftAlone) {
    sandbox_.writeFile("elsewhere.mp4", "keep");
    ASSERT_EQ(::symlink(sandbox_.path("elsewhere.mp4").c_str(), out("clip_trim-video.mp4").c_str()), 0);
    LocalCall& local = call(Value{{"video_url", "/media/clip.mov"}}, "", std::nullopt, sequence({3}));
    Value result{{"video_url", local.outputPath(".mp4").value()}};
    ASSERT_TRUE(local.commitOutputs(result));
    EXPECT_EQ(result["video_url"], out("clip_trim-video_000003.mp4"));
    EXPECT_EQ(testkit::readFile(sandbox_.path("elsewhere.mp4")), "keep");
    EXPECT_TRUE(fs::is_symlink(out("clip_trim-video.mp4")));
}

TEST_F(LocalCallTest, AFailedCallLeavesEveryOutputNameAsItWas) {
    LocalCall& derived = call(Value::object(), "", std::nullopt, {}, "extract-audio");
    const std::string staged = derived.outputPath(".m4a").value();
    EXPECT_TRUE(fs::exists(staged));
    derived.discardOutputs();
    EXPECT_THAT(testkit::entriesOf(sandbox_.path("out")), ::testing::IsEmpty());

    // --output-path: the user's file stays as it was after a failed run, and is replaced only by a
    // whole output.
    sandbox_.writeFile("out/final.mp4", "the user's");
    LocalCall& failed = call(Value::object(), "out/final.mp4");
    const std::string partial = failed.outputPath(".mp4").value();
    EXPECT_EQ(fs::path(partial).parent_path(), fs::path(out("")).parent_path());
    EXPECT_EQ(fs::path(partial).extension(), ".mp4");
    sandbox_.writeFile("out/" + fs::path(partial).filename().string(), "partial output of a longer run");
    failed.discardOutputs();
    EXPECT_EQ(testkit::entriesOf(sandbox_.path("out")), std::vector<std::string>{"final.mp4"});
    EXPECT_EQ(testkit::readFile(out("final.mp4")), "the user's");

    LocalCall& succeeded = call(Value::object(), "out/FINAL.MP4");
    const std::string whole = succeeded.outputPath(".mp4").value();
    EXPECT_EQ(fs::path(whole).extension(), ".MP4");  // as named: ffmpeg reads the container from it
    sandbox_.writeFile("out/" + fs::path(whole).filename().string(), "whole");
    Value result{{"video_url", whole}};
    ASSERT_TRUE(succeeded.commitOutputs(result));
    EXPECT_EQ(result["video_url"], out("FINAL.MP4"));
    EXPECT_EQ(testkit::readFile(out("FINAL.MP4")), "whole");
}

// ffmpeg never sees the output's name, so the call itself refuses an output that is an input: by
// the same name, or by another one (a hard link).
TEST_F(LocalCallTest, AnOutputThatIsAnInputIsRefused) {
    sandbox_.writeFile("work/clip.mp4", "input");
    ASSERT_EQ(::link(sandbox_.path("work/clip.mp4").c_str(), out("same.mp4").c_str()), 0);
    for (const std::string& input : {sandbox_.path("work/clip.mp4"), out("same.mp4")}) {
        SCOPED_TRACE(input);
        LocalCall& local = call(Value::object(), "out/same.mp4");
        ASSERT_TRUE(local.materialize(Value(input)));
        auto path = local.outputPath(".mp4");
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(), "输出文件不能是输入文件: " + out("same.mp4"));
    }
    EXPECT_EQ(testkit::readFile(sandbox_.path("work/clip.mp4")), "input");
}

// The private file of a call killed outright goes when the next call makes an output beside it.
TEST_F(LocalCallTest, TheNextOutputSweepsWhatAKilledCallLeft) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    sandbox_.writeFile(textf("out/.kestrova-output-%d-1.mp4", dead), "truncated");
    sandbox_.writeFile(textf("out/.kestrova-output-%d-1.mp4", ::getpid()), "a live call's");
    LocalCall& local = call();
    ASSERT_TRUE(local.outputPath(".mp4"));
    EXPECT_FALSE(fs::exists(out(textf(".kestrova-output-%d-1.mp4", dead))));
    EXPECT_TRUE(fs::exists(out(textf(".kestrova-output-%d-1.mp4", ::getpid()))));
}

TEST_F(LocalCallTest, TemporaryFilesArePrivateAndNeverReplaced) {
    LocalCall& local = call();
    const std::string first = local.writeTempFile("concat-%d.txt", "a").value();
    // The pattern and the clock are the same as for the first file, so the time alone would repeat
    // its name. The second write has to find another one and leave the first content alone.
    const std::string second = local.writeTempFile("concat-%d.txt", "b").value();  // the clock stands still
    EXPECT_NE(first, second);
    EXPECT_EQ(testkit::readFile(first), "a");
    EXPECT_EQ(testkit::readFile(second), "b");
    struct stat status{};
    ASSERT_EQ(::stat(first.c_str(), &status), 0);
    // st_mode also carries the file type; the mask leaves the permission bits, which must grant
    // the owner read and write and nobody else anything.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(LocalCallTest, InputsResolveLocallyOrAreDownloadedIntoTheTemporaryFolder) {
    LocalCall& local = call();
    // Blanks around a path are dropped and a relative path is taken from the working folder, while
    // Original keeps the text exactly as given.
    EXPECT_EQ(local.materialize(Value(" clip.mp4 ")).value().LocalPath, sandbox_.path("work/clip.mp4"));
    // The .. is resolved in the text alone, so /a need not exist.
    EXPECT_EQ(local.materialize(Value("/a/../b.mp4")).value().LocalPath, "/b.mp4");
    EXPECT_EQ(local.materialize(Value(" clip.mp4 ")).value().Original, " clip.mp4 ");
    EXPECT_EQ(local.materialize(Value("  ")).error().message(), "input is required");
    EXPECT_EQ(local.materialize(Value("a\u200Bb")).error().message(), "输入路径 包含不安全字符");

    context_.http.on("GET", "https://media.test/v/take.mp4").respond(200, "video bytes");
    const LocalInputRef remote = local.materialize(Value("https://media.test/v/take.mp4")).value();
    EXPECT_EQ(remote.LocalPath, sandbox_.path("tmp/call/take.mp4"));
    EXPECT_EQ(testkit::readFile(remote.LocalPath), "video bytes");
    // A count of one also shows that the five resolutions before the download sent no request.
    ASSERT_THAT(context_.http.requests(), SizeIs(1));
    EXPECT_EQ(context_.http.requests()[0].request.timeout, std::chrono::seconds(120));
}

TEST_F(LocalCallTest, TheH264EncoderComesFromTheDependencyCheck) {
    // Each row pairs a finished dependency check with the encoder it leads to. A name after
    // "detected via" is used as it stands; plain "detected" and a failed check both lead to
    // libopenh264.
    const struct {
        config::ToolStatus probed;
        std::string encoder;
    } cases[] = {
        {{true, "detected", ""}, "libopenh264"},
        {{true, "detected via h264_videotoolbox", ""}, "h264_videotoolbox"},
        {{true, "detected via libx264", ""}, "libx264"},
        {{false, "", "neither libopenh264 nor h264_videotoolbox detected"}, "libopenh264"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(Value::object(), "", c.probed).h264Encoder(), c.encoder);
    EXPECT_THAT(runner_.calls(), SizeIs(0));
}

TEST_F(LocalCallTest, WithoutADependencyCheckFFmpegListsTheEncodersOnce) {
    runner_.install({"ffmpeg"});
    // libx264 is listed first, yet h264_videotoolbox must win: the choice follows a preference,
    // not the order of FFmpeg's listing.
    runner_.on({"ffmpeg", "-hide_banner", "-encoders"},
               testkit::FakeRunner::exited(0, " V....D libx264  H.264\n V..... h264_videotoolbox VideoToolbox\n"));
    LocalCall& local = call();
    EXPECT_EQ(local.h264Encoder(), "h264_videotoolbox");
    EXPECT_EQ(local.h264Encoder(), "h264_videotoolbox");
    EXPECT_THAT(runner_.commandLines(), ElementsAre(ElementsAre("ffmpeg", "-hide_banner", "-encoders")));

    // The answer is remembered per call, so a new LocalCall asks again. It now gets a failing exit
    // status and falls back on libopenh264.
    runner_.on({"ffmpeg", "-hide_banner", "-encoders"}, testkit::FakeRunner::exited(1, "broken"));
    EXPECT_EQ(call().h264Encoder(), "libopenh264");
}

}  // namespace
}  // namespace kestrova::local
