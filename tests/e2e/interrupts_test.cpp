// Calls ended from outside — by a signal, a closed terminal, a reader that went away — and inputs
// that would hold a call for ever: every call ends within seconds with one document (or dies by
// SIGKILL), leaves no ffmpeg running, and what a killed call left goes with the next one.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/format.hpp"
#include "support/media.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"

namespace kestrova::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using testkit::CliRun;
using testkit::cliEnv;
using testkit::entriesOf;
using testkit::kestrova;
using testkit::leftoverCallFolders;
using testkit::makeClip;

// One program started without waiting for it, its standard output and error in files.
struct Started {
    pid_t pid = -1;
    std::string outFile;
    std::string errFile;
    Clock::time_point at;
};

// Standard output goes to `name`.out, or to `outFd` when given; SIGPIPE has its default action, as
// a shell gives it (the test process itself ignores it).
Started start(const testkit::Sandbox& sandbox, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& name, int outFd = -1) {
    std::vector<std::string> argvStore{testkit::cliPath()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (const auto& [key, value] : env) envStore.push_back(key + "=" + value);
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& text : strings) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argvStore), envp = pointers(envStore);
    Started started{-1, sandbox.path(name + ".out"), sandbox.path(name + ".err"), Clock::now()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&started.pid, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// How a started program ended.
struct Ended {
    bool ended = false;  // within the time given
    int status = 0;      // the wait status
    Clock::time_point at;
};

Ended waitUntil(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return {true, status, Clock::now()};
        if (Clock::now() > deadline) return {false, 0, Clock::now()};
        std::this_thread::sleep_for(5ms);
    }
}

// Ends a program that outlived its test, so that the suite goes on.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether the process is there and not a zombie.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

// The program has its interrupt handling in place (it catches SIGTERM): the call has begun.
bool catchesTermination(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

// The ffmpeg and ffprobe processes started for `home` (found by the HOME in their environment).
std::vector<pid_t> toolsOf(const std::string& home) {
    std::vector<pid_t> found;
    const std::string nul(1, '\0');
    const std::string marker = nul + "HOME=" + home + nul;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "ffmpeg" && command != "ffprobe") continue;
        std::ifstream environ(entry.path() / "environ");
        const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        const pid_t pid = std::stoi(name);
        if ((nul + env).find(marker) != std::string::npos && running(pid)) found.push_back(pid);
    }
    return found;
}

std::vector<std::string> partialDownloads(const std::string& folder) {
    std::vector<std::string> left;
    for (const std::string& name : entriesOf(folder)) {
        if (name.starts_with(".kestrova-download-")) left.push_back(name);
    }
    return left;
}

// A sandbox whose bin/ffmpeg runs the real one, except for the planned runs (they begin with -y),
// which `plannedRun` (a shell fragment) replaces; every planned run's process id goes to runs.pids.
class Interrupts : public ::testing::Test {
protected:
    void useFFmpeg(const std::string& plannedRun) {
        const auto ffmpeg = findInPath("ffmpeg", testkit::processEnvironment().get("PATH"));
        if (!ffmpeg) throw std::runtime_error("ffmpeg is not installed");
        sandbox_.writeFile("bin/ffmpeg",
                           "#!/bin/sh\nif [ \"$1\" = -y ]; then echo $$ >> '" + sandbox_.path("runs.pids") + "'; " +
                               plannedRun + "; fi\nexec '" + *ffmpeg + "' \"$@\"\n",
                           0755);
    }

    std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const {
        std::map<std::string, std::string> all{
            {"PATH", sandbox_.path("bin") + ":" + std::string(testkit::processEnvironment().get("PATH"))}};
        for (const auto& [name, value] : extra) all[name] = value;
        return cliEnv(sandbox_, all);
    }

    // The process id of the first planned run, once it has started.
    pid_t firstRun() const {
        pid_t pid = 0;
        waitFor([&] { return (std::ifstream(sandbox_.path("runs.pids")) >> pid) && pid > 0; }, 30s);
        return pid;
    }

    // Sends `signal` to the call and waits up to 20 s for its end; a call still running then is
    // killed, so that the suite goes on.
    static Ended interrupt(const Started& call, int signal) {
        ::kill(call.pid, signal);
        const Ended ended = waitUntil(call.pid, Clock::now() + 20s);
        if (!ended.ended) killAndReap(call.pid);
        return ended;
    }

