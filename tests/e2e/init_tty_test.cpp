// The init dialogue on a real terminal: tmux runs it in a pane, the test types the answers and
// reads the screen as a person would.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <signal.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/context.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"
#include "support/text.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class InitTtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!findInPath("tmux", testkit::processEnvironment().get("PATH"))) GTEST_SKIP() << "tmux is not installed";
        fs::create_directories(sandbox_.path("emptybin"));
    }
    void TearDown() override {
        if (fs::exists(socket())) tmux({"kill-server"});
    }

    std::string socket() const { return sandbox_.path("tmux.sock"); }

    testkit::RunResult tmux(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-S", socket()};
        all.insert(all.end(), args.begin(), args.end());
        return testkit::run("tmux", all, sandbox_.env({{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}}));
    }

    // The whole pane, history included, wrapped lines joined.
    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "init"}).out; }

    // The screen once `text` shows on it; nothing when the program ended without showing it, or
    // when the deadline passed (it only keeps a broken run from hanging).
    std::optional<std::string> waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string shown;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = screen();
            if (shown.find(text) != std::string::npos) return shown;
            if (shown.find("[exit ") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never shown: " << text << "\nscreen:\n" << shown;
        return std::nullopt;
    }

    // tmux key names ("Enter", "C-c") or literal text.
    void sendKeys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", "init"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }

    void type(const std::string& keys) {
        if (keys.empty()) return sendKeys({"Enter"});
        sendKeys({keys, "Enter"});
    }

    // At the key prompt: types `key`, keeps the default endpoint, stores the key in config.json
    // and returns the screen once the program ended well.
    std::optional<std::string> answerKeyAndFinish(const std::string& key) {
        type(key);
        if (!waitFor("可直接回车跳过：")) return std::nullopt;
        type("");
        if (!waitFor("请输入选项 [1/2/3]: ")) return std::nullopt;
        type("1");
        return waitFor("[exit 0]");
    }

    void startPane(const std::string& command) {
        auto started = tmux(
            {"new-session", "-d", "-s", "init", "-x", "250", "-y", "60", "/bin/sh", "-c", command, testkit::cliPath()});
        ASSERT_EQ(started.status, 0) << started.err;
    }

    testkit::Sandbox sandbox_;
};

