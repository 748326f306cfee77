// The two ends of bench/http.sh: a loopback server, and transfers through the program's own
// HTTP client, each in its own process so that the client's peak memory is measured alone.
//   http_driver serve                 prints its base URL, serves until standard input closes:
//                                     PUT /upload (counted, not kept), GET /download/BYTES
//   http_driver upload URL FILE       streams FILE to URL (PUT, chunked)
//   http_driver download URL          reads URL's body and drops it
//   http_driver make-file PATH BYTES  writes the test pattern
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "support/context.hpp"
#include "support/http.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace kestrova;

int serve() {
    testkit::LoopbackServer server({.keepBodies = false});
    server.on("PUT", "/upload", [](const testkit::RecordedRequest& request) {
        return testkit::Reply::text(200, std::to_string(request.bodySize) + " " + std::to_string(request.bodyCrc32));
    });
    server.on("GET", "*", [](const testkit::RecordedRequest& request) {
        testkit::Reply reply;
        reply.patternBody = std::stoull(request.path.substr(request.path.rfind('/') + 1));
        return reply;
    });
    std::cout << server.baseURL() << '\n' << std::flush;  // the script waits for this line
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int transfer(http::Request request) {
    std::uint64_t received = 0;
    request.onBody = [&](const http::Response&, std::string_view chunk) -> Status {
        received += chunk.size();
        return {};
    };
    auto response = http::newCurlClient(Environment())->send(request);
    if (!response) {
        std::cerr << response.error().message() << '\n';
        return 1;
    }
    std::cout << response->status << ' ' << received << '\n';
    return response->status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "serve") return serve();
    if (args.size() == 3 && args[0] == "upload") {
        http::Request request;
        request.method = "PUT";
        request.url = args[1];
        request.body = http::FileBody{args[2]};
        return transfer(std::move(request));
    }
    if (args.size() == 2 && args[0] == "download") {
        http::Request request;
        request.url = args[1];
        return transfer(std::move(request));
    }
    if (args.size() == 3 && args[0] == "make-file") {
        testkit::writePatternFile(args[1], std::stoull(args[2]));
        return 0;
    }
    std::cerr << "usage: http_driver serve | upload URL FILE | download URL | make-file PATH BYTES\n";
    return 2;
}
