#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build/version.hpp"
#include "support/context.hpp"
#include "support/fake_http.hpp"
#include "support/http.hpp"
#include "support/loopback_server.hpp"
#include "support/testkit.hpp"
#include "support/text.hpp"

namespace kestrova {
namespace {

using testkit::LoopbackServer;
using testkit::RecordedRequest;
using testkit::Reply;

// Large enough to need streaming, small enough for the suite; bench/http.sh moves 1 GiB.
constexpr std::uint64_t kLargeBody = 64ull << 20;

Result<http::Response> send(const http::Request& request, const Environment& env = Environment()) {
    return http::newCurlClient(env)->send(request);
}

http::Request get(std::string url) {
    http::Request request;
    request.url = std::move(url);
    return request;
}

std::set<std::string> headerNames(const RecordedRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) names.insert(asciiLower(name));
    return names;
}

TEST(CurlClient, GetSendsOnlyItsHeadersAndReturnsTheAnswer) {
    LoopbackServer server;
    server.on("GET", "/hello", Reply{200, {{"X-Reply", "yes"}, {"Content-Type", "text/plain"}}, "hi there", {}, {}});
    http::Request request = get(server.url("/hello?b=2&a=x%20y"));
    request.headers = {{"X-Given", "one"}};

    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hi there");
    EXPECT_EQ(testkit::headerValue(response->headers, "x-reply"), "yes");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/hello?b=2&a=x%20y");
    EXPECT_EQ(headerNames(received[0]), (std::set<std::string>{"host", "user-agent", "x-given"}));
    EXPECT_EQ(received[0].header("User-Agent"), std::string("kestrova-cli/") + build::Version);
    EXPECT_EQ(received[0].header("X-Given"), "one");
}

// The head of one request as it came over the wire, caught by a bare listening socket: the
// loopback server's parser drops header fields with an empty value.
class RequestHeadCatcher {
public:
    RequestHeadCatcher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        hostPort_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        thread_ = std::thread([this] { catchOne(); });
    }
    ~RequestHeadCatcher() {
        ::shutdown(listener_, SHUT_RDWR);  // ends a wait for a request that never came
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    const std::string& hostPort() const { return hostPort_; }
    // The request line and header lines of the one request, once it has come.
    const std::string& head() {
        if (thread_.joinable()) thread_.join();
        return head_;
    }

private:
    void catchOne() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        char buffer[4096];
        while (head_.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            head_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(::write(connection, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        ::close(connection);
    }
    int listener_ = -1;
    std::string hostPort_;
    std::string head_;
    std::thread thread_;
};

TEST(CurlClient, SendsTheGivenHeadersInOrderAnEmptyValueIncluded) {
    RequestHeadCatcher catcher;
    http::Request request = get("http://" + catcher.hostPort() + "/caught?q=1");
    request.headers = {{"X-Second", "2"}, {"X-Empty", ""}, {"x-lower", "kept as written"}};
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 204);
    EXPECT_EQ(catcher.head(), "GET /caught?q=1 HTTP/1.1\r\nHost: " + catcher.hostPort() +
                                  "\r\nUser-Agent: kestrova-cli/" + build::Version +
                                  "\r\nX-Second: 2\r\nX-Empty:\r\nx-lower: kept as written\r\n\r\n");
}

TEST(CurlClient, BodiesArriveWithTheirMethodAndNoHeaderTheCallerDidNotGive) {
    // Over 1 MiB, where libcurl would otherwise ask for "Expect: 100-continue".
    const std::string json = "{\"data\":\"" + std::string(std::size_t{1536} * 1024, 'x') + "\"}";
    struct Case {
        std::string method;
        http::Headers headers;
        std::set<std::string> expectedNames;
    };
    const Case cases[] = {
        {"POST",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer k-1"}},
         {"host", "user-agent", "content-type", "authorization", "content-length"}},
        // No Content-Type given: none is invented (libcurl's default is a form type).
        {"POST", {}, {"host", "user-agent", "content-length"}},
        {"PUT", {{"Content-Type", "video/mp4"}}, {"host", "user-agent", "content-type", "content-length"}},
        {"PATCH", {}, {"host", "user-agent", "content-length"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        LoopbackServer server;
        server.on(c.method, "/api/v1/call", Reply::text(201, "{\"ok\":true}", "application/json"));
        http::Request request = get(server.url("/api/v1/call?x=1"));
        request.method = c.method;
        request.headers = c.headers;
        request.body = json;

        auto response = send(request);
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->status, 201);
        EXPECT_EQ(response->body, "{\"ok\":true}");
        const auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.method);
        EXPECT_EQ(received[0].target, "/api/v1/call?x=1");
        EXPECT_EQ(headerNames(received[0]), c.expectedNames);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(received[0].header(name), value) << name;
        EXPECT_EQ(received[0].header("Content-Length"), std::to_string(json.size()));
        EXPECT_TRUE(received[0].body == json);
    }
}

TEST(CurlClient, OneClientServesSeveralThreadsAtOnce) {
    LoopbackServer server;
    server.on("GET", "*", [](const RecordedRequest& request) { return Reply::text(200, request.target); });
    const auto client = http::newCurlClient(Environment());
    std::vector<std::thread> threads;
    std::vector<int> answered(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string target = "/t" + std::to_string(t) + "?i=" + std::to_string(i);
                auto response = client->send(get(server.url(target)));
                if (response && response->body == target) ++answered[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(answered, (std::vector<int>{10, 10, 10, 10}));
}

TEST(CurlClient, ErrorStatusesAreAnswersNotFailures) {
    LoopbackServer server;
    server.on("GET", "/boom", Reply::text(500, "{\"message\":\"boom\"}", "application/json"));
    for (const auto& [path, status, body] : {std::tuple{"/boom", 500, "{\"message\":\"boom\"}"},
                                             std::tuple{"/missing", 404, "no handler for GET /missing"}}) {
        SCOPED_TRACE(path);
        auto response = send(get(server.url(path)));
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, body);
    }
}

// /hop/N redirects to /hop/N-1 with a header of its own; /hop/0 answers.
void serveRedirectChain(LoopbackServer& server) {
    server.on("GET", "*", [&server](const RecordedRequest& request) {
        const int left = std::stoi(request.path.substr(request.path.rfind('/') + 1));
        if (left == 0) return Reply::text(200, "arrived");
        Reply reply = Reply::redirect(302, server.url("/hop/" + std::to_string(left - 1)));
        reply.headers.emplace_back("X-Hop", std::to_string(left));
        reply.body = "moved";
        return reply;
    });
}

TEST(CurlClient, FollowsTenRedirectsAndKeepsOnlyTheFinalAnswer) {
    LoopbackServer server;
    serveRedirectChain(server);
    std::string collected;
    http::Request request = get(server.url("/hop/10"));
    request.onBody = [&](const http::Response& head, std::string_view chunk) -> Status {
        EXPECT_EQ(head.status, 200);
        EXPECT_FALSE(testkit::headerValue(head.headers, "Content-Length").empty());
        collected += chunk;
        return {};
    };
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(collected, "arrived");
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(testkit::headerValue(response->headers, "X-Hop"), "");
    EXPECT_EQ(server.requests().size(), 11u);

    auto tooMany = send(get(server.url("/hop/11")));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message(), "GET " + server.url("/hop/11") + ": Maximum (10) redirects followed");
}

TEST(CurlClient, RedirectsAndAddressesLeadOnlyToHttpOrHttps) {
    LoopbackServer server;
    server.on("GET", "/to-file", Reply::redirect(302, "file:///etc/passwd"));
    auto redirected = send(get(server.url("/to-file")));
    ASSERT_FALSE(redirected);
    EXPECT_TRUE(redirected.error().message().starts_with("GET " + server.url("/to-file") + ": "))
        << redirected.error().message();
    EXPECT_NE(redirected.error().message().find("file"), std::string::npos) << redirected.error().message();

    auto direct = send(get("file:///etc/passwd"));
    ASSERT_FALSE(direct);
    EXPECT_TRUE(direct.error().message().starts_with("GET file:///etc/passwd: ")) << direct.error().message();
}

TEST(CurlClient, StreamsALargeFileAsAChunkedUpload) {
    testkit::Sandbox box;
    const std::string file = box.path("upload.bin");
    testkit::writePatternFile(file, kLargeBody);
    LoopbackServer server({.keepBodies = false});
    server.on("PUT", "/store", Reply::text(200, "stored"));
    std::vector<http::Progress> reports;
    http::Request request = get(server.url("/store?sig=abc"));
    request.method = "PUT";
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body = http::FileBody{file};
    request.onProgress = [&](const http::Progress& progress) { reports.push_back(progress); };

    const auto start = std::chrono::steady_clock::now();
    auto response = send(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(received[0].hasHeader("Content-Length"));
    EXPECT_FALSE(received[0].hasHeader("Expect"));
    EXPECT_EQ(received[0].bodySize, kLargeBody);
    EXPECT_EQ(received[0].bodyCrc32, testkit::patternCrc32(kLargeBody));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().uploaded, static_cast<std::int64_t>(kLargeBody));
    EXPECT_EQ(reports.back().uploadTotal, static_cast<std::int64_t>(kLargeBody));
    // At most one report per tenth of a second, and the final one.
    EXPECT_LE(reports.size(), static_cast<std::size_t>(elapsed / std::chrono::milliseconds(100)) + 1);
}

TEST(CurlClient, RedirectsKeepOrDropTheMethodAndBodyAsTheStatusSays) {
    struct Case {
        std::string method;
        int status;
        std::string followedWith;
        bool bodyAgain;
    };
    const Case cases[] = {
        {"POST", 301, "GET", false}, {"POST", 302, "GET", false}, {"POST", 303, "GET", false},
        {"POST", 307, "POST", true}, {"POST", 308, "POST", true}, {"PUT", 302, "PUT", true},
        {"PUT", 303, "GET", false},  {"PUT", 307, "PUT", true},   {"PATCH", 303, "PATCH", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        LoopbackServer server;
        server.on(c.method, "/first", Reply::redirect(c.status, "/second"));
        server.on(c.followedWith, "/second", Reply::text(200, "arrived"));
        http::Request request = get(server.url("/first"));
        request.method = c.method;
        request.body = std::string("payload");
        auto response = send(request);
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->body, "arrived");
        const auto received = server.requests();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1].method, c.followedWith);
        EXPECT_EQ(received[1].body, c.bodyAgain ? "payload" : "");
    }
}

