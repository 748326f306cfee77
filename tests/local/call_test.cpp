/*
 * Runs a real LocalCall against real files in a sandbox, while programs, HTTP and the clock are
 * fakes. The tests follow one call through its life: inputs are resolved or downloaded, output
 * names are chosen and claimed, temporary files are written, the H.264 encoder is picked, and a
 * failed call removes its output. Each use of call() replaces the LocalCall held by the fixture,
 * so only the reference returned last may be used. Files in the sandbox survive that replacement,
 * which lets one test run several calls over the same folder.
 */
#include "local/call.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.hpp"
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

TEST_F(LocalCallTest, OutputsAreNamedAfterTheInputAndNeverOverwrite) {
    sandbox_.writeFile("out/clip_trim-video.mp4", "first");
    sandbox_.writeFile("out/clip_trim-video_000005.mp4", "second");
    // The plain name is taken, suffix 5 gives the existing _000005 file, the repeated 5 hits it
    // again, and 42 is the first free one. Suffixes are padded to six digits.
    LocalCall& local = call(Value{{"video_url", "/media/clip.mov"}}, "", std::nullopt, sequence({5, 5, 42}));
    EXPECT_EQ(local.outputPath(".mp4").value(), out("clip_trim-video_000042.mp4"));
    EXPECT_EQ(testkit::readFile(out("clip_trim-video.mp4")), "first");
    EXPECT_EQ(testkit::readFile(out("clip_trim-video_000005.mp4")), "second");
    EXPECT_TRUE(fs::exists(out("clip_trim-video_000042.mp4")));  // claimed at once

    // The extension may come without its dot, %20 in the address is decoded to a space, and the
    // underscore in the command becomes a hyphen in the file name.
    LocalCall& fresh = call(Value{{"audio_urls", {"https://h/My%20Song.mp3"}}}, "", std::nullopt, {}, "concat_audio");
    EXPECT_EQ(fresh.outputPath("m4a").value(), out("My Song_concat-audio.m4a"));
}

TEST_F(LocalCallTest, WithoutAnInputBaseTheNameCarriesTheTime) {
    // The address ends in a slash, so it offers no file name to build on. The pattern must match
    // the whole path, so the second request may not gain a collision suffix either.
    LocalCall& local = call(Value{{"video_url", "https://host/"}});
    const auto nanos = context_.clock.now().time_since_epoch().count();
    EXPECT_EQ(local.outputPath(".mp4").value(), out("trim-video-" + std::to_string(nanos) + ".mp4"));
    EXPECT_THAT(local.outputPath(".mp4").value(), MatchesRegex(".*/out/trim-video-[0-9]{6}\\.mp4"));
}

TEST_F(LocalCallTest, AnOutputNameThroughALinkOutOfTheFolderIsRefused) {
    sandbox_.writeFile("elsewhere.mp4", "keep");
    // The link sits at the very name the call would choose first, but points outside out/. The
    // call must fail rather than write through it or move on to a suffixed name; the unchanged
    // target shows nothing was written.
    ASSERT_EQ(::symlink(sandbox_.path("elsewhere.mp4").c_str(), out("clip_trim-video.mp4").c_str()), 0);
    auto path = call().outputPath(".mp4");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "输出路径必须位于当前工作目录之下");
    EXPECT_EQ(testkit::readFile(sandbox_.path("elsewhere.mp4")), "keep");
}

TEST_F(LocalCallTest, AFailedCallTakesBackOnlyWhatItsRunsWrote) {
    // Without --output-path the name is generated and its file is created on claiming, so
    // discarding may delete it even though no run wrote to it.
    LocalCall& named = call(Value::object(), "", std::nullopt, {}, "extract-audio");
    const std::string claimed = named.outputPath(".m4a").value();
    named.discardOutputs();
    EXPECT_FALSE(fs::exists(claimed));

    // --output-path: a file the run never touched stays, one it wrote to (or made) goes.
    sandbox_.writeFile("out/final.mp4", "the user's");
    LocalCall& untouched = call(Value::object(), "out/final.mp4");
    // The folder part of the given path is not added to the output folder a second time: the
    // result is out/final.mp4, not out/out/final.mp4.
    ASSERT_EQ(untouched.outputPath(".mp4").value(), out("final.mp4"));
    untouched.discardOutputs();
    EXPECT_EQ(testkit::readFile(out("final.mp4")), "the user's");

    LocalCall& overwritten = call(Value::object(), "out/final.mp4");
    ASSERT_EQ(overwritten.outputPath(".mp4").value(), out("final.mp4"));
    // The new content differs in length too (30 bytes against 10), so the change shows in the size
    // and not only in the write time.
    sandbox_.writeFile("out/final.mp4", "partial output of a longer run");
    overwritten.discardOutputs();
    EXPECT_FALSE(fs::exists(out("final.mp4")));

    LocalCall& created = call(Value::object(), "new.mp4");
    const std::string path = created.outputPath(".mp4").value();
    EXPECT_FALSE(fs::exists(path));  // ffmpeg creates it
    sandbox_.writeFile("out/new.mp4", "partial");
    created.discardOutputs();
    EXPECT_FALSE(fs::exists(path));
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
