// Hostile input and interruptions through the binary: unsafe text is refused before any plan
// runs, names with shell and list syntax reach ffmpeg literally, outputs stay in the output folder,
// and neither a failure nor a termination signal leaves a call folder or a partial output behind.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::CliRun;
using testkit::entriesOf;
using testkit::kestrova;
using testkit::leftoverCallFolders;
using testkit::makeClip;
using testkit::makeImage;
using testkit::makeSound;
using testkit::probe;
using testkit::processMentions;
using testkit::startKestrova;
using testkit::waitForExit;
namespace fs = std::filesystem;

// The sandbox's bin/ holds an ffmpeg that logs every command line before running the real one.
class LocalSafety : public ::testing::Test {
protected:
    // The real ffmpeg is looked up in the test process's own PATH, and that path is written into
    // the script. A bare name there would find the script itself again, because env() puts bin/
    // first.
    LocalSafety() {
        const auto ffmpeg = findInPath("ffmpeg", testkit::processEnvironment().get("PATH"));
        if (!ffmpeg) throw std::runtime_error("ffmpeg is not installed");
        // "$*" joins the arguments with spaces into one log line, while "$@" hands them on
        // unchanged, so quoting is lost in the log but not in the run. With exec, ffmpeg takes
        // over the shell's process, so a signal sent to that process reaches ffmpeg itself. The
        // mode must include the execute bit for the script to be started by name.
        sandbox_.writeFile("bin/ffmpeg",
                           "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + sandbox_.path("ffmpeg.log") + "'\nexec '" +
                               *ffmpeg + "' \"$@\"\n",
                           0755);
    }

    // bin/ goes in front, so a lookup of ffmpeg finds the logging script first; the old PATH stays
    // behind it for the other programs.
    std::map<std::string, std::string> env() const {
        return {{"PATH", sandbox_.path("bin") + ":" + std::string(testkit::processEnvironment().get("PATH"))}};
    }

    CliRun local(std::vector<std::string> args) {
        args.insert(args.begin(), "--local");
        return kestrova(sandbox_, args, env());
    }

    // The ffmpeg runs that were planned runs (every plan starts with -y), not probes.
    std::vector<std::string> plannedRuns() const {
        std::vector<std::string> runs;
        // No log yet means the script has not run, which counts as no planned runs.
        if (!fs::exists(sandbox_.path("ffmpeg.log"))) return runs;
        std::istringstream log(testkit::readFile(sandbox_.path("ffmpeg.log")));
        for (std::string line; std::getline(log, line);) {
            // The log grows over the whole test, so the result lists the planned runs of all calls
            // so far, in the order they started.
            if (line.starts_with("-y ")) runs.push_back(line);
        }
        return runs;
    }

    testkit::Sandbox sandbox_;
};

TEST_F(LocalSafety, UnsafeCharactersAnywhereAreRefusedBeforeAnyPlanRuns) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 1});
    const std::vector<std::vector<std::string>> calls = {
        {"editing", "trim-video", "--video-url", clip + "\u202E4pm.exe"},
        {"editing", "concat-audio", "--audio-urls", clip + ",b\u200Bc.mp3"},
        {"editing", "trim-video", "--video-url", clip, "--client-token", "a\tb"},
        {"editing", "add-subtitle-to-video", "--video-url", clip, "--subtitles",
         R"([{"subtitle_text": "hi\u2066", "start_time": 0, "end_time": 1}])"},
        {"shared", "fetch-file", "--url", "https://host/a\u0007.mp4"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call[1]);
        const CliRun run = local(call);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.document["error"]["message"], "参数 包含不安全字符") << run.result.out;
        EXPECT_EQ(run.document["error"]["type"], "SecurityViolation");
    }
    // Checked once after the loop: the log accumulates, so an empty list covers all the calls.
    EXPECT_THAT(plannedRuns(), IsEmpty());
    EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

