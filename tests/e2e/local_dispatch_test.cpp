// The rows of the decision table that run a capability on this machine, through the binary: the
// warning (or its absence) on standard error and the local result on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::IsEmpty;
using testkit::CliRun;
using testkit::kestrova;
using testkit::leftoverCallFolders;
using testkit::makeClip;

// Checks which settings lead to a local run by varying the configured mode, the credentials and
// the --local flag over one generated clip. Each row writes its mode to config.json, runs the
// program with its own environment, then compares the exit status, the exact warning and the kind
// of result.
TEST(LocalDecision, RowsThatPickLocal) {
    testkit::Sandbox sandbox;
    const std::string clip = makeClip(sandbox, "media/clip.mp4", {.seconds = 1});
    // The endpoint is a bare loopback port for which the test starts no server, so these rows do
    // not rely on a cloud answer.
    const std::map<std::string, std::string> keyed{{"KESTROVA_API_KEY", "sk-test"},
                                                   {"KESTROVA_ENDPOINT", "http://127.0.0.1:9"}};
    const std::vector<std::string> trim{"editing", "trim-video", "--video-url", clip};
    const std::vector<std::string> fetch{"shared", "fetch-file", "--url", clip};
    const struct {
        std::string row;
        std::string mode;  // config.json's mode
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string warning;
    } cases[] = {
        {"1: fetch-file under cloud-first with a key", "cloud-first", fetch, keyed, ""},
        {"1: fetch-file under local-first without a key", "local-first", fetch, {}, ""},
        {"5: cloud-first without a key, tools ready",
         "cloud-first",
         trim,
         {},
         "Warning: 云端凭据未配置，降级到本地执行\n"},
        {"9: local-first with a key", "local-first", trim, keyed, ""},
        {"9: --local over cloud-first with a key",
         "cloud-first",
         {"--local", "editing", "trim-video", "--video-url", clip},
         keyed,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The mode has to be in place before the run, and each row overwrites the one before it.
        sandbox.writeFile("home/.kestrova/config.json", "{\"mode\": \"" + c.mode + "\"}");
        const CliRun run = kestrova(sandbox, c.args, c.env);
        EXPECT_EQ(run.result.status, 0) << run.result.out;
        // Whole-text equality means an empty warning demands a silent standard error.
        EXPECT_EQ(run.result.err, c.warning);
        // Trimming reports video_url and fetching reports localPath, so either one proves a local
        // result.
        EXPECT_TRUE(run.document.contains("video_url") || run.document.contains("localPath")) << run.result.out;
    }
    EXPECT_THAT(leftoverCallFolders(sandbox), IsEmpty());
}

}  // namespace
}  // namespace kestrova::e2e
