// Tool calls that run in the cloud, against the fake cloud service: a submission answers with its
// task reference as the command does, and shared_query_task polls the task with progress.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"
#include "support/json.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

using testkit::jsonOf;
using testkit::jsonReply;

TEST(McpCloudCalls, ASubmissionGivesItsTaskAndQueryTaskPollsItWithProgress) {
    testkit::FakeCloud cloud;
    cloud.scriptTask("task-7", {jsonReply(200, jsonOf(R"({"task_id":"task-7","status":"running"})")),
                                jsonReply(200, jsonOf(R"({"task_id":"task-7","status":"running"})")),
                                jsonReply(200, jsonOf(R"({"task_id":"task-7","status":"completed",
                                                          "result":{"video_url":"https://cdn.test/out.mp4"}})"))});
    testkit::CloudUser user(cloud.endpoint());
    user.writeEnvCache();
    const std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"editing_trim_video","arguments":{"video_url":"https://v.test/x.mp4","end_time":5}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"shared_query_task","arguments":{"task_id":"task-7","poll_complete":true,"poll_interval_seconds":0.3},"_meta":{"progressToken":9}}})"
        "\n";
    const auto run = testkit::run(testkit::cliPath(), {"mcp"}, user.env(), input);
    ASSERT_EQ(run.status, 0) << run.err;

    std::map<double, Value> answers;
    std::vector<Value> progress;
    for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const Value message = jsonOf(run.out.substr(start, end - start));
        if (message.contains("id")) answers[message["id"].get<double>()] = message["result"];
        if (stringMember(message, "method") == "notifications/progress") progress.push_back(message["params"]);
    }
    ASSERT_EQ(answers.size(), 3u) << run.out;
    const Value submitted = answers[1]["structuredContent"];
    EXPECT_EQ(submitted["success"], true);
    EXPECT_TRUE(submitted["task_id"].is_string());
    EXPECT_EQ(answers[1]["isError"], false);
    EXPECT_EQ(jsonOf(R"({"end_time":5,"video_url":"https://v.test/x.mp4"})"),
              jsonOf(cloud.requestsTo("/api/v1/tools/trim-video").at(0).body));

    EXPECT_EQ(answers[2]["structuredContent"],
              jsonOf(R"({"task_id":"task-7","status":"completed","video_url":"https://cdn.test/out.mp4"})"));
    // Neither result names a file of this machine.
    EXPECT_EQ(answers[2]["content"].size(), 1u);
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["progressToken"], 9);
        if (i > 0) {
            EXPECT_GT(progress[i]["progress"].get<double>(), progress[i - 1]["progress"].get<double>());
        }
    }
    EXPECT_THAT(progress.back()["message"].get<std::string>(), ::testing::HasSubstr("query-task  status running"));
}

}  // namespace
}  // namespace kestrova
