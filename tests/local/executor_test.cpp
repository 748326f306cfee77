#include "local/executor.hpp"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/document.hpp"
#include "support/fake_runner.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "support/media.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A call of the executor in this process: HOME, TMPDIR and the output folder in a sandbox, the
// given runner, and downloads answered by the scripted HTTP client.
class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() : context_(runner_) {
        // The temporary folder has to exist from the start, because tempEntries iterates over it.
        // The output folder is not made here, so finding it later shows that a call created it.
        fs::create_directories(sandbox_.tmp());
        context_.set("HOME", sandbox_.home());
        context_.set("TMPDIR", sandbox_.tmp());
        context_.set("PATH", "/usr/bin");
        context_.set("KESTROVA_OUTPUT_PATH", sandbox_.path("out"));
    }

    // An empty outputPath stands for a call without an output path; results then go to the
    // sandbox's out folder.
    Status execute(const std::string& command, const Value& params, const std::string& outputPath = "") {
        return Execute(context_.ctx(), command, params, {sandbox_.home(), sandbox_.path("out"), outputPath});
    }

    // The document a user would see for a failed call.
    Value errorDocument(const Status& status) {
        // Text printed earlier is dropped so that the parse below meets a single document.
        // writeError is expected to come back false although it has written that document.
        context_.clearOutput();
        EXPECT_FALSE(output::DocumentWriter(context_.ctx()).writeError(status.error()));
        return parseJson(context_.out()).value();
    }

    std::vector<std::string> tempEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox_.tmp())) names.push_back(entry.path().filename());
        return names;
    }

    testkit::Sandbox sandbox_;
    testkit::FakeRunner runner_;
    // Declared after runner_ because the constructor hands runner_ to it, and members are built in
    // the order of declaration.
    testkit::TestContext context_;
};

TEST_F(ExecutorTest, AnUnknownCapabilityFailsBeforeAnythingIsMade) {
    // The name is normalised before the lookup: blanks trimmed, letters lowered and the underscore
    // turned into a hyphen, so the message speaks of enhance-video.
    auto status = execute(" Enhance_Video ", Value::object());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "enhance-video 的本地处理器未实现");
    EXPECT_FALSE(fs::exists(sandbox_.path("out")));
    EXPECT_THAT(tempEntries(), IsEmpty());
    EXPECT_THAT(runner_.calls(), IsEmpty());
}

TEST_F(ExecutorTest, MissingToolsGiveTheDependencyDocumentWithItsInstallGuide) {
    // ffmpeg is not in this list, and it is the one name the errors below have to give.
    runner_.install({"ffprobe", "pkg-config"});
    testkit::scriptFullFFmpegBuild(runner_);
    runner_.on({"pkg-config", "--variable", "pc_path", "pkg-config"}, testkit::FakeRunner::exited(0, ""));
    auto status = execute("TRIM_VIDEO", Value{{"video_url", "clip.mp4"}});
    ASSERT_FALSE(status);
    // The status has a short message, while the document made from the same error words it
    // differently and adds the normalised command name.
    EXPECT_EQ(status.error().message(), "本地依赖缺失: ffmpeg");
    const Value document = errorDocument(status);
    EXPECT_EQ(document["error"]["type"], "EnvironmentError");
    EXPECT_EQ(document["error"]["code"], "DependencyMissing");
    EXPECT_EQ(document["error"]["message"], "命令 trim-video 所需本地依赖缺失: ffmpeg");
    EXPECT_EQ(document["error"]["install_guide"]["missing"], Value({"ffmpeg"}));
    EXPECT_THAT(tempEntries(), IsEmpty());
    EXPECT_FALSE(fs::exists(sandbox_.path("out")));
}