TEST_F(InitTtyTest, DialogueOnATerminal) {
    // No FFmpeg on the PATH of the program; the pane stays open after it ends to show its status.
    ASSERT_NO_FATAL_FAILURE(
        startPane("PATH=" + sandbox_.path("emptybin") + " \"$0\" init; echo \"[exit $?]\"; exec sleep 120"));

    ASSERT_TRUE(waitFor("请输入选项 [1/2]: "));
    type("3");
    ASSERT_TRUE(waitFor("无效选项，请输入 1 或 2。\n请输入选项 [1/2]: "));
    type("2");
    ASSERT_TRUE(waitFor("请输入 apikey："));
    type("");
    ASSERT_TRUE(waitFor("输入不能为空，请重试。\n请输入 apikey："));
    const auto ended = answerKeyAndFinish("sk-tty-key");
    ASSERT_TRUE(ended);
    const std::string& shown = *ended;

    // What the person saw: each answer echoed after its question but the key, then the summary.
    EXPECT_THAT(shown, HasSubstr("请输入 apikey：\n输入不能为空，请重试。\n请输入 apikey：\n是否自定义"));
    EXPECT_THAT(shown, testing::Not(HasSubstr("sk-tty-key")));
    EXPECT_THAT(shown, HasSubstr("请选择默认执行模式：\n1. local-first  本地模式优先，本地工具异常调用 cloud 工具\n"));
    EXPECT_THAT(shown,
                HasSubstr("请输入选项 [1/2]: 3\n无效选项，请输入 1 或 2。\n请输入选项 [1/2]: 2\n本地依赖检查完成：\n"));
    EXPECT_THAT(shown, HasSubstr("- ffmpeg: missing (not found)\n"));
    EXPECT_THAT(shown, HasSubstr("Kestrova API Key 获取地址：\nhttps://console.kestrova.com/api-keys\n"));
    EXPECT_THAT(shown,
                HasSubstr("请输入选项 [1/2/3]: 1\n初始化完成\n- 默认模式：cloud-first\n- API Key：已配置（config）\n"));

    auto saved = parseJson(testkit::readFile(sandbox_.home() + "/.kestrova/config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at("api_key"), "sk-tty-key");
    EXPECT_EQ(saved->at("credential_store"), "config");
}

TEST_F(InitTtyTest, InterruptAtTheKeyPromptGivesTheTerminalItsEchoBack) {
    // The pane's shell survives the interrupt (a trap, which the program does not inherit) and
    // then reports the echo setting of the very terminal the program left behind.
    ASSERT_NO_FATAL_FAILURE(startPane("trap true INT; PATH=" + sandbox_.path("emptybin") +
                                      " \"$0\" init; status=$?; "
                                      "echo \"[tty $(stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo)]\"; "
                                      "echo \"[exit $status]\"; exec sleep 120"));

    ASSERT_TRUE(waitFor("请输入选项 [1/2]: "));
    type("2");
    ASSERT_TRUE(waitFor("请输入 apikey："));
    sendKeys({"sk-half"});
    sendKeys({"C-c"});
    const auto ended = waitFor("[exit 130]");  // killed by the interrupt, as without the prompt
    ASSERT_TRUE(ended);
    EXPECT_THAT(*ended, HasSubstr("[tty echo]\n"));
    EXPECT_THAT(*ended, testing::Not(HasSubstr("sk-half")));
    EXPECT_FALSE(fs::exists(sandbox_.home() + "/.kestrova/config.json"));
}

// The process state letter of /proc/<pid>/stat ('T' when stopped), or 0 when it cannot be read.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// Polls `condition` until it holds or a generous deadline passes (only a broken run waits it out).
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ctrl-Z and fg at the key prompt: the shell turns echo on while the job is stopped, and the
// program must turn it off again when it continues, before the key is typed.
TEST_F(InitTtyTest, EchoStaysOffAtTheKeyPromptAfterTheJobIsStoppedAndContinued) {
    const std::string pidFile = sandbox_.path("cli.pid");
    ASSERT_NO_FATAL_FAILURE(startPane("PATH=" + sandbox_.path("emptybin") +
                                      " /bin/sh -c 'echo $$ >\"$1\"; exec \"$0\" init' \"$0\" '" + pidFile +
                                      "'; echo \"[exit $?]\"; exec sleep 120"));
    ASSERT_TRUE(waitFor("请输入选项 [1/2]: "));
    type("2");
    ASSERT_TRUE(waitFor("请输入 apikey："));
    const pid_t pid = std::stoi(testkit::readFile(pidFile));
    const std::string tty(trimSpace(tmux({"display-message", "-p", "-t", "init", "#{pane_tty}"}).out));
    const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << tty;
    auto echoIsOn = [fd] {
        termios settings{};
        return tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    };
    ASSERT_FALSE(echoIsOn());

    // The job stops, and the shell puts its own terminal settings back: echo on.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    EXPECT_TRUE(eventually([pid] { return processState(pid) == 'T'; }));
    termios shellSettings{};
    ASSERT_EQ(tcgetattr(fd, &shellSettings), 0);
    shellSettings.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &shellSettings), 0);
    ASSERT_TRUE(echoIsOn());

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return !echoIsOn(); })) << "echo stayed on after the job continued";
    ::close(fd);
    const auto ended = answerKeyAndFinish("sk-after-fg");
    ASSERT_TRUE(ended);
    EXPECT_THAT(*ended, HasSubstr("请输入 apikey：\n是否自定义"));
    EXPECT_THAT(*ended, testing::Not(HasSubstr("sk-after-fg")));
    auto saved = parseJson(testkit::readFile(sandbox_.home() + "/.kestrova/config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at("api_key"), "sk-after-fg");  // the read went on across the stop
}

}  // namespace
}  // namespace kestrova
