// The progress line as people at a terminal see it, and its absence for everyone else: a local
// ffmpeg run, a download, a polled task and an upload, run in a tmux pane (read from the screen)
// or with standard error on a pseudo-terminal of the test's own (read byte for byte), with
// standard error a pipe, and with CI set.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"
#include "support/media.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"
#include "support/text.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testkit::jsonOf;
using testkit::jsonReply;

std::string shellQuoted(const std::string& text) { return "'" + replaceAll(text, "'", "'\\''") + "'"; }

// A pseudo-terminal whose far end a program writes to; a thread of its own collects every byte.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        device_ = ::ptsname(master_);
        const winsize size{40, 160, 0, 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
        // Raw, so that the bytes arrive as written (no "\n" made "\r\n").
        const int far = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        ::tcgetattr(far, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(far, TCSANOW, &settings);
        ::close(far);
        reader_ = std::thread([this] {
            while (!stop_) drain(50);
        });
    }
    ~Terminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
    }

    const std::string& device() const { return device_; }
    // Everything written so far; call once the writers are gone.
    std::string bytes() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        drain(0);
        return bytes_;
    }

private:
    // Reads what is there, waiting up to `timeoutMs` for the first byte.
    void drain(int timeoutMs) {
        char buffer[4096];
        for (;;) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, timeoutMs) <= 0) return;
            const ssize_t got = (ready.revents & POLLIN) != 0 ? ::read(master_, buffer, sizeof buffer) : -1;
            if (got <= 0) {
                // Nobody has the far end open (before the program starts or after it ended).
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
                return;
            }
            bytes_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    int master_ = -1;
    std::string device_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::string bytes_;
};

// A tmux server of the test's own with one pane of 160 columns running the program.
class Pane {
public:
    Pane(std::string socket, std::map<std::string, std::string> env)
        : socket_(std::move(socket)), env_(std::move(env)) {
        env_["TERM"] = "xterm-256color";
    }
    ~Pane() {
        if (fs::exists(socket_)) tmux({"kill-server"});
    }

    // The program with `args`, its standard output going to `outFile`; when it ends the pane
    // shows "[exit <status>]" and waits.
    void start(const std::vector<std::string>& args, const std::string& outFile) {
        std::string command = shellQuoted(testkit::cliPath());
        for (const std::string& arg : args) command += " " + shellQuoted(arg);
        command += " >" + shellQuoted(outFile) + "; echo \"[exit $?]\"; read _";
        const auto started =
            tmux({"new-session", "-d", "-s", "progress", "-x", "160", "-y", "40", "/bin/sh", "-c", command});
        ASSERT_EQ(started.status, 0) << started.err;
    }

    // The whole pane, history included, row by row as shown (a wrapped line stays two rows).
    std::string screen() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "progress"}).out; }

    struct Watched {
        std::vector<std::string> lines;  // every distinct row matching the pattern, in the order first seen
        std::string finalScreen;         // once "[exit " showed
    };
    // Reads the screen until the program ended, collecting the rows that match `line`.
    Watched watch(const std::regex& line) {
        Watched watched;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string shown = screen();
            std::istringstream rows(shown);
            for (std::string row; std::getline(rows, row);) {
                if (std::regex_match(row, line) && std::ranges::find(watched.lines, row) == watched.lines.end()) {
                    watched.lines.push_back(row);
                }
            }
            if (shown.find("[exit ") != std::string::npos) {
                watched.finalScreen = shown;
                return watched;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the program never ended; screen:\n" << screen();
        return watched;
    }

private:
    testkit::RunResult tmux(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-S", socket_};
        all.insert(all.end(), args.begin(), args.end());
        return testkit::run(tmuxPath(), all, env_);
    }
    static std::string tmuxPath() {
        return findInPath("tmux", testkit::processEnvironment().get("PATH")).value_or("tmux");
    }

    std::string socket_;
    std::map<std::string, std::string> env_;
};

// One call of the program as the tests run it.
struct Call {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string member;  // a member its document must have
};

