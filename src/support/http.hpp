#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kestrova {
class Environment;
}

namespace kestrova::http {

// Header fields in the order they are sent or were received; names as written.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A request body streamed from a regular file as it is sent, never read whole into memory. No
// length is declared, so on HTTP/1.1 it goes out with chunked transfer coding.
struct FileBody {
    std::string path;
};

struct Response;

// How far a transfer has come; totals are -1 while unknown.
struct Progress {
    std::int64_t uploaded = 0;
    std::int64_t uploadTotal = -1;
    std::int64_t downloaded = 0;
    std::int64_t downloadTotal = -1;
};

struct Request {
    std::string method = "GET";  // upper case, as sent
    std::string url;
    // Each sent as given, in order (an empty value too). Nothing else is added but Host, the
    // body's length or chunked coding, and User-Agent "kestrova-cli/<version>" unless given here.
    Headers headers;
    // No body, a body from memory, or one streamed from a file.
    std::variant<std::monostate, std::string, FileBody> body;
    // The limit for the whole exchange: connecting, redirects, sending, headers and reading the
    // whole body. Zero means no limit.
    std::chrono::milliseconds timeout{0};
    // When set, the response body is handed over as it arrives instead of being collected: the
    // status and headers of the final response are known at every call (there is none for an
    // empty body). An error aborts the transfer and becomes the error of `send`, unchanged.
    std::function<Status(const Response& head, std::string_view chunk)> onBody;
    // Called as the transfer advances, at most about ten times a second, and once at the end.
    // A file body's total is its size; `uploaded` counts body bytes, not the chunk framing.
    std::function<void(const Progress&)> onProgress;
    // The stop of the call the request belongs to: once requested, nothing is sent, and a
    // transfer under way stops within about a second with "METHOD URL: interrupted".
    StopToken stop = {};
};

struct Response {
    int status = 0;
    Headers headers;   // of the final response, after redirects
    std::string body;  // empty when the request had `onBody`
};

// Sends HTTP requests. Redirects are followed (up to 10), proxies come from the environment
// (http_proxy, https_proxy, all_proxy, no_proxy, upper case accepted), certificates are verified
// against the system store or SSL_CERT_FILE / SSL_CERT_DIR / CURL_CA_BUNDLE. Any status is a
// response; only a failure to complete the exchange is an error:
//   - "METHOD URL: what failed" for the exchange itself: no connection, TLS, "timed out after
//     500 ms", a body file that could not be read, a header that cannot be sent, "libcurl not
//     available: ..." (a password in the URL shows as ***; headers and bodies never appear);
//   - the body file's own error when it cannot be opened ("open PATH: no such file or directory")
//     or is no regular file ("read PATH: not a regular file"), before anything is sent;
//   - the error of `onBody`, unchanged;
//   - "invalid method \"...\"" for a method that is not a single token.
// Clients are safe to use from several threads at once.
class Client {
public:
    virtual ~Client() = default;
    virtual Result<Response> send(const Request& request) = 0;
};

// The client on the system's libcurl, which is loaded with the first request, never at start-up;
// a missing library is the error of that request. The proxy and certificate settings are read
// from `env` when the client is made.
std::unique_ptr<Client> newCurlClient(const Environment& env);

// The standard reason phrase of a status code ("Not Found" for 404); "" for a code without one.
std::string_view statusText(int status);

}  // namespace kestrova::http
