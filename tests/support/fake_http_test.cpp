#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/fake_http.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

using testkit::FakeHttpClient;

// An empty body leaves the request's body member at its default instead of assigning an empty
// string.
http::Request request(std::string method, std::string url, std::string body = "") {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    if (!body.empty()) r.body = std::move(body);
    return r;
}

TEST(FakeHttpClient, PlaysItsScriptInOrderAndRecordsEveryRequest) {
    FakeHttpClient fake;
    // Both GET rules fit the same URL. The first is used up after two sends, so the third and
    // fourth reach the unlimited second rule.
    fake.on("GET", "https://api.test/task?id=1").times(2).respond(200, R"({"state":"running"})");
    fake.on("GET", "https://api.test/task?id=1").respond(200, R"({"state":"done"})", {{"X-Id", "1"}});
    // The rule with a body condition has to come before the general one for this URL, or it would
    // never be reached. The "scale" body fails the condition and falls through to the scripted
    // error.
    fake.on("POST", "https://api.test/run")
        .whenBody([](std::string_view body) { return body.find("trim") != body.npos; })
        .respond(202, "trim accepted");
    fake.on("POST", "https://api.test/run").failWith("connection reset");

    std::vector<std::string> states;
    for (int i = 0; i < 4; ++i) states.push_back(fake.send(request("GET", "https://api.test/task?id=1"))->body);
    EXPECT_EQ(states, (std::vector<std::string>{R"({"state":"running"})", R"({"state":"running"})",
                                                R"({"state":"done"})", R"({"state":"done"})"}));
    EXPECT_EQ(fake.send(request("POST", "https://api.test/run", "{\"tool\":\"trim\"}"))->status, 202);
    auto failed = fake.send(request("POST", "https://api.test/run", "{\"tool\":\"scale\"}"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "connection reset");

    const auto sent = fake.requests();
    // Four GETs and two POSTs make six, so index 4 is the first POST.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4].request.method, "POST");
    EXPECT_EQ(sent[4].body, "{\"tool\":\"trim\"}");
}

TEST(FakeHttpClient, AnUnexpectedRequestFailsTheTestAndGetsAnError) {
    FakeHttpClient fake;
    fake.on("GET", "https://api.test/a");
    // Starts as a success, so the check for an error below proves that send assigned its result.
    Result<http::Response> answer = http::Response{};
    // The macro catches the failure the fake reports, which would otherwise fail this test, and
    // itself fails if none is reported. The URL has a rule, but for GET, so this also shows that
    // the method is compared.
    EXPECT_NONFATAL_FAILURE(answer = fake.send(request("PUT", "https://api.test/a")),
                            "unexpected HTTP request: PUT https://api.test/a");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "unexpected request: PUT https://api.test/a");
}

TEST(FakeHttpClient, ReadsFileBodiesAndFeedsTheSink) {
    testkit::Sandbox box;
    box.writeFile("clip.mp4", "clip bytes");
    FakeHttpClient fake;
    fake.on("PUT", "https://store.test/up").respond(200, "stored", {{"ETag", "x"}});
    http::Request upload = request("PUT", "https://store.test/up");
    upload.body = http::FileBody{box.path("clip.mp4")};
    std::string received;
    upload.onBody = [&](const http::Response& head, std::string_view chunk) -> Status {
        EXPECT_EQ(testkit::headerValue(head.headers, "etag"), "x");
        received += chunk;
        return {};
    };
    auto response = fake.send(upload);
    ASSERT_TRUE(response);
    EXPECT_EQ(received, "stored");
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(fake.requests().at(0).body, "clip bytes");

    upload.body = http::FileBody{box.path("missing.mp4")};
    auto missing = fake.send(upload);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "open " + box.path("missing.mp4") + ": no such file or directory");

    // As with the real client, a FIFO fails at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(box.path("fifo.mp4").c_str(), 0600), 0);
    upload.body = http::FileBody{box.path("fifo.mp4")};
    auto fifo = fake.send(upload);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "read " + box.path("fifo.mp4") + ": not a regular file");
}

}  // namespace
}  // namespace kestrova
