#include "cloud/executor.hpp"

#include <set>

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "cloud/api_info.hpp"
#include "cloud/polling.hpp"
#include "cloud/responses.hpp"
#include "output/document.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_http.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::cloud {
namespace {

using testkit::jsonOf;

using namespace std::chrono_literals;
using testkit::TestContext;

constexpr std::string_view kEndpoint = "https://api.test";

std::string url(std::string_view path) { return std::string(kEndpoint) + std::string(path); }

// Notes the (manual) time of every request before the fake answers it.
class StampingClient final : public http::Client {
public:
    Result<http::Response> send(const http::Request& request) override {
        // The stamp is taken before the request is handed on, so it marks the moment of sending,
        // and a request that the fake fails is counted too.
        stamps.push_back(clock->now());
        return inner->send(request);
    }
    // Neither pointer is owned, and send uses both without a check, so they have to be set before
    // the first request.
    http::Client* inner = nullptr;
    Clock* clock = nullptr;
    std::vector<TimePoint> stamps;
};

// An invocation whose requests go to the scripted fake `http`, stamped with the manual clock.
struct CloudTest {
    // The context needs the stamping client's address and the stamping client needs the context's
    // fake and clock. The circle is closed here in the body, once both members exist. As the
    // pointers lead into this object, it has to stay where it was built.
    CloudTest() {
        stamping.inner = &test.http;
        stamping.clock = &test.clock;
        // Whatever a command looks up under the home directory then stays inside the sandbox.
        test.set("HOME", box.home());
    }
    testkit::Sandbox box;
    // Declared before `test`, whose initialiser takes its address, so it is also destroyed after
    // it.
    StampingClient stamping;
    TestContext test{systemProcessRunner(), &stamping};

    Status execute(const std::string& command, const Value& params, std::string key = "sk-unit") {
        return Execute(test.ctx(), command, params, {std::move(key), std::string(kEndpoint), "", ""});
    }
    Value document() { return jsonOf(test.out()); }
    // The time of each request, counted from the first.
    std::vector<std::chrono::nanoseconds> offsets() const {
        std::vector<std::chrono::nanoseconds> out;
        // front() is evaluated only inside the loop, so a run without requests gives an empty list
        // instead of reading an empty vector.
        for (TimePoint stamp : stamping.stamps) out.push_back(stamp - stamping.stamps.front());
        return out;
    }
};

// The first operand keeps error() from being read on a success. A failure of another kind does not
// count, so these checks also pin the category.
bool failedAsBusiness(const Status& status) { return !status && output::isBusinessFailure(status.error()); }

TEST(CloudRegistry, ServesEveryCapabilityButFetchFile) {
    std::set<std::string> catalogNames;
    for (const auto& meta : catalog::capabilityList()) {
        if (meta.Name != "fetch-file") catalogNames.emplace(meta.Name);
    }
    std::set<std::string> registryNames;
    std::set<std::string> sync;
    for (const auto& [name, info] : apiInfoRegistry()) {
        registryNames.insert(name);
        SCOPED_TRACE(name);
        if (name == "query-task") {
            EXPECT_EQ(info.Method, "GET");
            EXPECT_EQ(info.Path, "/api/v1/tasks/{task_id}");
        } else if (isSyncCommand(name)) {
            sync.insert(name);
            EXPECT_EQ(info.Method, "POST");
            EXPECT_EQ(info.Path, "/api/v1/tools-sync/" + name);
        } else {
            EXPECT_EQ(info.Method, "POST");
            EXPECT_EQ(info.Path, "/api/v1/tools/" + name);
        }
    }
    EXPECT_EQ(apiInfoRegistry().size(), 39u);
    EXPECT_EQ(registryNames, catalogNames);
    EXPECT_EQ(sync, (std::set<std::string>{"image-ocr", "erase-image", "remove-image-background", "enhance-image",
                                           "evaluate-image-quality"}));
    EXPECT_EQ(findAPIInfo("fetch-file"), nullptr);
}

TEST(CloudOptions, ValueReadings) {
    const Value big = 1e30;
    EXPECT_EQ(*parseFloat64(Value(" 0.5 ")), 0.5);
    EXPECT_EQ(*parseFloat64(Value(std::int64_t{3})), 3.0);
    EXPECT_FALSE(parseFloat64(Value("abc")));
    EXPECT_FALSE(parseFloat64(Value(true)));
    // A fractional number is cut towards zero, so 2.7 gives 2 and -2.7 gives -2, not -3.
    EXPECT_EQ(*parseInt(Value(2.7)), 2);
    EXPECT_EQ(*parseInt(Value(-2.7)), -2);
    // Text is trimmed and read as decimal even with a leading zero, so ` -08 ` is -8 and not a
    // malformed octal number.
    EXPECT_EQ(*parseInt(Value(" -08 ")), -8);
    EXPECT_EQ(*parseInt(Value(std::int64_t{-5})), -5);
    // 1e30 does not fit into 64 bits and is held at the largest value instead of overflowing.
    EXPECT_EQ(*parseInt(big), std::numeric_limits<std::int64_t>::max());
    // A fraction is accepted from a number but not from text: 2.7 is cut, while `"2.5"` is
    // refused. Hexadecimal and digit separators are refused as well.
    for (const Value& bad : {Value("2.5"), Value("0x10"), Value("1_000"), Value(""), Value(false), Value::array()}) {
        EXPECT_FALSE(parseInt(bad)) << bad.dump();
    }
    for (const char* yes : {"1", "t", "T", "TRUE", "true", "True", " true "})
        EXPECT_TRUE(*parseBool(Value(yes))) << yes;
    for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*parseBool(Value(no))) << no;
    // Only the listed spellings count, so mixed case such as `tRUE` fails, and the number 1.0
    // fails although the text `1` is accepted.
    for (const Value& bad : {Value("yes"), Value("tRUE"), Value(1.0)}) EXPECT_FALSE(parseBool(bad)) << bad.dump();
}