TEST(CurlClient, ARedirectSendsAFileBodyAgainFromItsStart) {
    testkit::Sandbox box;
    const std::string file = box.path("small.bin");
    testkit::writePatternFile(file, std::uint64_t{300} * 1024);
    LoopbackServer server;
    server.on("PUT", "/first", Reply::redirect(307, "/second"));
    server.on("PUT", "/second", Reply::text(200, "ok"));
    http::Request request = get(server.url("/first"));
    request.method = "PUT";
    request.body = http::FileBody{file};

    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message();
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].path, "/second");
    EXPECT_EQ(received[1].bodySize, 300u * 1024);
    EXPECT_EQ(received[1].bodyCrc32, testkit::patternCrc32(std::uint64_t{300} * 1024));
}

TEST(CurlClient, HandsALargeDownloadToTheSinkAsItArrives) {
    LoopbackServer server;
    Reply reply;
    reply.patternBody = kLargeBody;
    server.on("GET", "/big.bin", reply);
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::size_t chunks = 0;
    http::Request request = get(server.url("/big.bin"));
    request.onBody = [&](const http::Response& head, std::string_view chunk) -> Status {
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(testkit::headerValue(head.headers, "Content-Length"), std::to_string(kLargeBody));
        size += chunk.size();
        crc = testkit::crc32Of(crc, chunk);
        ++chunks;
        return {};
    };
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(size, kLargeBody);
    EXPECT_EQ(crc, testkit::patternCrc32(kLargeBody));
    EXPECT_GT(chunks, 1u);
}