    Value documentOf(const Started& started) const {
        return parseJson(testkit::readFile(started.outFile)).value_or(Value());
    }

    std::vector<std::string> trim(const std::string& input) const {
        return {"--local", "editing", "trim-video", "--video-url", input, "--end-time", "1"};
    }

    testkit::Sandbox sandbox_;
};

TEST_F(Interrupts, AFifoInputIsRefusedAtOnce) {
    fs::create_directories(sandbox_.path("media"));
    ASSERT_EQ(::mkfifo(sandbox_.path("media/f.mp4").c_str(), 0600), 0);
    const Started call = start(sandbox_, trim(sandbox_.path("media/f.mp4")), env(), "call");
    const Ended ended = waitUntil(call.pid, Clock::now() + 20s);
    if (!ended.ended) killAndReap(call.pid);
    ASSERT_TRUE(ended.ended);
    EXPECT_EQ(WEXITSTATUS(ended.status), 1);
    EXPECT_THAT(stringMember(documentOf(call)["error"], "message").value_or(""),
                HasSubstr("read " + sandbox_.path("media/f.mp4") + ": not a regular file"));
}

// A planned run deaf to SIGTERM (as ffmpeg in the open of a FIFO) is killed after the grace
// period, and the call ends with its document.
TEST_F(Interrupts, AChildThatIgnoresTheSignalIsKilledAndTheDocumentWritten) {
    useFFmpeg("trap '' TERM INT HUP; exec sleep 60");
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 2});
    const Started call = start(sandbox_, trim(clip), env(), "call");
    const pid_t run = firstRun();
    ASSERT_GT(run, 0);
    const auto signalled = Clock::now();
    const Ended ended = interrupt(call, SIGTERM);
    ASSERT_TRUE(ended.ended);
    EXPECT_GE(ended.at - signalled, 1500ms);
    EXPECT_LT(ended.at - signalled, 8s);
    EXPECT_EQ(WEXITSTATUS(ended.status), 1);
    // The signal that ended the call, not how its run ended (killed after the grace period).
    EXPECT_EQ(stringMember(documentOf(call)["error"], "message").value_or(""),
              "local 执行失败(trim-video/generated): interrupted (SIGTERM)");
    EXPECT_FALSE(running(run));
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
    EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
}

// A closed terminal ends the call like SIGTERM; SIGKILL ends the program at once, and its ffmpeg
// dies with it. The next call sweeps the folder the killed one left.
TEST_F(Interrupts, HangUpAndKillDuringALongRunLeaveNoChildBehind) {
    useFFmpeg("exec sleep 60");
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 2});
    for (const int signal : {SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(sandbox_.path("runs.pids"));
        const Started call = start(sandbox_, trim(clip), env(), "call");
        const pid_t run = firstRun();
        ASSERT_GT(run, 0);
        ::kill(call.pid, signal);
        const Ended ended = waitUntil(call.pid, Clock::now() + 20s);
        if (!ended.ended) killAndReap(call.pid);
        ASSERT_TRUE(ended.ended);
        EXPECT_TRUE(waitFor([&] { return !running(run); }, 1s)) << "ffmpeg " << run << " outlived the call";
        if (signal == SIGHUP) {
            EXPECT_EQ(WEXITSTATUS(ended.status), 1);
            EXPECT_EQ(stringMember(documentOf(call)["error"], "message").value_or(""),
                      "local 执行失败(trim-video/generated): interrupted (SIGHUP)");
            EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
        } else {
            EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL);
            EXPECT_EQ(leftoverCallFolders(sandbox_).size(), 1u);
        }
    }
    useFFmpeg(":");
    const CliRun next = kestrova(sandbox_, trim(clip), env());
    EXPECT_EQ(next.result.status, 0) << next.result.out << next.result.err;
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