TEST(CloudOptions, SplitOffForQueryTaskOnly) {
    // A case that leaves out the last three members expects the defaults: ten seconds, no attempts
    // and no polling to completion. The value 1e-10 is above zero and so passes the range check,
    // yet it is a tenth of a nanosecond and becomes an interval of 0.
    const struct {
        std::string params;
        std::string error;  // "" when the split succeeds
        std::chrono::nanoseconds interval = 10s;
        std::int64_t attempts = 0;
        bool complete = false;
    } cases[] = {
        {R"({"task_id":"t"})", ""},
        {R"({"task_id":"t","poll_interval_seconds":"0.5","max_poll_attempts":2.7,"poll_complete":"true"})", "", 500ms,
         2, true},
        {R"({"poll_interval_seconds":1e-10})", "", 0ns},
        {R"({"poll_interval_seconds":0})", "poll_interval_seconds 必须大于 0"},
        {R"({"poll_interval_seconds":-1})", "poll_interval_seconds 必须大于 0"},
        {R"({"poll_interval_seconds":"abc"})", "poll_interval_seconds 必须是数字"},
        {R"({"poll_interval_seconds":"nan"})", "poll_interval_seconds 必须是数字"},
        {R"({"max_poll_attempts":"x"})", "max_poll_attempts 必须是整数"},
        {R"({"max_poll_attempts":-1})", "max_poll_attempts 不能小于 0"},
        {R"({"poll_complete":"yes"})", "poll_complete 必须是布尔值"},
        // The first failure in the fixed order wins.
        {R"({"poll_complete":"yes","max_poll_attempts":-1})", "max_poll_attempts 不能小于 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        auto split = splitQueryTaskOptions("query-task", jsonOf(c.params));
        if (!c.error.empty()) {
            ASSERT_FALSE(split);
            EXPECT_EQ(split.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(split) << split.error().message();
        EXPECT_EQ(split->options.PollInterval, c.interval);
        EXPECT_EQ(split->options.MaxAttempts, c.attempts);
        EXPECT_EQ(split->options.PollComplete, c.complete);
        // The options steer the polling on this side, so they must be gone from the parameters
        // that make up the request.
        for (const char* option : {"poll_interval_seconds", "max_poll_attempts", "poll_complete"}) {
            EXPECT_FALSE(split->request.contains(option));
        }
    }
    // `yes` would be refused for query-task. For another command the member is an ordinary
    // parameter and is neither read nor removed.
    const Value others = jsonOf(R"({"poll_complete":"yes","video_url":"x"})");
    auto kept = splitQueryTaskOptions("trim-video", others);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->request, others);
}

TEST(CloudResponses, TheThreeShapesAndTheBusinessFailure) {
    // trim-video is reduced to success, task_id and request_id, and task_id is present even when
    // empty; a success that is text and not a boolean is dropped. image-ocr lays the members of
    // `result` over the top level, so its `from result` replaces the outer `done`. Ids that are
    // null or `<nil>` vanish, and so does a `result` that is a list.
    const struct {
        std::string command, answer, document;
    } cases[] = {
        {"trim-video", R"({"success":true,"task_id":"t1","request_id":"r1","status":"queued","result":{"x":1}})",
         R"({"success":true,"task_id":"t1","request_id":"r1"})"},
        {"trim-video", R"({})", R"({"task_id":""})"},
        {"trim-video", R"({"success":"false","task_id":42})", R"({"task_id":"42"})"},
        {"image-ocr", R"({})", R"({})"},
        {"image-ocr",
         R"({"success":true,"request_id":"r","status":"done","result":{"status":"from result","text":"hi"}})",
         R"({"success":true,"request_id":"r","status":"from result","text":"hi"})"},
        {"image-ocr", R"({"request_id":null,"task_id":"<nil>","result":[1]})", R"({})"},
        {"query-task", R"({})", R"({})"},
        {"query-task", R"({"status":"running","request_id":"r"})",
         R"({"task_id":"","status":"running","request_id":"r"})"},
        {"query-task", R"({"task_id":"t","status":" Completed ","result":{"video_url":"https://o/v.mp4"}})",
         R"({"task_id":"t","status":"Completed","video_url":"https://o/v.mp4"})"},
        {"query-task", R"({"task_id":"t","status":"FAILED","error":{"code":"E"}})",
         R"({"task_id":"t","status":"FAILED","success":false,"error":{"code":"E"}})"},
        {"query-task", R"({"task_id":"t","status":"cancelled","error":null,"result":{"success":true}})",
         R"({"task_id":"t","status":"cancelled","success":true})"},
        {"query-task", R"({"success":false,"error":"quota","task_id":"t"})",
         R"({"success":false,"error":"quota","task_id":"t"})"},
    };
    // query-task also lifts the result's members, and a failed task gains `success: false` and its
    // error. In the cancelled case the result brings `success: true`, which prevails, and the null
    // error is left out. An answer that itself says `success: false` keeps its error, without an
    // added status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.answer);
        EXPECT_EQ(formatCommandResponse(c.command, jsonOf(c.answer)), jsonOf(c.document));
    }
    // The status is trimmed and then compared as a whole word, so `completing` does not end a task
    // although it begins like `completed`. A completed task has ended but has not failed.
    EXPECT_TRUE(isTerminalTaskStatus(jsonOf(R"({"status":" canceled "})")));
    EXPECT_FALSE(isTerminalTaskStatus(jsonOf(R"({"status":"completing"})")));
    EXPECT_FALSE(isTerminalFailure(jsonOf(R"({"status":"completed"})")));
}

TEST(CloudExecute, AKeyOfWhiteSpaceSendsNothingAndSaysHowToGiveOne) {
    CloudTest t;
    EXPECT_TRUE(failedAsBusiness(t.execute("trim-video", jsonOf(R"({"video_url":"https://v/x.mp4"})"), " \t ")));
    EXPECT_EQ(t.document(), jsonOf(R"({"success":false,"error":"cloud 执行需要配置 KESTROVA_API_KEY"})"));
    EXPECT_EQ(t.test.err(),
              "No cloud key: prefix one call with KESTROVA_API_KEY=<key>, or store the key with kestrova-cli init\n");
    EXPECT_TRUE(t.test.http.requests().empty());
}

TEST(CloudExecute, NormalisesNamesAndKeysAndEscapesTheTaskID) {
    CloudTest t;
    t.test.http.on("GET", url("/api/v1/tasks/..%2Ftools%2Fx%3Fy"))
        .respond(200, R"({"task_id":"../tools/x?y","status":"running"})");
    ASSERT_TRUE(t.execute("  Query_Task ", jsonOf(R"({" task-id ":"../tools/x?y"})")));
    EXPECT_EQ(t.document(), jsonOf(R"({"task_id":"../tools/x?y","status":"running"})"));
    const auto sent = t.test.http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.timeout, std::chrono::seconds(600));
    EXPECT_EQ(testkit::headerValue(sent[0].request.headers, "Authorization"), "Bearer sk-unit");
}

TEST(CloudExecute, OptionsOfOtherCommandsAreSentAsParameters) {
    CloudTest t;
    t.test.http.on("POST", url("/api/v1/tools/trim-video"))
        .respond(200, R"({"success":true,"task_id":"t9","request_id":"r9"})");
    // The name is normalised to `poll_complete` but stays in the body, since polling options are
    // split off for query-task alone.
    ASSERT_TRUE(t.execute("trim-video", jsonOf(R"({"video_url":"https://v/x.mp4","poll-complete":true})")));
    EXPECT_EQ(t.document(), jsonOf(R"({"success":true,"task_id":"t9","request_id":"r9"})"));
    EXPECT_EQ(t.test.http.requests().at(0).body, R"({"poll_complete":true,"video_url":"https://v/x.mp4"})");
}

TEST(CloudExecute, FailuresArePrintedWithTheTaskTheyConcern) {
    CloudTest t;
    t.test.http.on("GET", url("/api/v1/tasks/t-404")).respond(404, R"({"error":{"message":"task not found"}})");
    EXPECT_TRUE(failedAsBusiness(t.execute("query-task", jsonOf(R"({"task_id":"t-404"})"))));
    // The whole 404 body is placed under `error`, which is why that name appears twice. The body
    // names no task, so the id comes from the command's parameters.
    EXPECT_EQ(t.document(),
              jsonOf(R"({"success":false,"error":{"error":{"message":"task not found"}},"task_id":"t-404"})"));

    CloudTest business;
    // An HTTP 200 answer with `success: false` is a failure too, and here its error is taken over
    // without a further level.
    business.test.http.on("POST", url("/api/v1/tools-sync/image-ocr"))
        .respond(200, R"({"success":false,"error":{"code":"quota"},"request_id":"r1"})");
    EXPECT_TRUE(failedAsBusiness(business.execute("image-ocr", jsonOf(R"({"image_url":"https://i/x.png"})"))));
    EXPECT_EQ(business.document(), jsonOf(R"({"success":false,"error":{"code":"quota"},"request_id":"r1"})"));

    CloudTest transport;
    // There is no answer at all in this case, so the document has the transport's text and, with
    // no task in the parameters, no id.
    transport.test.http.on("POST", url("/api/v1/tools/trim-video"))
        .failWith("POST https://api.test/api/v1/tools/trim-video: timed out after 600000 ms");
    EXPECT_TRUE(failedAsBusiness(transport.execute("trim-video", jsonOf(R"({"video_url":"https://v/x.mp4"})"))));
    EXPECT_EQ(
        transport.document(),
        jsonOf(
            R"({"success":false,"error":"POST https://api.test/api/v1/tools/trim-video: timed out after 600000 ms"})"));
}

TEST(CloudPolling, WaitsBeforeEachRepeatedQueryUpToTheAttempts) {
    CloudTest t;
    t.test.http.on("GET", url("/api/v1/tasks/t1")).respond(200, R"({"task_id":"t1","status":"running"})");
    ASSERT_TRUE(t.execute("query-task", jsonOf(R"({"task_id":"t1","max_poll_attempts":3})")));
    // The attempts count the repeats, not the first query: 1 + 3 = 4 requests at 0, 10, 20 and 30
    // seconds. The wait comes before each repeat, so none follows the last one.
    EXPECT_EQ(t.offsets(), (std::vector<std::chrono::nanoseconds>{0s, 10s, 20s, 30s}));
    EXPECT_EQ(t.test.clock.sleeps, (std::vector<std::chrono::nanoseconds>{10s, 10s, 10s}));
    // Running out of attempts is not a failure; the latest answer is printed as it stands.
    EXPECT_EQ(t.document(), jsonOf(R"({"task_id":"t1","status":"running"})"));
}

// A front end that reports progress (the MCP server) hears of each attempt, of the attempts asked
// for; the stop of the call ends the wait at once, before the next query is sent.
TEST(CloudPolling, ReportsItsAttemptsAndEndsWhenItsCallIsStopped) {
    CloudTest t;
    t.test.http.on("GET", url("/api/v1/tasks/t1")).respond(200, R"({"task_id":"t1","status":"running"})");
    std::vector<std::pair<double, double>> reports;
    t.test.ctx().progress = [&](const ProgressReport& report) { reports.emplace_back(report.done, report.total); };
    ASSERT_TRUE(t.execute("query-task", jsonOf(R"({"task_id":"t1","max_poll_attempts":3})")));
    EXPECT_EQ(reports, (std::vector<std::pair<double, double>>{{1, 3}, {1, 3}, {2, 3}, {3, 3}}));

    CloudTest stopped;
    stopped.test.http.on("GET", url("/api/v1/tasks/t1")).respond(200, R"({"task_id":"t1","status":"running"})");
    StopSource stop;
    stopped.test.ctx().stop = stop.token();
    stopped.test.ctx().progress = [&](const ProgressReport&) { stop.requestStop(); };
    EXPECT_TRUE(failedAsBusiness(stopped.execute("query-task", jsonOf(R"({"task_id":"t1","poll_complete":true})"))));
    EXPECT_EQ(stopped.document(), jsonOf(R"({"success":false,"error":"query-task 轮询失败: cancelled"})"));
    EXPECT_EQ(stopped.stamping.stamps.size(), 1u);
}

TEST(CloudPolling, PollCompleteIgnoresTheAttemptsAndStopsAtTheEnd) {
    CloudTest t;
    // The first three queries use up this rule and the fourth reaches the next one, so the task
    // completes at 1.5 seconds. With the single attempt honoured, polling would have stopped after
    // two queries.
    t.test.http.on("GET", url("/api/v1/tasks/t2")).times(3).respond(200, R"({"task_id":"t2","status":"running"})");
    t.test.http.on("GET", url("/api/v1/tasks/t2"))
        .respond(200, R"({"task_id":"t2","status":"completed","result":{"out":"v"}})");
    ASSERT_TRUE(t.execute("query-task", jsonOf(R"({"task_id":"t2","max_poll_attempts":1,"poll_complete":true,
                                                 "poll_interval_seconds":"0.5"})")));
    EXPECT_EQ(t.offsets(), (std::vector<std::chrono::nanoseconds>{0ms, 500ms, 1000ms, 1500ms}));
    EXPECT_EQ(t.document(), jsonOf(R"({"task_id":"t2","status":"completed","out":"v"})"));
}

TEST(CloudPolling, EndsAtOnceOnATerminalAnswer) {
    CloudTest done;
    done.test.http.on("GET", url("/api/v1/tasks/t3")).respond(200, R"({"task_id":"t3","status":"completed"})");
    ASSERT_TRUE(done.execute("query-task", jsonOf(R"({"task_id":"t3","poll_complete":true})")));
    // The first answer is already final, so no wait starts even though polling to completion was
    // asked for.
    EXPECT_TRUE(done.test.clock.sleeps.empty());

    CloudTest failed;
    failed.test.http.on("GET", url("/api/v1/tasks/t4")).times(1).respond(200, R"({"task_id":"t4","status":"queued"})");
    failed.test.http.on("GET", url("/api/v1/tasks/t4"))
        .respond(200, R"({"task_id":"t4","status":"failed","error":"decode"})");
    EXPECT_TRUE(failedAsBusiness(failed.execute("query-task", jsonOf(R"({"task_id":"t4","max_poll_attempts":5})"))));
    // Five repeats were allowed, but the failed status ends the polling after the first. The
    // document keeps the shape of a task answer while the command itself returns a failure.
    EXPECT_EQ(failed.test.http.requests().size(), 2u);
    EXPECT_EQ(failed.document(), jsonOf(R"({"task_id":"t4","status":"failed","success":false,"error":"decode"})"));
}

TEST(CloudPolling, AFailedQueryEndsThePolling) {
    CloudTest t;
    t.test.http.on("GET", url("/api/v1/tasks/t5")).times(1).respond(200, R"({"task_id":"t5","status":"running"})");
    t.test.http.on("GET", url("/api/v1/tasks/t5")).respond(404, R"({"message":"not found","task_id":"t5"})");
    EXPECT_TRUE(failedAsBusiness(t.execute("query-task", jsonOf(R"({"task_id":"t5","poll_complete":true})"))));
    // The failed repeat is wrapped in a text about polling, so the document has that text in place
    // of the answer's object. Polling to completion does not retry it.
    EXPECT_EQ(t.document(), jsonOf(R"({"success":false,"error":"query-task 轮询失败: HTTP 404: not found"})"));
}

TEST(CloudPolling, InvalidOptionsSendNothing) {
    // Each set has a task id, which leaves the option as the only reason to fail. Were an option
    // checked later, the empty request list below would notice it.
    for (const char* params :
         {R"({"task_id":"t","poll_interval_seconds":0})", R"({"task_id":"t","max_poll_attempts":-2})",
          R"({"task_id":"t","poll_complete":"maybe"})"}) {
        SCOPED_TRACE(params);
        CloudTest t;
        EXPECT_TRUE(failedAsBusiness(t.execute("query-task", jsonOf(params))));
        EXPECT_EQ(t.document()["success"], false);
        EXPECT_TRUE(t.test.http.requests().empty());
    }
}

TEST(CloudPolling, NeedsATaskIDToPoll) {
    CloudTest t;
    // Neither the parameters nor this answer name a task, so there is no id to repeat the query
    // with, and the document reports that instead of the running status.
    t.test.http.on("GET", url("/api/v1/tasks/{task_id}")).respond(200, R"({"status":"running"})");
    EXPECT_TRUE(failedAsBusiness(t.execute("query-task", jsonOf(R"({"max_poll_attempts":2})"))));
    EXPECT_EQ(t.document(), jsonOf(R"({"success":false,"error":"query-task 轮询需要 task_id"})"));
}

}  // namespace
}  // namespace kestrova::cloud