TEST(CurlClient, ASinkErrorAbortsTheTransferAndIsReturnedUnchanged) {
    LoopbackServer server;
    Reply reply;
    reply.patternBody = kLargeBody;
    server.on("GET", "/big.bin", reply);
    int calls = 0;
    http::Request request = get(server.url("/big.bin"));
    request.onBody = [&](const http::Response&, std::string_view) -> Status {
        ++calls;
        return fail("write /out/big.bin: no space left on device");
    };
    auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "write /out/big.bin: no space left on device");
    EXPECT_EQ(calls, 1);
}

TEST(CurlClient, AStallingServerFailsTheRequestAtItsTimeLimit) {
    LoopbackServer server;
    Reply stall = Reply::text(200, "late");
    stall.delay = std::chrono::seconds(20);
    server.on("GET", "/slow", stall);
    http::Request request = get(server.url("/slow"));
    request.timeout = std::chrono::milliseconds(300);

    const auto start = std::chrono::steady_clock::now();
    auto response = send(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "GET " + server.url("/slow") + ": timed out after 300 ms");
    // Well before the server would answer.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(CurlClient, TransportErrorsNameTheRequestWithoutItsSecrets) {
    // Port 1 on the loopback: nothing listens there.
    http::Request request = get("http://agent:s3cret@127.0.0.1:1/x?y=1");
    request.headers = {{"Authorization", "Bearer top-secret-key"}};
    request.body = std::string("{\"secret\":\"body\"}");
    request.method = "POST";
    auto response = send(request);
    ASSERT_FALSE(response);
    const std::string& message = response.error().message();
    EXPECT_TRUE(message.starts_with("POST http://agent:***@127.0.0.1:1/x?y=1: ")) << message;
    EXPECT_NE(message.find("onnect"), std::string::npos) << message;
    for (const char* secret : {"s3cret", "top-secret-key", "body"})
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

TEST(CurlClient, RefusesHeadersAndMethodsThatWouldSplitTheRequest) {
    LoopbackServer server;
    http::Request badHeader = get(server.url("/x"));
    badHeader.headers = {{"X-Upload", "a\r\nX-Injected: 1"}};
    auto refused = send(badHeader);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "GET " + server.url("/x") + ": invalid header field value for \"X-Upload\"");

    http::Request badName = get(server.url("/x"));
    badName.headers = {{"X Upload", "a"}};
    ASSERT_FALSE(send(badName));

    http::Request badMethod = get(server.url("/x"));
    badMethod.method = "PUT /other HTTP/1.1\r\nX:";
    auto method = send(badMethod);
    ASSERT_FALSE(method);
    EXPECT_EQ(method.error().message(), "invalid method \"PUT /other HTTP/1.1\\r\\nX:\"");
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlClient, AMissingBodyFileIsTheErrorOfOpeningIt) {
    LoopbackServer server;
    testkit::Sandbox box;
    http::Request request = get(server.url("/store"));
    request.method = "PUT";
    request.body = http::FileBody{box.path("gone.mp4")};
    auto response = send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "open " + box.path("gone.mp4") + ": no such file or directory");
    EXPECT_TRUE(server.requests().empty());
}