class ProgressTtyTest : public ::testing::Test {
protected:
    ProgressTtyTest() {
        user_.writeEnvCache();
        clip_ = testkit::makeClip(box_, "media/talk.mp4", {.seconds = 4});
        testkit::writePatternFile(box_.path("media/upload.mp4"), 1 << 20);
        // The real ffmpeg, reading its input at the input's own rate: the run lasts as long as
        // the clip whatever the machine, and the statistics are ffmpeg's own.
        const std::string ffmpeg = findInPath("ffmpeg", systemPath()).value_or("ffmpeg");
        const std::string real = shellQuoted(ffmpeg);
        box_.writeFile("slowbin/ffmpeg",
                       "#!/bin/sh\ncase \" $* \" in *\" -i \"*) exec " + real +
                           " -re \"$@\" ;; esac\n"
                           "exec " +
                           real + " \"$@\"\n",
                       0755);
        // 3 MiB, at once or in twelve pieces 0.15 seconds apart.
        testkit::Reply fast;
        fast.patternBody = 3 << 20;
        files_.on("GET", "/fast/clip.bin", fast);
        testkit::Reply slow = fast;
        slow.pause = std::chrono::milliseconds(150);
        files_.on("GET", "/slow/clip.bin", slow);
        const auto running = jsonReply(200, jsonOf(R"({"task_id":"t-7","status":"running"})"));
        const auto done = jsonReply(200, jsonOf(R"({"task_id":"t-7","status":"completed","result":{"n":1}})"));
        cloud_.scriptTask("t-7", {running, running, running, running, running, running, running, done});
    }

    static std::string systemPath() { return std::string(testkit::processEnvironment().get("PATH")); }

    // A long local run (the clip at its native rate) or a quick one.
    Call localRun(bool slow) const {
        const std::string path = slow ? box_.path("slowbin") + ":" + systemPath() : systemPath();
        return {{"--local", "editing", "extract-audio", "--video-url", clip_},
                box_.env({{"PATH", path}, {"KESTROVA_OUTPUT_PATH", box_.path("out")}}),
                "audio_url"};
    }
    Call download(bool slow) const {
        return {{"shared", "fetch-file", "--url", files_.url(slow ? "/slow/clip.bin" : "/fast/clip.bin")},
                box_.env({{"KESTROVA_OUTPUT_PATH", box_.path("fetched")}}),
                "localPath"};
    }
    // Seven answers "running" and then "completed", queried every 0.3 seconds; or a task of its
    // own that is running twice, queried every 0.05 seconds.
    Call poll(bool slow) {
        std::string task = "t-7";
        if (!slow) {
            task = "t-quick-" + std::to_string(++quickTasks_);
            const auto running = jsonReply(200, {{"task_id", task}, {"status", "running"}});
            cloud_.scriptTask(task, {running, running, jsonReply(200, {{"task_id", task}, {"status", "completed"}})});
        }
        return {{"shared", "query-task", "--task-id", task, "--poll-complete", "--poll-interval-seconds",
                 slow ? "0.3" : "0.05"},
                user_.env(),
                "status"};
    }
    Call upload() const {
        return {{"editing", "trim-video", "--video-url", box_.path("media/upload.mp4")}, user_.env(), "task_id"};
    }

    // Every run uploads: nothing is remembered from an earlier one.
    void forgetUploads() const { fs::remove(user_.home() + "/.kestrova/upload_cache.json"); }

    testkit::RunResult piped(const Call& call) const {
        forgetUploads();
        return testkit::runCli(call.args, call.env);
    }

    // Standard error on a pseudo-terminal of 160 columns, standard output a pipe.
    struct TerminalRun {
        testkit::RunResult result;  // `err` stays empty: standard error went to the terminal
        std::string terminal;       // every byte written to it
    };
    TerminalRun onTerminal(const Call& call) const {
        forgetUploads();
        Terminal terminal;
        std::vector<std::string> args{"-c", "exec \"$@\" 2>\"$0\"", terminal.device(), testkit::cliPath()};
        args.insert(args.end(), call.args.begin(), call.args.end());
        testkit::RunResult result = testkit::run("/bin/sh", args, call.env);
        return {std::move(result), terminal.bytes()};
    }

    // The document on standard output, checked for the call's member.
    static Value documentOf(const std::string& text, const Call& call) {
        const Value document = parseJson(text).value_or(Value());
        EXPECT_TRUE(document.contains(call.member)) << text;
        return document;
    }

    // Runs `call` in a tmux pane: its progress line must appear, advance and be gone at the end.
    // `line` captures the figure that grows (a number, then optionally its unit).
    Value watchInPane(const Call& call, const std::string& line) {
        Pane pane(box_.path("tmux.sock"), call.env);
        const std::string outFile = box_.path("pane-out.json");
        pane.start(call.args, outFile);
        const Pane::Watched watched = pane.watch(std::regex(line));
        EXPECT_GE(watched.lines.size(), 2u) << "the line did not advance; final screen:\n" << watched.finalScreen;
        const std::regex figure(line);  // its first group is the figure, the second its unit
        double last = -1;
        for (const std::string& row : watched.lines) {
            std::smatch match;
            std::regex_match(row, match, figure);
            const double value = std::stod(match[1]) * unitFactor(match.size() > 2 ? match[2].str() : "");
            EXPECT_GE(value, last) << row;
            last = value;
        }
        EXPECT_EQ(trimSpace(watched.finalScreen), "[exit 0]");  // the line is gone, nothing else was shown
        return documentOf(testkit::readFile(outFile), call);
    }