TEST_F(LocalSafety, PathsWithListAndShellSyntaxReachFFmpegLiterally) {
    // One name gathers a quote, colon, comma, brackets, ampersand, percent sign and backslash. The
    // second clip adds a leading dash, which would look like an option if the file name were
    // passed without its folder.
    const std::string odd = "it's: a, [b] & c 100% \\x";
    const std::string first = makeClip(sandbox_, "media/" + odd + ".mp4", {.seconds = 1});
    const std::string second = makeClip(sandbox_, "media/-second 'clip'.mp4", {.seconds = 1});
    // The list flag reads comma-separated values: a name with a comma is quoted as in CSV.
    const CliRun joined = local({"editing", "concat-video", "--video-urls", "\"" + first + "\",\"" + second + "\""});
    ASSERT_EQ(joined.result.status, 0) << joined.result.out;
    EXPECT_NEAR(probe(sandbox_, joined.document["video_url"]).duration, 2, 0.08);

    const CliRun cut = local({"editing", "trim-video", "--video-url", first, "--end-time", "0.5"});
    ASSERT_EQ(cut.result.status, 0) << cut.result.out;
    EXPECT_NEAR(probe(sandbox_, cut.document["video_url"]).duration, 0.5, 0.08);
    // One run for the join and one for the cut, so index 1 below is the cut.
    ASSERT_THAT(plannedRuns(), ::testing::SizeIs(2));
    // The log holds arguments without quoting, so finding the bare path here shows that no
    // escaping was added to it.
    EXPECT_THAT(plannedRuns()[1], HasSubstr("-i " + first + " -t 0.5"));
}

// An image whose name ffmpeg would read as a pattern ("%d", wildcards) is read as the one file it
// names, not as the files the pattern matches.
TEST_F(LocalSafety, ImageNamesWithPatternCharactersNameOneFile) {
    // Read as a pattern, "a%d.png" would match a1.png and "b[1].png" would match b1.png, so the
    // decoys carry exactly those names.
    for (const auto& [named, decoy] : {std::pair{"a%d.png", "a1.png"}, std::pair{"b[1].png", "b1.png"}}) {
        SCOPED_TRACE(named);
        // The picture is made under a plain name and then renamed, since ffmpeg can expand %d in
        // an output name as well.
        fs::rename(makeImage(sandbox_, "made.png", "red", "32x32"), sandbox_.path(named));
        makeImage(sandbox_, decoy, "red", "64x64");
        const CliRun probe = local({"video", "probe-video-metadata", "--video-url", sandbox_.path(named)});
        ASSERT_EQ(probe.result.status, 0) << probe.result.out << probe.result.err;
        // The named file is 32 wide and the decoy 64, so the width tells which one was read.
        EXPECT_EQ(probe.document["video_stream_meta"]["width"], 32);
    }
}

TEST_F(LocalSafety, OutputsStayInTheOutputFolderWhateverTheInputsAreCalled) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 1});
    testkit::LoopbackServer server;
    // Every GET path gets the same clip, so the addresses differ in nothing but the name they
    // suggest for the output.
    server.on("GET", "*", testkit::Reply::text(200, testkit::readFile(clip)));
    // %2F, %5C and %2E decode to a slash, a backslash and a dot: the first address becomes
    // /a/../../../evil.mp4, which would climb out of the folder if used as a path.
    const std::vector<std::string> hostile = {server.url("/a%2F..%2F..%2F..%2Fevil.mp4"), server.url("/..%2F.."),
                                              server.url("/%2E%2E"), server.url("/x/..%5C..%5Cwin.mp4")};
    const std::vector<std::string> before = entriesOf(sandbox_.root());
    for (const std::string& address : hostile) {
        SCOPED_TRACE(address);
        const CliRun run = local({"editing", "trim-video", "--video-url", address});
        ASSERT_EQ(run.result.status, 0) << run.result.out;
        const fs::path output(std::string(run.document["video_url"]));
        // canonical() throws for a path that does not exist, so out/ has to be there by now; it
        // also resolves links, so the comparison is between real folders.
        EXPECT_EQ(output.parent_path(), fs::canonical(sandbox_.path("out")));
    }
    // Of the decoded path, just the last part, evil.mp4, is expected to survive as the file name.
    const CliRun fetched = kestrova(sandbox_, {"shared", "fetch-file", "--url", hostile[0]});
    EXPECT_EQ(fetched.document["localPath"], sandbox_.path("out/evil.mp4"));
    std::vector<std::string> after = entriesOf(sandbox_.root());
    // The output folder and the log are the two expected additions. They are struck from the later
    // listing alone, so the comparison relies on neither existing before the calls.
    std::erase(after, "out");
    std::erase(after, "ffmpeg.log");
    EXPECT_EQ(after, before);
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