TEST_F(ExecutorTest, FetchFileRunsWithoutProbingAndWritesOneDocument) {
    sandbox_.writeFile("media/a & b.mp4", "x");
    // The key has blanks around it and must still be read as url.
    ASSERT_TRUE(execute("fetch-file", Value{{" url ", sandbox_.path("media/a & b.mp4")}}));
    // The raw text is compared, not a parsed value, which fixes the indent, the key order, the
    // final line break and the unescaped ampersand.
    EXPECT_EQ(context_.out(), "{\n  \"localPath\": \"" + sandbox_.path("media/a & b.mp4") + "\",\n  \"source\": \"" +
                                  sandbox_.path("media/a & b.mp4") + "\",\n  \"sourceType\": \"local\"\n}\n");
    EXPECT_THAT(runner_.calls(), IsEmpty());
    // The folder is made even though a local file is merely confirmed and nothing is saved into
    // it.
    EXPECT_TRUE(fs::is_directory(sandbox_.path("out")));
    EXPECT_THAT(tempEntries(), IsEmpty());
}

TEST_F(ExecutorTest, TheOutputLocationFollowsOutputPath) {
    context_.http.on("GET", "https://files.test/report.pdf").respond(200, "pdf");
    // A path ending in .mp4, in either letter case, names a file, so its parent is the folder:
    // a/clip.mp4 leads to a/report.pdf, the download keeping its own name. movie.webm and results
    // are taken as folders themselves.
    const struct {
        std::string outputPath;
        std::string folder;
    } cases[] = {
        {sandbox_.path("a/clip.mp4"), sandbox_.path("a")},
        {sandbox_.path("b/CLIP.MP4"), sandbox_.path("b")},
        {sandbox_.path("results"), sandbox_.path("results")},
        {sandbox_.path("movie.webm"), sandbox_.path("movie.webm")},
        {"", sandbox_.path("out")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputPath);
        // Without this the second round would parse two documents in one text.
        context_.clearOutput();
        ASSERT_TRUE(execute("fetch-file", Value{{"url", "https://files.test/report.pdf"}}, c.outputPath));
        EXPECT_EQ(parseJson(context_.out()).value()["localPath"], c.folder + "/report.pdf");
        EXPECT_EQ(testkit::readFile(c.folder + "/report.pdf"), "pdf");
    }
}

TEST_F(ExecutorTest, UnsafeParametersAreRefusedBeforeTheHandler) {
    // The unsafe character sits in a value, in a value nested inside an array, and in a key, so
    // the check has to walk the whole tree and not just the top-level values.
    for (const Value& params :
         {Value{{"url", "a\nb"}}, Value{{"url", "x"}, {"cues", Value::array({{{"t", "\u202E"}}})}},
          Value{{"u\trl", "x"}}}) {
        SCOPED_TRACE(params.dump());
        auto status = execute("fetch-file", params);
        ASSERT_FALSE(status);
        EXPECT_THAT(status.error().message(), testing::EndsWith("包含不安全字符"));
        EXPECT_THAT(tempEntries(), IsEmpty());
    }
    EXPECT_THAT(context_.http.requests(), IsEmpty());
}

TEST_F(ExecutorTest, AHandlerFailureIsWrappedAndCleansUp) {
    // No such file was put in the sandbox, so the handler's own stat fails. The executor puts the
    // command in front and keeps the handler's message.
    auto status = execute("fetch-file", Value{{"url", "missing.mp4"}});
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), StartsWith("local 执行失败(fetch-file/generated): 本地文件不可用: stat "));
    EXPECT_THAT(tempEntries(), IsEmpty());
    EXPECT_EQ(errorDocument(status)["error"]["message"], status.error().message());
}