// SIGINT during a real encoding and during a download: both calls end with the same short message
// naming the signal, not with ffmpeg's exit status, its last words and its encoder statistics.
TEST_F(Interrupts, AnInterruptedRunOrDownloadSaysSoInOneShortMessage) {
    const auto ffmpeg = findInPath("ffmpeg", testkit::processEnvironment().get("PATH"));
    ASSERT_TRUE(ffmpeg);
    useFFmpeg("exec '" + *ffmpeg + "' -re \"$@\"");  // at the clip's own pace
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 30, .videoCodec = "libx264"});
    const Started encoding =
        start(sandbox_, {"--local", "editing", "flip-video", "--video-url", clip, "--is-flip-vertical"}, env(), "run");
    ASSERT_GT(firstRun(), 0);
    std::this_thread::sleep_for(500ms);  // the encoder is at work
    const Ended encodingEnded = interrupt(encoding, SIGINT);
    ASSERT_TRUE(encodingEnded.ended);
    EXPECT_EQ(WEXITSTATUS(encodingEnded.status), 1);
    EXPECT_EQ(stringMember(documentOf(encoding)["error"], "message").value_or(""),
              "local 执行失败(flip-video/generated): interrupted (SIGINT)");

    testkit::LoopbackServer server;
    testkit::Reply slowBody;
    slowBody.patternBody = 64 << 20;
    slowBody.pause = 100ms;
    server.on("GET", "/big.bin", slowBody);
    const Started download =
        start(sandbox_, {"--local", "shared", "fetch-file", "--url", server.url("/big.bin")}, env(), "download");
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 30s));
    const Ended downloadEnded = interrupt(download, SIGINT);
    ASSERT_TRUE(downloadEnded.ended);
    EXPECT_EQ(WEXITSTATUS(downloadEnded.status), 1);
    EXPECT_EQ(stringMember(documentOf(download)["error"], "message").value_or(""),
              "local 执行失败(fetch-file/generated): interrupted (SIGINT)");
    EXPECT_THAT(entriesOf(sandbox_.path("out")), IsEmpty());
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
}

// SIGKILL while a long join by stream copy is writing: nothing is left under the output's name, and
// the private file the run was writing goes when the next call makes an output beside it.
TEST_F(Interrupts, AnOutputKilledHalfWrittenNeverAppearsUnderItsName) {
    const auto ffmpeg = findInPath("ffmpeg", testkit::processEnvironment().get("PATH"));
    ASSERT_TRUE(ffmpeg);
    useFFmpeg("exec '" + *ffmpeg + "' -re \"$@\"");
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 20});
    const Started call =
        start(sandbox_, {"--local", "editing", "concat-video", "--video-urls", clip + "," + clip}, env(), "call");
    ASSERT_GT(firstRun(), 0);
    const auto writing = [&] {
        for (const std::string& name : entriesOf(sandbox_.path("out"))) {
            if (fs::file_size(sandbox_.path("out/" + name)) > 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(writing, 20s));
    const Ended ended = interrupt(call, SIGKILL);
    ASSERT_TRUE(ended.ended);
    const std::vector<std::string> left = entriesOf(sandbox_.path("out"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(left.front(), ::testing::StartsWith(".kestrova-output-"));
    EXPECT_THAT(left.front(), ::testing::EndsWith(".mp4"));

    useFFmpeg(":");
    const CliRun next = kestrova(sandbox_, trim(clip), env());
    ASSERT_EQ(next.result.status, 0) << next.result.out << next.result.err;
    EXPECT_EQ(entriesOf(sandbox_.path("out")), std::vector<std::string>{"clip_trim-video.mp4"});
}

// SIGINT while the tools are probed, before anything of the call has run.
TEST_F(Interrupts, AnInterruptDuringTheFirstProbeGivesOneDocument) {
    const auto ffmpeg = findInPath("ffmpeg", testkit::processEnvironment().get("PATH"));
    ASSERT_TRUE(ffmpeg);
    sandbox_.writeFile("bin/ffmpeg", "#!/bin/sh\necho $$ >> '" + sandbox_.path("probes.pids") + "'\nexec sleep 60\n",
                       0755);
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 1});
    const Started call = start(sandbox_, trim(clip), env(), "call");
    pid_t probe = 0;
    ASSERT_TRUE(waitFor([&] { return (std::ifstream(sandbox_.path("probes.pids")) >> probe) && probe > 0; }, 30s));
    const Ended ended = interrupt(call, SIGINT);
    ASSERT_TRUE(ended.ended);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1) << ended.status;
    const Value document = documentOf(call);
    EXPECT_THAT(stringMember(document["error"], "message").value_or(""), HasSubstr("interrupted")) << document.dump();
    EXPECT_TRUE(waitFor([&] { return !running(probe); }, 1s));
}