// A body file must be a regular file: a FIFO without a writer would hold the opening (outside
// the request's time limit) and a device would stream without end. Neither is sent.
TEST(CurlClient, ABodyFileThatIsNoRegularFileIsRefusedAtOnce) {
    LoopbackServer server;
    server.on("PUT", "/store", Reply::text(200, "stored"));
    testkit::Sandbox box;
    ASSERT_EQ(mkfifo(box.path("fifo.mp4").c_str(), 0600), 0);
    for (const std::string& path : {box.path("fifo.mp4"), std::string("/dev/zero"), box.root()}) {
        SCOPED_TRACE(path);
        http::Request request = get(server.url("/store"));
        request.method = "PUT";
        request.body = http::FileBody{path};
        request.timeout = std::chrono::seconds(30);
        auto response = send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message(), "read " + path + ": not a regular file");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlClient, ProxiesComeFromTheClientsEnvironmentByScheme) {
    LoopbackServer proxyA;
    LoopbackServer proxyB;
    LoopbackServer direct;
    proxyA.on("GET", "*", Reply::text(200, "via A"));
    proxyB.on("GET", "*", Reply::text(200, "via B"));
    direct.on("GET", "/x", Reply::text(200, "direct"));
    // A name that never resolves: only a proxy can answer for it.
    const std::string remote = "http://kestrova-proxy-test.invalid/x?q=1";
    const std::string a = proxyA.baseURL();
    const std::string b = proxyB.baseURL();
    struct Case {
        std::vector<std::string> env;
        std::string url;
        std::string answer;
    };
    const Case cases[] = {
        {{"http_proxy=" + a}, remote, "via A"},
        {{"HTTP_PROXY=" + b}, remote, "via B"},
        {{"HTTP_PROXY=" + b, "http_proxy=" + a}, remote, "via A"},
        {{"ALL_PROXY=" + b}, remote, "via B"},
        {{"all_proxy=" + b, "http_proxy=" + a}, remote, "via A"},
        {{"https_proxy=" + b, "http_proxy=" + a}, remote, "via A"},
        {{"http_proxy=" + a, "no_proxy=127.0.0.1"}, direct.url("/x"), "direct"},
        {{"http_proxy=" + a, "NO_PROXY=example.com,127.0.0.1"}, direct.url("/x"), "direct"},
        {{"https_proxy=" + a}, direct.url("/x"), "direct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        auto response = send(get(c.url), Environment(c.env));
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->body, c.answer);
    }
    const auto throughA = proxyA.requests();
    ASSERT_FALSE(throughA.empty());
    EXPECT_EQ(throughA[0].target, remote);
    EXPECT_EQ(throughA[0].header("Host"), "kestrova-proxy-test.invalid");

    // https goes through a tunnel, which these proxies only record before refusing it.
    const std::string secure = "https://kestrova-proxy-test.invalid/x";
    for (const auto& env : {std::vector<std::string>{"https_proxy=" + a, "http_proxy=" + b},
                            std::vector<std::string>{"HTTPS_PROXY=" + a}, std::vector<std::string>{"all_proxy=" + a}}) {
        SCOPED_TRACE(testing::PrintToString(env));
        auto response = send(get(secure), Environment(env));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message(), "GET " + secure + ": CONNECT tunnel failed, response 404");
        EXPECT_EQ(proxyA.requests().back().method, "CONNECT");
        EXPECT_EQ(proxyA.requests().back().target, "kestrova-proxy-test.invalid:443");
    }
}