// Inputs that ffmpeg would wait on for ever (a FIFO) or read without end (a device), and an output
// path that no document could name, are refused before any child starts.
TEST_F(ExecutorTest, HostileInputsAndOutputPathsAreRefusedBeforeAnythingRuns) {
    // Both tools are present, so a missing dependency cannot be what stops these calls.
    runner_.install({"ffmpeg", "ffprobe"});
    testkit::scriptFullFFmpegBuild(runner_);
    fs::create_directories(sandbox_.path("media"));
    // Opening a FIFO for reading blocks until a writer comes, so the refusal has to rest on the
    // file's type and not on an attempt to read it.
    ASSERT_EQ(::mkfifo(sandbox_.path("media/f.mp4").c_str(), 0600), 0);
    // The third input does not exist either, yet the expected message is about the output path, so
    // that path is checked first. Its byte 0xff is not valid UTF-8 and appears in the message as
    // an escape.
    const struct {
        std::string input;
        std::string outputPath;
        std::string message;
    } cases[] = {
        {sandbox_.path("media/f.mp4"), "", "read " + sandbox_.path("media/f.mp4") + ": not a regular file"},
        {"/dev/zero", "", "read /dev/zero: not a regular file"},
        {sandbox_.path("media/clip.mp4"), sandbox_.path("elsewhere/x\xff.mp4"),
         "--output-path 不是有效的 UTF-8 路径: \"" + sandbox_.path("elsewhere/x") + "\\xff.mp4\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.outputPath);
        auto status = execute("trim-video", Value{{"video_url", c.input}, {"end_time", 1}}, c.outputPath);
        ASSERT_FALSE(status);
        EXPECT_THAT(status.error().message(), HasSubstr(c.message));
        EXPECT_THAT(tempEntries(), IsEmpty());
        // Queries about the build may have run; a run on an input would show -i.
        for (const auto& call : runner_.calls()) EXPECT_THAT(call.args, ::testing::Not(::testing::Contains("-i")));
        EXPECT_FALSE(fs::exists(sandbox_.path("elsewhere")));
    }
}

// A signal during the call: the run that was going on ends (or had just finished), the call fails
// with the signal's own message, and nothing is left under the output's name or beside it.
TEST_F(ExecutorTest, ASignalEndsTheCallWithItsMessageAndLeavesNoOutput) {
    runner_.install({"ffmpeg", "ffprobe"});
    testkit::scriptFullFFmpegBuild(runner_);
    sandbox_.writeFile("media/clip.mp4", "x");
    const std::string folder = fs::canonical(sandbox_.root()).string() + "/out";
    const std::string staged =
        textf("%s/.kestrova-output-%d-%d.mp4", folder, ::getpid(), context_.clock.now().time_since_epoch().count());
    const std::vector<std::string> run{"ffmpeg", "-y", "-hide_banner", "-i",        sandbox_.path("media/clip.mp4"),
                                       "-t",     "1",  "-map",         "0:v:0",     "-map",
                                       "0:a:0?", "-c", "copy",         "-movflags", "+faststart",
                                       staged};
    runner_.on({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=width,height", "-of", "json",
                staged},
               testkit::FakeRunner::exited(0, R"({"format": {"duration": "1"}})"));
    runner_.whileRunning([&](const ProcessSpec& spec) {
        if (spec.args.size() > 1 && spec.args[0] == "-y") ::kill(::getpid(), SIGTERM);
    });
    const ProcessOutcome outcomes[] = {
        testkit::FakeRunner::exited(255, "[libx264 @ 0x1] frame I:1\nExiting normally, received signal 15."),
        testkit::FakeRunner::exited(0, ""),
    };
    for (const auto& outcome : outcomes) {
        runner_.on(run, outcome);
        const InterruptScope interrupts;  // the front end's, whose token the call's context carries
        context_.ctx().stop = interrupts.token();
        auto status = execute("trim-video", Value{{"video_url", sandbox_.path("media/clip.mp4")}, {"end_time", 1}});
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), "local 执行失败(trim-video/generated): interrupted (SIGTERM)");
        EXPECT_THAT(testkit::entriesOf(folder), IsEmpty());
        EXPECT_THAT(tempEntries(), IsEmpty());
        EXPECT_EQ(context_.out(), "");
    }
}

}  // namespace
}  // namespace kestrova::local