// A cloud call whose server stalls ends at the interrupt with its failure document.
TEST_F(Interrupts, AnInterruptDuringAStalledCloudCallGivesItsFailureDocument) {
    testkit::LoopbackServer server;
    server.on("POST", "/api/v1/tools/trim-video", [](const testkit::RecordedRequest&) {
        testkit::Reply reply = testkit::Reply::text(200, R"({"task_id": "late"})", "application/json");
        reply.delay = 30s;
        return reply;
    });
    const Started call =
        start(sandbox_,
              {"--cloud", "editing", "trim-video", "--video-url", "https://media.example/clip.mp4", "--end-time", "1"},
              env({{"KESTROVA_API_KEY", "key"}, {"KESTROVA_ENDPOINT", server.url("")}}), "call");
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 30s));
    const Ended ended = interrupt(call, SIGINT);
    ASSERT_TRUE(ended.ended);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1) << ended.status;
    const Value document = documentOf(call);
    EXPECT_EQ(document["success"], false) << document.dump();
    EXPECT_THAT(stringMember(document, "error").value_or(""), HasSubstr("interrupted"));
}

// A reader that went away (`| true`): the finished call says so on standard error and exits with 1.
TEST_F(Interrupts, ABrokenPipeIsReportedAndExitsWithOne) {
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 1});
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const Started call = start(sandbox_, trim(clip), env(), "call", pipeFds[1]);
    // Nobody reads: the document is written after the run, long after this.
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const Ended ended = waitUntil(call.pid, Clock::now() + 60s);
    if (!ended.ended) killAndReap(call.pid);
    ASSERT_TRUE(ended.ended);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1) << ended.status;
    EXPECT_THAT(testkit::readFile(call.errFile), HasSubstr("write failed"));
}

// Paths that are not UTF-8: a derived name falls back to the command-and-time name, so that the
// document names the file that was written; an explicit one is refused before anything runs.
TEST_F(Interrupts, PathsThatAreNotUTF8AreNeverReportedWrongly) {
    const std::string clip = makeClip(sandbox_, "media/clip.mp4", {.seconds = 1});
    const std::string odd = sandbox_.path("media/bad\xff\xfe.mp4");
    fs::rename(clip, odd);
    const CliRun derived = kestrova(sandbox_, trim(odd), env());
    ASSERT_EQ(derived.result.status, 0) << derived.result.out << derived.result.err;
    const std::string output(stringMember(derived.document, "video_url").value_or(""));
    EXPECT_THAT(fs::path(output).filename().string(), ::testing::StartsWith("trim-video-"));
    EXPECT_TRUE(fs::exists(output)) << output;
    EXPECT_EQ(entriesOf(sandbox_.path("out")), std::vector<std::string>{fs::path(output).filename().string()});

    const CliRun explicitPath = kestrova(sandbox_,
                                         {"--local", "editing", "trim-video", "--video-url", odd, "--end-time", "1",
                                          "--output-path", sandbox_.path("out2/x\xff.mp4")},
                                         env());
    EXPECT_EQ(explicitPath.result.status, 1);
    EXPECT_THAT(stringMember(explicitPath.document["error"], "message").value_or(""), HasSubstr("不是有效的 UTF-8"));
    EXPECT_FALSE(fs::exists(sandbox_.path("out2")));

    testkit::LoopbackServer server;
    server.on("GET", "/bad%FF.mp4", testkit::Reply::text(200, "bytes"));
    const CliRun fetched =
        kestrova(sandbox_, {"--local", "shared", "fetch-file", "--url", server.url("/bad%FF.mp4")}, env());
    ASSERT_EQ(fetched.result.status, 0) << fetched.result.out << fetched.result.err;
    const std::string saved(stringMember(fetched.document, "localPath").value_or(""));
    EXPECT_EQ(fs::path(saved).filename(), "remote-input.bin");
    EXPECT_EQ(testkit::readFile(saved), "bytes");

    const CliRun localFetch = kestrova(sandbox_, {"--local", "shared", "fetch-file", "--url", odd}, env());
    EXPECT_EQ(localFetch.result.status, 1);
    EXPECT_THAT(stringMember(localFetch.document["error"], "message").value_or(""),
                HasSubstr("--url 不是有效的 UTF-8 路径: "));
}

