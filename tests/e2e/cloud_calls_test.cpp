// Cloud calls through the built binary against the fake cloud: the documents and exit statuses
// of answers, failures and task polling, and the HTTPS path with certificate verification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"
#include "support/json.hpp"

namespace kestrova {
namespace {

using testkit::jsonOf;

using testing::HasSubstr;
using testing::StartsWith;
using testkit::CloudUser;
using testkit::FakeCloud;
using testkit::jsonReply;
using testkit::Reply;

// The video is a remote URL, so nothing is uploaded first and the submission is a single POST.
const std::vector<std::string> kTrim = {"editing", "trim-video", "--video-url", "https://media.test/v.mp4"};

// With no `more`, the binary asks for the task once and does not poll; the polling options go
// after the task ID.
std::vector<std::string> query(const std::string& taskID, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"shared", "query-task", "--task-id", taskID};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The defaults match no finished call: -1 is not an exit status these tests expect, and the
// document stays a default Value.
struct Outcome {
    int status = -1;
    Value document;
};

class CloudCallsTest : public ::testing::Test {
protected:
    CloudCallsTest() { user_.writeEnvCache(); }

    // Runs a call; whatever happens, standard error stays empty and the key appears nowhere.
    Outcome call(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
        const auto r = user_.run(args, extra);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr(user_.apiKey)));
        auto document = parseJson(r.out);
        EXPECT_TRUE(document) << r.out;
        return {r.status, document ? *document : Value()};
    }

    FakeCloud cloud_;
    CloudUser user_{cloud_.endpoint()};
};

TEST_F(CloudCallsTest, AnswersOfASubmission) {
    const struct {
        Reply reply;
        int status;
        std::string document;
    } cases[] = {
        {jsonReply(
             400, jsonOf(R"({"error":{"code":"bad_input","message":"bad video"},"request_id":"r-4","task_id":"t-4"})")),
         1, R"({"error":{"error":{"code":"bad_input","message":"bad video"},"request_id":"r-4","task_id":"t-4"},
                "request_id":"r-4","success":false,"task_id":"t-4"})"},
        {Reply::text(500, ""), 1, R"({"error":"unknown error","success":false})"},
        {Reply::text(503, "  overloaded \n"), 1, R"({"error":"overloaded","success":false})"},
        {jsonReply(200, jsonOf("[1,2]")), 1,
         R"({"error":"json: cannot unmarshal array into Go value of type map[string]interface {}","success":false})"},
        {Reply::text(204, ""), 0, R"({"task_id":""})"},
        {jsonReply(200,
                   jsonOf(R"({"success":false,"error":{"code":"quota","message":"no quota"},"request_id":"r-b"})")),
         1, R"({"error":{"code":"quota","message":"no quota"},"request_id":"r-b","success":false})"},
        {jsonReply(202,
                   jsonOf(
                       R"({"success":true,"task_id":"t-ok","request_id":"r-ok","status":"queued","result":{"a":1}})")),
         0, R"({"request_id":"r-ok","success":true,"task_id":"t-ok"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        cloud_.server().on("POST", "/api/v1/tools/trim-video", c.reply);
        const Outcome outcome = call(kTrim);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.document, jsonOf(c.document));
    }
}

TEST_F(CloudCallsTest, ASynchronousToolPrintsItsResult) {
    const Outcome outcome = call({"image", "image-ocr", "--image-url", "https://media.test/i.png"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.document, jsonOf(R"({"received":{"image_url":"https://media.test/i.png"},"request_id":"req-1",
                                         "status":"completed","success":true,"tool":"image-ocr"})"));
    EXPECT_EQ(cloud_.requests().at(0).target, "/api/v1/tools-sync/image-ocr");
}

TEST_F(CloudCallsTest, TaskQueries) {
    cloud_.scriptTask(
        "t-f", {jsonReply(200, jsonOf(R"({"task_id":"t-f","status":"failed","error":{"code":"decode_error"}})"))});
    const Outcome failed = call(query("t-f"));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.document,
              jsonOf(R"({"error":{"code":"decode_error"},"status":"failed","success":false,"task_id":"t-f"})"));

    const Outcome unknown = call(query("t-none"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.document, jsonOf(R"({"error":{"error":{"code":"task_not_found","message":"task not found"},
                                         "task_id":"t-none"},"success":false,"task_id":"t-none"})"));
}

TEST_F(CloudCallsTest, ATaskIDCannotChangeTheEndpoint) {
    const std::string hostile = "../tools/x?y=1&z";
    cloud_.scriptTask(hostile, {jsonReply(200, {{"task_id", hostile}, {"status", "running"}})});
    const Outcome outcome = call(query(hostile));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.document, Value({{"task_id", hostile}, {"status", "running"}}));
    ASSERT_EQ(cloud_.requests().size(), 1u);
    EXPECT_EQ(cloud_.requests()[0].target, "/api/v1/tasks/..%2Ftools%2Fx%3Fy%3D1%26z");
}