    static double unitFactor(const std::string& unit) {
        if (unit == "KiB") return 1024;
        if (unit == "MiB") return 1024 * 1024;
        return 1;
    }

    testkit::Sandbox box_;
    std::string clip_;
    testkit::LoopbackServer files_;
    testkit::FakeCloud cloud_;
    testkit::CloudUser user_{cloud_.endpoint()};
    int quickTasks_ = 0;
};

class ProgressPaneTest : public ProgressTtyTest {
protected:
    void SetUp() override {
        if (!findInPath("tmux", systemPath())) GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_F(ProgressPaneTest, ALongLocalRunShowsHowFarFFmpegIs) {
    const Value document = watchInPane(localRun(true), R"(extract-audio  (\d+)%  elapsed \d+s(?:  [0-9.]+x)?)");
    const std::string output(stringMember(document, "audio_url").value_or(""));
    EXPECT_NEAR(testkit::probe(box_, output).duration, 4, 0.2);
}

TEST_F(ProgressPaneTest, ASlowDownloadShowsBytesTotalAndRate) {
    const Value document =
        watchInPane(download(true),
                    R"(download clip\.bin  ([0-9.]+) (B|KiB|MiB)(?: / 3\.0 MiB)?(?:  [0-9.]+ (?:B|KiB|MiB)/s)?)");
    const std::string saved(stringMember(document, "localPath").value_or(""));
    EXPECT_EQ(fs::file_size(saved), 3u << 20);
    EXPECT_EQ(testkit::crc32Of(0, testkit::readFile(saved)), testkit::patternCrc32(3 << 20));
}

TEST_F(ProgressPaneTest, APolledTaskShowsItsStatusAndAttempt) {
    const Value document = watchInPane(poll(true), R"(query-task  status running  attempt (\d+)  elapsed \d+s)");
    EXPECT_EQ(document, jsonOf(R"({"n":1,"status":"completed","task_id":"t-7"})"));
    EXPECT_EQ(cloud_.requestsTo("/api/v1/tasks/t-7").size(), 8u);
}

// On a terminal the program writes nothing to standard error but redraws of its line, each
// "\r<text>" and an erase to the end of the row, and erases the line last of all.
TEST_F(ProgressTtyTest, OnATerminalStandardErrorHoldsOnlyTheLineAndItsErasure) {
    const std::pair<Call, std::string> calls[] = {
        {localRun(false), "extract-audio  "},
        {download(false), "download clip.bin  "},
        {poll(false), "query-task  status running  attempt "},
        {upload(), "upload upload.mp4  "},
    };
    for (const auto& [call, start] : calls) {
        SCOPED_TRACE(join(call.args, " "));
        const TerminalRun run = onTerminal(call);
        EXPECT_EQ(run.result.status, 0);
        documentOf(run.result.out, call);
        const std::regex redraws("(\r" + std::regex_replace(start, std::regex(R"([.])"), R"(\.)") +
                                 "[^\r\x1b]*\x1b\\[K)+\r\x1b\\[K");
        EXPECT_TRUE(std::regex_match(run.terminal, redraws)) << testing::PrintToString(run.terminal);
    }
}

// With standard error a pipe, and with CI set on a terminal, standard error stays as it always
// was: empty for these calls.
TEST_F(ProgressTtyTest, OffATerminalOrUnderCiNotOneByteChanges) {
    for (bool underCi : {false, true}) {
        const Call calls[] = {localRun(false), download(false), poll(false), upload()};
        for (Call call : calls) {
            SCOPED_TRACE(join(call.args, " "));
            if (!underCi) {
                const testkit::RunResult run = piped(call);
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.err, "");
                documentOf(run.out, call);
                continue;
            }
            call.env["CI"] = "1";
            const TerminalRun run = onTerminal(call);
            EXPECT_EQ(run.result.status, 0);
            EXPECT_EQ(run.terminal, "");
            documentOf(run.result.out, call);
        }
    }
}

}  // namespace
}  // namespace kestrova