// 200 local calls, four at a time in one sandbox, with signals at random moments (seeded): each
// ends with one document, or dies by SIGKILL; once a last call has run, nothing of theirs is
// left running or lying around.
TEST_F(Interrupts, SoakOfCallsEndedAtRandomMoments) {
    // Planned runs read their input at its own pace, so that a signal finds them running.
    const auto ffmpeg = findInPath("ffmpeg", testkit::processEnvironment().get("PATH"));
    ASSERT_TRUE(ffmpeg);
    sandbox_.writeFile("bin/ffmpeg",
                       "#!/bin/sh\nif [ \"$1\" = -y ]; then exec '" + *ffmpeg + "' -re \"$@\"; fi\nexec '" + *ffmpeg +
                           "' \"$@\"\n",
                       0755);
    const std::string clip = makeClip(sandbox_, "clip.mp4", {.seconds = 1});
    testkit::LoopbackServer server;
    testkit::Reply slowBody;
    slowBody.patternBody = 2 << 20;
    slowBody.pause = 60ms;  // about half a second for the whole body
    server.on("GET", "/big.bin", slowBody);

    constexpr int kCalls = 200, kLanes = 4;
    const int signals[] = {0, SIGINT, SIGTERM, SIGHUP, SIGKILL};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    const auto lane = [&](int number) {
        std::mt19937 random(20261221 + number);
        for (int i = number; i < kCalls; i += kLanes) {
            const int signal = signals[random() % std::size(signals)];
            const auto delay = std::chrono::milliseconds(random() % 1200);
            const bool download = random() % 3 == 0;
            const std::vector<std::string> args =
                download ? std::vector<std::string>{"--local", "shared", "fetch-file", "--url", server.url("/big.bin")}
                         : trim(clip);
            const Started call = start(sandbox_, args, env(), "soak-" + std::to_string(i));
            const std::string what =
                textf("call %d (%s, signal %d after %d ms)", i, download ? "fetch-file" : "trim-video", signal,
                      static_cast<int>(delay.count()));
            auto sent = Clock::now();
            if (signal != 0) {
                // Other signals only once the call has begun (its interrupt handling is in place).
                if (signal == SIGKILL ||
                    waitFor([&] { return catchesTermination(call.pid) || !running(call.pid); }, 20s)) {
                    std::this_thread::sleep_for(delay);
                    ::kill(call.pid, signal);
                    sent = Clock::now();
                }
            }
            const Ended ended = waitUntil(call.pid, sent + (signal == 0 ? 60s : 3s));
            std::string failure;
            if (!ended.ended) {
                killAndReap(call.pid);
                failure = "did not end in time";
            } else {
                const std::string out = testkit::readFile(call.outFile);
                const bool oneDocument = parseJson(out).has_value() && !out.empty() && out.back() == '\n';
                const bool killed = WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL;
                if (!oneDocument && !killed)
                    failure = "no document: status " + std::to_string(ended.status) + " " + out;
                if (WIFEXITED(ended.status) && WEXITSTATUS(ended.status) > 1)
                    failure = "exit status " + std::to_string(WEXITSTATUS(ended.status));
            }
            if (!failure.empty()) {
                const std::lock_guard lock(failuresMutex);
                failures.push_back(what + ": " + failure);
            }
        }
    };
    std::vector<std::thread> lanes;
    for (int number = 0; number < kLanes; ++number) lanes.emplace_back(lane, number);
    for (std::thread& running : lanes) running.join();
    EXPECT_THAT(failures, IsEmpty());

    // The last calls sweep what killed ones left: call folders and partial downloads.
    const CliRun lastTrim = kestrova(sandbox_, trim(clip), env());
    EXPECT_EQ(lastTrim.result.status, 0) << lastTrim.result.out << lastTrim.result.err;
    const CliRun lastFetch =
        kestrova(sandbox_, {"--local", "shared", "fetch-file", "--url", server.url("/big.bin")}, env());
    EXPECT_EQ(lastFetch.result.status, 0) << lastFetch.result.out << lastFetch.result.err;
    EXPECT_THAT(leftoverCallFolders(sandbox_), IsEmpty());
    EXPECT_THAT(partialDownloads(sandbox_.path("out")), IsEmpty());
    EXPECT_TRUE(waitFor([&] { return toolsOf(sandbox_.home()).empty(); }, 2s))
        << ::testing::PrintToString(toolsOf(sandbox_.home()));
}

}  // namespace
}  // namespace kestrova::e2e
