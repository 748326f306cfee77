#include "cloud/client.hpp"

#include <gtest/gtest.h>

#include "build/version.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_http.hpp"
#include "support/format.hpp"
#include "support/loopback_server.hpp"
#include "support/test_context.hpp"

namespace kestrova::cloud {
namespace {

using testkit::jsonOf;

using testkit::TestContext;

// A client of the fake transport of `test` for the endpoint and key given.
Client clientOf(TestContext& test, std::string endpoint = "https://api.test", std::string key = "sk-1") {
    // The options take the key before the endpoint, the reverse of this function's parameters;
    // both are strings, so a swap would still compile.
    return NewClient(test.ctx(), {std::move(key), std::move(endpoint), "", ""});
}

TEST(CloudClient, JoinsEndpointAndPathWithOneSlash) {
    TestContext test;
    const struct {
        std::string endpoint, path, url;
    } cases[] = {
        {"https://api.test", "/api/v1/x", "https://api.test/api/v1/x"},
        {"https://api.test///", "//api/v1/x", "https://api.test/api/v1/x"},
        {"https://api.test/prefix/", "api/v1/x", "https://api.test/prefix/api/v1/x"},
        {"  https://api.test  ", "/x", "https://api.test/x"},
        {"   ", "/x", "https://api.kestrova.com/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint + " + " + c.path);
        auto request = clientOf(test, c.endpoint).newRequest("GET", c.path, nullptr, nullptr);
        ASSERT_TRUE(request) << request.error().message();
        EXPECT_EQ(request->url, c.url);
    }
}

TEST(CloudClient, SendsTheClientHeadersAndTheKeyOnlyAsBearerToken) {
    TestContext test;
    test.set("KESTROVA_SURFACE", "agent");
    test.set("TERM_PROGRAM", "vscode");
    auto request = clientOf(test, "https://api.test", "  sk-padded  ").newRequest("GET", "/x", nullptr, nullptr);
    ASSERT_TRUE(request);
    const http::Headers want = {{"Accept", "application/json"},       {"Content-Type", "application/json"},
                                {"x-surface", "cli/agent"},           {"X-Zaq-Cli-Runtime", "vscode"},
                                {"X-Zaq-Task-Source", "cli"},         {"X-Zaq-Cli-Version", build::Version},
                                {"Authorization", "Bearer sk-padded"}};
    EXPECT_EQ(request->headers, want);
    EXPECT_EQ(request->timeout, std::chrono::seconds(600));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(request->body));

    auto anonymous = clientOf(test, "https://api.test", "").newRequest("GET", "/x", nullptr, nullptr);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(testkit::headerValue(anonymous->headers, "Authorization"), "");
    EXPECT_EQ(anonymous->headers.size(), want.size() - 1);
}

TEST(CloudClient, EscapesQueryValuesAndWritesCompactEscapedBodies) {
    TestContext test;
    const Client client = clientOf(test);
    // Members are written in key order, so `a` leads although `b` is listed first. A space becomes
    // `%20`, and `&` and `=` inside a value are escaped so that they cannot split it into further
    // parameters.
    const Value query = {{"b", "x&y=z w"}, {"a", 1.5}, {"flag", true}};
    auto get = client.newRequest("GET", "/q", &query, nullptr);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->url, "https://api.test/q?a=1.5&b=x%26y%3Dz%20w&flag=true");

    // An empty object adds no question mark to the URL, but as a body it is still sent, as `{}`.
    const Value empty = Value::object();
    EXPECT_EQ(client.newRequest("GET", "/q", &empty, nullptr)->url, "https://api.test/q");
    const Value body = {{"z", "<a & b>"}, {"a", Value::array({1, "x"})}};
    auto post = client.newRequest("POST", "/p", nullptr, &body);
    ASSERT_TRUE(post);
    EXPECT_EQ(std::get<std::string>(post->body), R"({"a":[1,"x"],"z":"\u003ca \u0026 b\u003e"})");
    EXPECT_EQ(std::get<std::string>(client.newRequest("POST", "/p", nullptr, &empty)->body), "{}");