TEST_F(LocalSafety, AnExistingFileIsReplacedOnlyWhenNamedWithOutputPath) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 2});
    // This takes the name built from the input's stem and the capability, so the call has to pick
    // another, which the pattern below expects to end in six digits.
    sandbox_.writeFile("out/clip_trim-video.mp4", "keep me");
    const CliRun named = local({"editing", "trim-video", "--video-url", clip, "--end-time", "1"});
    ASSERT_EQ(named.result.status, 0);
    EXPECT_THAT(std::string(named.document["video_url"]), ::testing::MatchesRegex(".*/clip_trim-video_[0-9]{6}\\.mp4"));
    EXPECT_EQ(testkit::readFile(sandbox_.path("out/clip_trim-video.mp4")), "keep me");

    sandbox_.writeFile("out/final.mp4", "replace me");
    const CliRun chosen = local({"editing", "trim-video", "--video-url", clip, "--end-time", "1", "--output-path",
                                 sandbox_.path("out/final.mp4")});
    ASSERT_EQ(chosen.result.status, 0);
    EXPECT_EQ(chosen.document["video_url"], fs::canonical(sandbox_.path("out/final.mp4")).string());
    // A readable duration of 1 second shows that the text was replaced by the cut clip.
    EXPECT_NEAR(probe(sandbox_, sandbox_.path("out/final.mp4")).duration, 1, 0.08);
}

// An output named with --output-path that is the input itself under another name is refused
// before ffmpeg could cut the input short: a hard link by its identity, a symbolic link because
// it leads out of the output folder. The input stays whole.
TEST_F(LocalSafety, AnOutputThatIsTheInputUnderAnotherNameIsRefused) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 2});
    // Read before the links exist and compared byte for byte after each refusal.
    const std::string original = testkit::readFile(clip);
    fs::create_directories(sandbox_.path("out"));
    fs::create_hard_link(clip, sandbox_.path("out/hard.mp4"));
    fs::create_symlink(clip, sandbox_.path("out/soft.mp4"));
    for (const auto& [name, message] : {std::pair{"out/hard.mp4", "输出文件不能是输入文件"},
                                        std::pair{"out/soft.mp4", "输出路径必须位于当前工作目录之下"}}) {
        SCOPED_TRACE(name);
        const CliRun run = local(
            {"editing", "trim-video", "--video-url", clip, "--end-time", "1", "--output-path", sandbox_.path(name)});
        EXPECT_EQ(run.result.status, 1);
        EXPECT_THAT(std::string(stringMember(run.document["error"], "message").value_or("")), HasSubstr(message));
        EXPECT_THAT(plannedRuns(), IsEmpty());
        EXPECT_EQ(testkit::readFile(clip), original);
    }
}