TEST(CurlClient, TheProcessEnvironmentDoesNotChooseAProxy) {
    LoopbackServer proxy;
    LoopbackServer direct;
    proxy.on("GET", "*", Reply::text(200, "via proxy"));
    direct.on("GET", "/x", Reply::text(200, "direct"));
    testkit::ScopedEnv env({{"http_proxy", proxy.baseURL()},
                            {"HTTP_PROXY", proxy.baseURL()},
                            {"ALL_PROXY", proxy.baseURL()},
                            {"no_proxy", std::nullopt},
                            {"NO_PROXY", std::nullopt}});
    auto response = send(get(direct.url("/x")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, "direct");
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(CurlClient, TlsPeersAreVerifiedAgainstTheConfiguredCertificates) {
    testkit::Sandbox box;
    const testkit::TlsFiles tls = testkit::makeSelfSignedCertificate(box);
    LoopbackServer server({.certFile = tls.certFile, .keyFile = tls.keyFile});
    server.on("GET", "/secure", Reply::text(200, "secret"));
    const std::string url = server.url("/secure");
    ASSERT_TRUE(url.starts_with("https://127.0.0.1:"));

    for (const std::string variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        SCOPED_TRACE(variable);
        auto trusted = send(get(url), Environment({variable + "=" + tls.certFile}));
        ASSERT_TRUE(trusted) << trusted.error().message();
        EXPECT_EQ(trusted->body, "secret");
    }
    auto untrusted = send(get(url));
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().message().starts_with("GET " + url + ": SSL certificate problem"))
        << untrusted.error().message();
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace kestrova