    // JSON has no form for NaN, so building the request has to fail here instead of sending an
    // altered value.
    const Value unencodable = {{"n", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_FALSE(client.newRequest("POST", "/p", nullptr, &unencodable));
}

TEST(CloudClient, AnswersBecomePayloadsOrErrors) {
    // Below 400 the body must be a JSON object, with an empty body or `null` read as `{}`. From
    // 400 up a text is searched for: in `{"error":{"message":"
    // ","error":"inner"},"message":"outer"}` the blank message is passed over and `inner` is found
    // before `outer` is reached. With no usable text the raw body is shown, and an empty body
    // gives the reason phrase, which 599 does not have.
    const struct {
        int status;
        std::string body;
        std::string payload;  // the payload, or "!" + the error text
    } cases[] = {
        {200, R"({"task_id":"t1"})", R"({"task_id":"t1"})"},
        {204, "", "{}"},
        {200, "null", "{}"},
        {302, R"({"moved":true})", R"({"moved":true})"},
        {200, "[1,2]", "!json: cannot unmarshal array into Go value of type map[string]interface {}"},
        {200, "\"text\"", "!json: cannot unmarshal string into Go value of type map[string]interface {}"},
        {200, "not json", "!invalid character 'o' in literal null (expecting 'u')"},
        {500, R"({"message":"boom"})", "!HTTP 500: boom"},
        {502, "", "!HTTP 502: Bad Gateway"},
        {404, "  gone away \n", "!HTTP 404: gone away"},
        {599, "", "!HTTP 599: "},
        {400, R"({"error":{"message":" ","error":"inner"},"message":"outer"})", "!HTTP 400: inner"},
        {400, R"({"error":{"msg":"m1"},"message":"outer"})", "!HTTP 400: m1"},
        {400, R"({"error":{},"msg":"from msg"})", "!HTTP 400: from msg"},
        {400, R"({"error":"  plain text  "})", "!HTTP 400: plain text"},
        {400, R"({"error":null,"code":7})", R"(!HTTP 400: {"error":null,"code":7})"},
        {400, R"([{"message":"in a list"}])", R"(!HTTP 400: [{"message":"in a list"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Every case scripts the same URL, so a new context keeps it from meeting the answer of an
        // earlier one.
        TestContext test;
        test.http.on("GET", "https://api.test/x").respond(c.status, c.body);
        const Client client = clientOf(test);
        auto answer = client.send(*client.newRequest("GET", "/x", nullptr, nullptr));
        // Expected payloads are JSON objects and start with a brace, so a leading `!` can mark an
        // error without ambiguity.
        if (c.payload.starts_with("!")) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message(), c.payload.substr(1));
            const auto* api = dynamic_cast<const APIError*>(answer.error().detail());
            // Only HTTP failures carry an APIError as detail; a 200 answer that cannot be read as
            // an object fails without one.
            EXPECT_EQ(api != nullptr, c.status >= 400);
            if (api != nullptr) {
                // The detail keeps the body as received, so `  gone away \n` stays padded here
                // although the message shows it trimmed.
                EXPECT_EQ(api->Body, c.body);
            }
        } else {
            ASSERT_TRUE(answer) << answer.error().message();
            EXPECT_EQ(*answer, jsonOf(c.payload));
        }
    }
}

TEST(CloudClient, TextFormOfMembers) {
    // Numbers take the form of a floating-point value in Go's default format, hence 42 stays `42`
    // but 1000000 becomes `1e+06`. Null, the literal text `<nil>` and an absent member all read as
    // empty.
    const Value payload =
        jsonOf(R"({"n":42,"big":1000000,"s":"  x  ","nul":null,"nil":"<nil>","b":false,"l":[1,"a"]})");
    const struct {
        std::string name, text;
    } cases[] = {{"n", "42"}, {"big", "1e+06"}, {"s", "x"},     {"nul", ""},
                 {"nil", ""}, {"b", "false"},   {"l", "[1 a]"}, {"absent", ""}};
    for (const auto& c : cases) EXPECT_EQ(extractStringField(payload, c.name), c.text) << c.name;
    EXPECT_EQ(extractTaskID(Value()), "");
    EXPECT_EQ(extractRequestID(jsonOf(R"({"request_id":" r-1 "})")), "r-1");
}

TEST(CloudClient, FailureDocuments) {
    // The answer's object becomes the `error` member as a whole, and its two ids are also copied
    // to the top level.
    const Error apiWithObject =
        newAPIError(500, R"({"code":"E1","message":"boom","request_id":"r-9","task_id":"t-9"})");
    EXPECT_EQ(errorResponse(apiWithObject, "", ""),
              jsonOf(R"({"success":false,"error":{"code":"E1","message":"boom","request_id":"r-9","task_id":"t-9"},
                       "request_id":"r-9","task_id":"t-9"})"));
    // An id passed by the caller wins over the one in the answer.
    EXPECT_EQ(errorResponse(apiWithObject, "mine", "req-mine")["task_id"], "mine");
    // The document is built from the answer's body, not from the error's message, so the `Bad
    // Gateway` text does not appear for an empty body.
    EXPECT_EQ(errorResponse(newAPIError(502, ""), "", ""), jsonOf(R"({"success":false,"error":"unknown error"})"));
    EXPECT_EQ(errorResponse(newAPIError(503, " busy \n"), "t", ""),
              jsonOf(R"({"success":false,"error":"busy","task_id":"t"})"));
    // Wrapped, the answer is no longer printed: the text carries it.
    EXPECT_EQ(errorResponse(errorf("query-task 轮询失败: %w", apiWithObject), "", ""),
              jsonOf(R"({"success":false,"error":"query-task 轮询失败: HTTP 500: boom"})"));
    EXPECT_EQ(errorResponse(Error(""), "", ""), jsonOf(R"({"success":false,"error":"unknown error"})"));

    // Ids are turned into text, so 7 becomes `"7"`, and an empty one is left out.
    EXPECT_EQ(businessFailureResponse(
                  jsonOf(R"({"success":false,"error":{"code":"quota"},"task_id":7,"request_id":""})")),
              jsonOf(R"({"success":false,"error":{"code":"quota"},"task_id":"7"})"));
    EXPECT_EQ(businessFailureResponse(jsonOf(R"({"success":false,"error":null})")),
              jsonOf(R"({"success":false,"error":"unknown error"})"));
    // An empty error text is kept as it is; only null is replaced by `unknown error`.
    EXPECT_EQ(businessFailureResponse(jsonOf(R"({"success":false,"error":""})")),
              jsonOf(R"({"success":false,"error":""})"));
}

TEST(CloudClient, CallFillsThePathAndSendsTheRestAsQueryOrBody) {
    TestContext test;
    test.http.on("GET", "https://api.test/api/v1/tasks/a%2F..%3Fb%20c?extra=x%26y")
        .respond(200, R"({"status":"running"})");
    test.http.on("POST", "https://api.test/api/v1/tools/trim-video").respond(200, R"({"task_id":"t"})");
    const Client client = clientOf(test);
    // The id fills the placeholder as one path segment: `a/..?b c` becomes `a%2F..%3Fb%20c`, so
    // its slash and question mark cannot change the route. What is left, `extra`, goes into the
    // query.
    const Value query = {{"task_id", "a/..?b c"}, {"extra", "x&y"}};
    EXPECT_TRUE(client.Call("query-task", query));
    // The path of this command has no placeholder, so task_id is not consumed and stays in the
    // body.
    const Value trim = {{"video_url", "https://v/x.mp4"}, {"task_id", "kept in the body"}};
    EXPECT_TRUE(client.Call("trim-video", trim));
    auto unknown = client.Call("fetch-file", Value::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown api: fetch-file");

    const auto sent = test.http.requests();
    // Two requests for three calls: the unknown name was refused before anything was sent.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(sent[0].request.body));
    EXPECT_EQ(sent[1].body, R"({"task_id":"kept in the body","video_url":"https://v/x.mp4"})");
    EXPECT_EQ(query.size(), 2u);  // the caller's map is not changed
}

// A server that answers later than the client's limit: the request fails with the transport's
// time-limit error, which the executor prints as the failure's text.
TEST(CloudClient, StalledServerEndsAtTheClientsLimit) {
    testkit::LoopbackServer server;
    testkit::Reply stalled = testkit::Reply::text(200, "{}", "application/json");
    // The delay is far beyond the 300 ms limit, so a slow machine does not turn the failure into
    // an answer.
    stalled.delay = std::chrono::seconds(5);
    server.on("POST", "/api/v1/tools/trim-video", stalled);
    auto transport = http::newCurlClient(Environment());
    // The context receives a bare pointer, so the transport is declared first and outlives it.
    TestContext test(systemProcessRunner(), transport.get());
    const Client client = NewClient(test.ctx(), {"sk", server.baseURL(), "", ""}, std::chrono::milliseconds(300));
    auto answer = client.Call("trim-video", Value{{"video_url", "https://v/x.mp4"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "POST " + server.url("/api/v1/tools/trim-video") + ": timed out after 300 ms");
    EXPECT_EQ(errorResponse(answer.error(), "", "")["error"], answer.error().message());
}

}  // namespace
}  // namespace kestrova::cloud
