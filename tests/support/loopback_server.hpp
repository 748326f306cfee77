#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http.hpp"
#include "support/testkit.hpp"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace kestrova::testkit {

// A request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // the request target exactly as sent: path and query, or a whole URL through a proxy
    std::string path;    // the target without its query
    // Names as sent, in order of name rather than of arrival; the parser drops fields whose value
    // is empty.
    http::Headers headers;
    std::string body;  // empty when the server does not keep bodies
    std::uint64_t bodySize = 0;
    std::uint32_t bodyCrc32 = 0;

    // The first value of `name` (any case), "" when absent; hasHeader tells an empty one apart.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// What a handler answers.
struct Reply {
    int status = 200;
    http::Headers headers;
    std::string body;
    // When set, the body is this many bytes of patternBytes(), streamed with a Content-Length.
    std::optional<std::uint64_t> patternBody;
    // Waits this long before answering (cut short when the server stops): a stalling server.
    std::chrono::milliseconds delay{0};
    // Waits this long before each 256 KiB piece of a pattern body: a slow sender.
    std::chrono::milliseconds pause{0};

    static Reply text(int status, std::string body, std::string contentType = "text/plain");
    static Reply redirect(int status, std::string location);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct ServerOptions {
    bool keepBodies = true;  // off: only the size and CRC-32 of each body are recorded
    // Both set: the server speaks TLS with this certificate and key (PEM files).
    std::string certFile = {};
    std::string keyFile = {};
};

// An HTTP (or HTTPS) server on 127.0.0.1 on a free port, answering from a table of handlers in
// background threads and recording every request. Requests without a handler get a 404.
class LoopbackServer {
public:
    explicit LoopbackServer(ServerOptions options = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:PORT" (https for a TLS server), without a trailing slash.
    const std::string& baseURL() const { return baseURL_; }
    // baseURL() followed by `target` ("/path?query").
    std::string url(std::string_view target) const { return baseURL_ + std::string(target); }
    int port() const { return port_; }

    // Answers requests of `method` (upper case) whose path is `path`; the path "*" matches every
    // path. A later handler for the same method and path replaces the earlier one.
    void on(std::string method, std::string path, Handler handler);
    // Answers every request of `method` to `path` with the same reply.
    void on(std::string method, std::string path, Reply reply);

    // Every request received so far, in the order their answers began.
    std::vector<RecordedRequest> requests() const;

private:
    void serve(const RecordedRequest& request, httplib::Response& response);
    Reply answer(const RecordedRequest& request);
    void record(const RecordedRequest& request);
    void waitFor(std::chrono::milliseconds delay);

    ServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string baseURL_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
};

// Byte `offset` of the endless test pattern that pattern bodies consist of.
void patternBytes(std::uint64_t offset, char* out, std::size_t size);

// The CRC-32 of `data` continued from `crc` (0 to start).
std::uint32_t crc32Of(std::uint32_t crc, std::string_view data);
// The CRC-32 of the first `size` bytes of the test pattern.
std::uint32_t patternCrc32(std::uint64_t size);

// Writes a `size`-byte file of the test pattern.
void writePatternFile(const std::string& path, std::uint64_t size);

// A self-signed certificate for 127.0.0.1 and localhost, made in `box` with the openssl program.
struct TlsFiles {
    std::string certFile;
    std::string keyFile;
};
TlsFiles makeSelfSignedCertificate(const Sandbox& box);

}  // namespace kestrova::testkit
