#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/loopback_server.hpp"
#include "support/testkit.hpp"

namespace kestrova::testkit {

// A stand-in for the cloud API on 127.0.0.1, speaking its contract:
//   POST /api/v1/tools/NAME        a task submission: {"success":true,"task_id":"task-N","request_id":"req-N"}
//   POST /api/v1/tools-sync/NAME   a synchronous result: success, request_id, status "completed" and a
//                                  `result` holding {"tool": NAME, "received": <the request body>}
//   POST /api/v1/tools-sync/request-media-upload-url
//                                  an upload target: file_id "file-N", upload_url <base>/upload/file-N,
//                                  method PUT and the headers "X-Upload-Token: token-N" (as a string)
//                                  and X-Upload-Kind: media (as an object)
//   PUT|POST /upload/ID            takes the bytes (chunked or not) and answers 200 "stored"
//   GET /api/v1/tasks/ID           the scripted answers of task ID, one per query, the last one
//                                  repeated; a task without a script answers 404 with a JSON error
// Every request is recorded (method, raw target, headers, body or its size and CRC-32). A route
// set on server() with its exact path answers instead of the contract: scripted failures.
class FakeCloud {
public:
    explicit FakeCloud(ServerOptions options = {});

    // The base URL to use as the endpoint.
    const std::string& endpoint() const { return server_.baseURL(); }
    LoopbackServer& server() { return server_; }

    // The answers of the queries of `taskID`, in order; the last one answers every later query.
    void scriptTask(const std::string& taskID, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The recorded requests whose path begins with `prefix`.
    std::vector<RecordedRequest> requestsTo(std::string_view prefix) const;
    // How many uploads carried exactly these bytes (by size and CRC-32).
    int uploadsOf(std::uint64_t size, std::uint32_t crc) const;
    int uploadsOf(std::string_view bytes) const;

private:
    Reply answerPost(const RecordedRequest& request);
    Reply answerTask(const RecordedRequest& request);

    LoopbackServer server_;
    std::atomic<int> counter_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> tasks_;
    std::map<std::string, std::size_t> queries_;
};

// The value of a JSON text written in a test; a text that does not parse fails the test.
Value jsonOf(std::string_view text);

// A JSON reply of `status` with the compact encoding of `body`.
Reply jsonReply(int status, const Value& body);

// A user of the built binary with a sandbox of their own, talking to a fake cloud: the API key
// and endpoint are set in the environment, and the environment cache is written with the tools
// given (so that no probe runs), stamped as checked.
class CloudUser {
public:
    explicit CloudUser(std::string endpoint, std::string apiKey = "sk-test-secret-key");

    Sandbox& sandbox() { return sandbox_; }
    const Sandbox& sandbox() const { return sandbox_; }
    std::string home() const { return sandbox_.home(); }
    // The environment cache with these tools available (and every other tool missing).
    void writeEnvCache(const std::vector<std::string>& availableTools = {}) const;
    void writeConfig(const Value& config) const;
    // Runs the binary in the sandbox (working folder: the sandbox root) with the user's
    // environment, PATH holding only an empty folder, and `extra` set ("" values are kept).
    RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) const;
    std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const;

    // Files left under ~/.kestrova whose names mark a lock or a temporary file.
    std::vector<std::string> leftovers() const;

    const std::string apiKey;

private:
    Sandbox sandbox_;
    std::string endpoint_;
};

}  // namespace kestrova::testkit