TEST_F(CloudCallsTest, PollingUpToTheAttempts) {
    cloud_.scriptTask("t-run", {jsonReply(200, jsonOf(R"({"task_id":"t-run","status":"running","progress":1})"))});
    const Outcome outcome = call(query("t-run", {"--max-poll-attempts", "2", "--poll-interval-seconds", "0.05"}));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.document, jsonOf(R"({"task_id":"t-run","status":"running"})"));
    EXPECT_EQ(cloud_.requests().size(), 3u);
}

TEST_F(CloudCallsTest, PollingUntilComplete) {
    cloud_.scriptTask(
        "t-done",
        {jsonReply(200, jsonOf(R"({"task_id":"t-done","status":"queued"})")),
         jsonReply(200, jsonOf(R"({"task_id":"t-done","status":"running"})")),
         jsonReply(200,
                   jsonOf(R"({"task_id":"t-done","status":"completed","result":{"video_url":"https://o/v.mp4"}})"))});
    const Outcome outcome =
        call(query("t-done", {"--poll-complete", "--max-poll-attempts", "1", "--poll-interval-seconds", "0.05"}));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.document, jsonOf(R"({"task_id":"t-done","status":"completed","video_url":"https://o/v.mp4"})"));
    EXPECT_EQ(cloud_.requests().size(), 3u);
}

TEST_F(CloudCallsTest, AFailedPollEndsTheCall) {
    cloud_.scriptTask("t-gone", {jsonReply(200, jsonOf(R"({"task_id":"t-gone","status":"running"})")),
                                 jsonReply(410, jsonOf(R"({"message":"expired"})"))});
    const Outcome outcome = call(query("t-gone", {"--poll-complete", "--poll-interval-seconds", "0.05"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.document, jsonOf(R"({"error":"query-task 轮询失败: HTTP 410: expired","success":false})"));
}

TEST_F(CloudCallsTest, BadPollingOptionsSendNothing) {
    const Outcome negative = call(query("t-1", {"--max-poll-attempts", "-1"}));
    EXPECT_EQ(negative.status, 1);
    EXPECT_EQ(negative.document, jsonOf(R"({"error":"max_poll_attempts 不能小于 0","success":false})"));
    const Outcome zero = call(query("t-1", {"--poll-interval-seconds", "0"}));
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.document, jsonOf(R"({"error":"poll_interval_seconds 必须大于 0","success":false})"));
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudCallsTest, NoServiceListening) {
    std::string endpoint;
    {
        // The inner scope destroys the server once its URL is copied, leaving a well-formed
        // address where nothing listens.
        testkit::LoopbackServer gone;
        endpoint = gone.baseURL();
    }
    // Overrides the fixture's endpoint for this run. The added slash must not be doubled in the
    // URL that the error reports.
    const Outcome outcome = call(kTrim, {{"KESTROVA_ENDPOINT", endpoint + "/"}});
    EXPECT_EQ(outcome.status, 1);
    ASSERT_EQ(outcome.document.size(), 2u);
    EXPECT_EQ(outcome.document["success"], false);
    // Only the prefix is compared, as the text after it is the connection error itself.
    EXPECT_THAT(outcome.document["error"].get<std::string>(),
                StartsWith("POST " + endpoint + "/api/v1/tools/trim-video: "));
}

// The HTTPS path verifies the server: a certificate the binary's trust store holds works, the same
// server without that trust fails the call.
TEST(CloudTls, VerifiesTheServer) {
    // Declared first so that it is destroyed last, after the cloud and the user that work with its
    // certificate files.
    testkit::Sandbox certificates;
    const testkit::TlsFiles tls = testkit::makeSelfSignedCertificate(certificates);
    FakeCloud cloud({.keepBodies = true, .certFile = tls.certFile, .keyFile = tls.keyFile});
    // Over plain HTTP the trusted call could pass without proving anything about certificates, so
    // the test stops here.
    ASSERT_THAT(cloud.endpoint(), StartsWith("https://"));
    CloudUser user(cloud.endpoint());
    user.writeEnvCache();
    // A local file makes the trusted call upload before it submits, so both steps go over HTTPS.
    // The submission then gets `task-2`.
    user.sandbox().writeFile("clip.mp4", "tls clip");

    const auto trusted =
        user.run({"editing", "trim-video", "--video-url", "clip.mp4"}, {{"SSL_CERT_FILE", tls.certFile}});
    EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
    EXPECT_EQ(cloud.uploadsOf("tls clip"), 1);
    EXPECT_EQ(jsonOf(trusted.out)["task_id"], "task-2");

    const auto untrusted = user.run(kTrim);  // the system's trust store only
    EXPECT_EQ(untrusted.status, 1);
    const Value document = jsonOf(untrusted.out);
    EXPECT_EQ(document["success"], false);
    EXPECT_THAT(document["error"].get<std::string>(),
                StartsWith("POST " + cloud.endpoint() + "/api/v1/tools/trim-video: "));
    // The prefix above would also match a refused connection; this word ties the failure to
    // certificate verification.
    EXPECT_THAT(document["error"].get<std::string>(), HasSubstr("certificate"));
    EXPECT_EQ(cloud.requestsTo("/api/v1/tools/").size(), 1u);  // the untrusted call never got through
}

}  // namespace
}  // namespace kestrova
