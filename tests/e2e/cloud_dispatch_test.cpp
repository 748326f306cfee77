// Where a capability call runs, as a user sees it: the built binary with its own HOME, an
// environment cache that records which tools this machine has, a key or none, and the fake cloud.
#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "modes/readiness.hpp"
#include "support/fake_cloud.hpp"
#include "support/json.hpp"

namespace kestrova {
namespace {

using testkit::CloudUser;
using testkit::FakeCloud;

// Why `name` cannot run locally on a machine whose cache records no tools.
std::string notReadyReason(const std::string& name) {
    for (const auto& meta : catalog::capabilityList()) {
        if (meta.Name == name) return modes::evaluateLocalReadiness(meta, {}).reason;
    }
    ADD_FAILURE() << "no capability " << name;
    return "";
}

const std::vector<std::string> kTrim = {"editing", "trim-video", "--video-url", "https://media.test/v.mp4"};
const std::vector<std::string> kQuery = {"shared", "query-task", "--task-id", "t-7"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class CloudDispatchTest : public ::testing::Test {
protected:
    CloudDispatchTest() {
        user_.writeEnvCache();  // checked, and no local tool at all
        cloud_.scriptTask("t-7", {testkit::jsonReply(200, {{"task_id", "t-7"}, {"status", "completed"}})});
    }

    // Runs with the key set, or with no key at all.
    testkit::RunResult run(const std::vector<std::string>& args, bool key) {
        return user_.run(args, key ? std::map<std::string, std::string>{}
                                   : std::map<std::string, std::string>{{"KESTROVA_API_KEY", ""}});
    }

    // The call failed before any executor with `message` in the error document, and `err` on
    // standard error.
    void expectRefused(const testkit::RunResult& r, const std::string& message, const std::string& err = "") {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, err);
        auto document = parseJson(r.out);
        ASSERT_TRUE(document) << r.out;
        EXPECT_EQ((*document)["error"]["message"], message) << r.out;
        EXPECT_TRUE(cloud_.requests().empty());
    }

    // A refusal that a key would have avoided, followed by the ways to give one.
    void expectRefusedWithoutKey(const testkit::RunResult& r, const std::string& message) {
        expectRefused(
            r, message,
            "No cloud key: prefix one call with KESTROVA_API_KEY=<key>, or store the key with kestrova-cli init\n");
    }

    // The call ran in the cloud: its document on standard output, `warning` alone on standard error.
    void expectCloud(const testkit::RunResult& r, const Value& document, const std::string& warning = "") {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, warning.empty() ? "" : "Warning: " + warning + "\n");
        EXPECT_EQ(parseJson(r.out).value_or(Value()), document) << r.out;
        EXPECT_EQ(cloud_.requests().size(), 1u);
    }

    const Value submitted_ = {{"request_id", "req-1"}, {"success", true}, {"task_id", "task-1"}};
    const Value queried_ = {{"task_id", "t-7"}, {"status", "completed"}};
    FakeCloud cloud_;
    CloudUser user_{cloud_.endpoint()};
};

TEST_F(CloudDispatchTest, CloudFirstWithAKeyRunsInTheCloudWithoutWarning) {
    expectCloud(run(kTrim, true), submitted_);
    const auto sent = cloud_.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/v1/tools/trim-video");
    EXPECT_EQ(sent.body, R"({"video_url":"https://media.test/v.mp4"})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + user_.apiKey);
}

TEST_F(CloudDispatchTest, CloudFlagOverridesALocalFirstConfiguration) {
    user_.writeConfig({{"mode", "local-first"}});
    expectCloud(run(with(kTrim, {"--cloud"}), true), submitted_);
}

TEST_F(CloudDispatchTest, CloudOnlyWithoutKeyUnderCloudFirst) {
    expectRefusedWithoutKey(run(kQuery, false), "云端凭据未配置，query-task 不支持本地执行");
}

TEST_F(CloudDispatchTest, CloudFirstWithoutKeyAndNotReady) {
    expectRefusedWithoutKey(run(kTrim, false), "云端凭据未配置；" + notReadyReason("trim-video"));
    expectRefusedWithoutKey(run({"video", "enhance-video", "--video-url", "https://media.test/v.mp4"}, false),
                            "云端凭据未配置；该命令不支持本地执行");
}

TEST_F(CloudDispatchTest, CloudOnlyUnderLocalFirst) {
    expectCloud(run(with(kQuery, {"--local"}), true), queried_);
    EXPECT_EQ(cloud_.requests().at(0).target, "/api/v1/tasks/t-7");
}

TEST_F(CloudDispatchTest, CloudOnlyUnderLocalFirstWithoutKey) {
    expectRefusedWithoutKey(run(with({"--local"}, kQuery), false),
                            "query-task 仅支持 cloud 执行，但当前未配置 KESTROVA_API_KEY");
}

TEST_F(CloudDispatchTest, LocalFirstNotReadyFallsBackToTheCloudWithAWarning) {
    const std::string warning = notReadyReason("trim-video") + "，降级到云端执行";
    expectCloud(run(with(kTrim, {"--local"}), true), submitted_, warning);
}

TEST_F(CloudDispatchTest, ConfiguredLocalFirstFallsBackTheSameWay) {
    user_.writeConfig({{"mode", "local-first"}});
    expectCloud(run(kTrim, true), submitted_, notReadyReason("trim-video") + "，降级到云端执行");
}

TEST_F(CloudDispatchTest, LocalFirstNotReadyWithoutKey) {
    expectRefusedWithoutKey(run(with(kTrim, {"--local"}), false),
                            notReadyReason("trim-video") + "；且云端凭据未配置，无法降级");
}

// fetch-file needs no local tool, so it is always ready locally: only --cloud is refused here.
TEST_F(CloudDispatchTest, FetchFileNeverGoesToTheCloud) {
    EXPECT_EQ(notReadyReason("fetch-file"), "");
    expectRefused(run({"shared", "fetch-file", "--url", "https://media.test/v.mp4", "--cloud"}, true),
                  "fetch-file 是本地文件拉取工具，不支持 --cloud");
}

TEST_F(CloudDispatchTest, BothOverridesAtOnce) {
    expectRefused(run(with(kTrim, {"--local", "--cloud"}), true), "`--local` 与 `--cloud` 不能同时使用");
}

// A stored key of blanks counts as set for the decision; the cloud executor then refuses it.
// Followed by the line on how to give a key, as every refusal for want of one is.
TEST_F(CloudDispatchTest, ABlankStoredKeyIsRefusedByTheCloudSide) {
    user_.writeConfig({{"mode", "cloud-first"}, {"api_key", "   "}});
    const auto r = run(kTrim, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "No cloud key: prefix one call with KESTROVA_API_KEY=<key>, or store the key with kestrova-cli init\n");
    EXPECT_EQ(parseJson(r.out).value_or(Value()),
              Value({{"error", "cloud 执行需要配置 KESTROVA_API_KEY"}, {"success", false}}));
    EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kestrova