TEST_F(LocalSafety, AFailedRunLeavesNoPartialOutputButNeverTouchesAFileItDidNotWrite) {
    makeClip(sandbox_, "media/silent.mp4", {.seconds = 1, .sound = false});
    sandbox_.writeFile("out/mine.m4a", "the user's own");
    // The first two calls fail because the clip has no sound, one with a default output name and
    // one with a chosen name. The third has no input and names a file that already exists, so
    // cleaning up after the failure must not delete it.
    const std::vector<std::vector<std::string>> failing = {
        {"editing", "extract-audio", "--video-url", sandbox_.path("media/silent.mp4")},
        {"editing", "extract-audio", "--video-url", sandbox_.path("media/silent.mp4"), "--output-path",
         sandbox_.path("out/new.m4a")},
        {"editing", "extract-audio", "--video-url", sandbox_.path("media/missing.mp4"), "--output-path",
         sandbox_.path("out/mine.m4a")},
    };
    for (const auto& call : failing) {
        const CliRun run = local(call);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_THAT(std::string(run.document["error"]["message"]),
                    StartsWith("local 执行失败(extract-audio/generated): "));
    }
    // An exact listing: neither a default output nor new.m4a may remain beside the user's file.
    EXPECT_THAT(entriesOf(sandbox_.path("out")), ElementsAre("mine.m4a"));
    EXPECT_EQ(testkit::readFile(sandbox_.path("out/mine.m4a")), "the user's own");
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

template <class Ready>
bool waitUntil(Ready ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // A steady clock keeps the limit right if the system time changes. The condition is tested
    // before the deadline, so one that already holds returns true without sleeping, and one last
    // test follows the final sleep.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(LocalSafety, SigtermStopsALongRunAndItsFFmpegAndLeavesNothing) {
    // The planned run reads its input at its own pace (-re), so a long sound keeps it running
    // until the signal; probes run the logging ffmpeg unchanged.
    fs::rename(sandbox_.path("bin/ffmpeg"), sandbox_.path("bin/ffmpeg-logged"));
    const std::string logged = sandbox_.path("bin/ffmpeg-logged");
    // Planned runs are told apart by their first argument, -y. Because -re is put before it, their
    // log lines start with "-re -y", which plannedRuns() would not count.
    sandbox_.writeFile("bin/ffmpeg",
                       "#!/bin/sh\nif [ \"$1\" = -y ]; then exec '" + logged + "' -re \"$@\"; fi\nexec '" + logged +
                           "' \"$@\"\n",
                       0755);
    const std::string sound = makeSound(sandbox_, "long.wav", {.seconds = 60});
    const pid_t cli = startKestrova(sandbox_, {"--local", "editing", "trim-audio", "--audio-url", sound}, env());
    // ffmpeg's own command line names the input after -i; the program's names it after --audio-url.
    const std::string ffmpegInput = std::string("-i") + '\0' + sound;
    // Without this wait the signal could arrive before ffmpeg has started, and its stopping would
    // go untested.
    ASSERT_TRUE(waitUntil([&] { return processMentions(ffmpegInput); }));
    const auto signalled = std::chrono::steady_clock::now();
    // The signal goes to the program alone, so ffmpeg's end has to come from the program.
    ASSERT_EQ(::kill(cli, SIGTERM), 0);
    EXPECT_EQ(waitForExit(cli), 1);
    // Paced reading of 60 seconds of sound would take about a minute, so ending within 10 seconds
    // means the run was stopped, not finished.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_FALSE(processMentions(ffmpegInput));

    // Output that is not JSON becomes an empty Value, so the checks below fail with a message.
    const Value document = parseJson(testkit::readFile(sandbox_.path("stdout.txt"))).value_or(Value());
    EXPECT_THAT(std::string(stringMember(document["error"], "message").value_or("")),
                StartsWith("local 执行失败(trim-audio/generated): "));
    EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

TEST_F(LocalSafety, SigtermStopsADownloadThatStalls) {
    testkit::LoopbackServer server;
    server.on("GET", "/slow.mp4", [](const testkit::RecordedRequest&) {
        testkit::Reply reply = testkit::Reply::text(200, "late");
        reply.delay = std::chrono::seconds(60);
        return reply;
    });
    const pid_t cli = startKestrova(sandbox_, {"shared", "fetch-file", "--url", server.url("/slow.mp4")});
    ASSERT_TRUE(waitUntil([&] { return !server.requests().empty(); }));
    ASSERT_EQ(::kill(cli, SIGTERM), 0);
    EXPECT_EQ(waitForExit(cli), 1);
    const Value document = parseJson(testkit::readFile(sandbox_.path("stdout.txt"))).value_or(Value());
    EXPECT_EQ(document["error"]["message"], "local 执行失败(fetch-file/generated): interrupted (SIGTERM)");
    EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

}  // namespace
}  // namespace kestrova::e2e
