/*
 * Plays the cloud API on a loopback server and runs the built binary against it. Posts are sorted
 * by path into uploads, upload targets, synchronous results and task submissions, with ids drawn
 * from one shared counter, while task queries replay scripts kept under a mutex. CloudUser is the
 * other side: it writes the cache and configuration into a sandbox, builds the environment and
 * starts the binary. A test scripts tasks before the run and examines the recorded requests after
 * it.
 */
#include "support/fake_cloud.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/url.hpp"

namespace kestrova::testkit {

namespace {

constexpr std::string_view kToolsPrefix = "/api/v1/tools/";
constexpr std::string_view kSyncPrefix = "/api/v1/tools-sync/";
constexpr std::string_view kUploadTarget = "/api/v1/tools-sync/request-media-upload-url";
constexpr std::string_view kTasksPrefix = "/api/v1/tasks/";
constexpr std::string_view kUploadPrefix = "/upload/";

// An encoding failure is reported to the test and gives an empty text, so the caller carries on.
std::string compact(const Value& value) {
    auto text = writeJson(value, kCompactJson);
    if (!text) ADD_FAILURE() << text.error().message();
    return text ? *text : "";
}

Reply uploadStored() { return Reply::text(200, "stored"); }

}  // namespace

// The expectation does not stop the test: after a parse failure the caller goes on with a default
// Value.
Value jsonOf(std::string_view text) {
    auto value = parseJson(text);
    EXPECT_TRUE(value) << "not JSON: " << text;
    return value ? *value : Value();
}

Reply jsonReply(int status, const Value& body) { return Reply::text(status, compact(body), "application/json"); }

// The POST and GET handlers capture this, so the object must stay at its address while the server
// answers.
FakeCloud::FakeCloud(ServerOptions options) : server_(std::move(options)) {
    server_.on("POST", "*", [this](const RecordedRequest& request) { return answerPost(request); });
    server_.on("PUT", "*", [](const RecordedRequest& request) {
        if (!request.path.starts_with(kUploadPrefix)) return Reply::text(404, "no such upload");
        return uploadStored();
    });
    server_.on("GET", "*", [this](const RecordedRequest& request) { return answerTask(request); });
}

Reply FakeCloud::answerPost(const RecordedRequest& request) {
    // Each POST that gets here takes a number, uploads and unknown paths included, so ids of one
    // kind can have gaps: a submission, an upload by POST and another submission give task-1 and
    // then task-3.
    const std::string n = std::to_string(++counter_);
    const std::string_view path = request.path;
    if (path.starts_with(kUploadPrefix)) return uploadStored();
    // This exact match must come before the sync prefix, which the upload target also begins with;
    // otherwise it would be answered as a tool named "request-media-upload-url".
    if (path == kUploadTarget) {
        return jsonReply(200,
                         {{"success", true},
                          {"result",
                           {{"file_id", "file-" + n},
                            {"upload_url", endpoint() + std::string(kUploadPrefix) + "file-" + n},
                            {"method", "PUT"},
                            {"upload_headers", Value::array({"X-Upload-Token: token-" + n,
                                                             Value{{"key", "X-Upload-Kind"}, {"value", "media"}}})}}}});
    }
    if (path.starts_with(kSyncPrefix)) {
        // A body that is not JSON is echoed back as a string, so a test still sees what was sent.
        auto received = parseJson(request.body);
        return jsonReply(200, {{"success", true},
                               {"request_id", "req-" + n},
                               {"status", "completed"},
                               {"result",
                                {{"tool", std::string(path.substr(kSyncPrefix.size()))},
                                 {"received", received ? *received : Value(request.body)}}}});
    }
    if (path.starts_with(kToolsPrefix)) {
        return jsonReply(200, {{"success", true}, {"task_id", "task-" + n}, {"request_id", "req-" + n}});
    }
    return Reply::text(404, "no such tool");
}

Reply FakeCloud::answerTask(const RecordedRequest& request) {
    if (!request.path.starts_with(kTasksPrefix)) return Reply::text(404, "not found");
    // Scripts are looked up by the unescaped id. If unescaping fails, the whole request path takes
    // its place and appears in the 404 answer.
    auto id = unescapePathSegment(std::string_view(request.path).substr(kTasksPrefix.size()));
    const std::string taskID = id ? *id : request.path;
    std::lock_guard lock(mutex_);
    const auto script = tasks_.find(taskID);
    // An empty script counts as no script, which also keeps size() - 1 below from wrapping around.
    if (script == tasks_.end() || script->second.empty()) {
        return jsonReply(404,
                         {{"error", {{"code", "task_not_found"}, {"message", "task not found"}}}, {"task_id", taskID}});
    }
    std::size_t& queried = queries_[taskID];
    // With three replies, four queries read indexes 0, 1, 2 and 2.
    const std::size_t index = std::min(queried, script->second.size() - 1);
    ++queried;
    return script->second[index];
}

void FakeCloud::scriptTask(const std::string& taskID, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    tasks_[taskID] = std::move(replies);
    // Scripting a task again starts it from the first new reply, however often it was queried
    // before.
    queries_[taskID] = 0;
}

std::vector<RecordedRequest> FakeCloud::requestsTo(std::string_view prefix) const {
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : server_.requests()) {
        if (request.path.starts_with(prefix)) matching.push_back(request);
    }
    return matching;
}

int FakeCloud::uploadsOf(std::uint64_t size, std::uint32_t crc) const {
    int count = 0;
    // Only the path prefix, size and checksum count here: a PUT and a POST of the same bytes make
    // two, whatever answer each one got.
    for (const RecordedRequest& request : requestsTo(kUploadPrefix)) {
        if (request.bodySize == size && request.bodyCrc32 == crc) ++count;
    }
    return count;
}

int FakeCloud::uploadsOf(std::string_view bytes) const { return uploadsOf(bytes.size(), crc32Of(0, bytes)); }

CloudUser::CloudUser(std::string endpoint, std::string key) : apiKey(std::move(key)), endpoint_(std::move(endpoint)) {
    // env points PATH at this folder, so looking up a program by bare name finds nothing there.
    std::filesystem::create_directories(sandbox_.path("emptybin"));
}

void CloudUser::writeEnvCache(const std::vector<std::string>& availableTools) const {
    Value tools = Value::object();
    // A tool that is not listed gets no entry at all, rather than one with "available" set to
    // false.
    for (const std::string& tool : availableTools) tools[tool] = {{"available", true}, {"version", "6.1"}};
    const Value cache = {{"checked_at", "2026-01-02T03:04:05Z"},
                         {"platform", "linux/amd64"},
                         {"default_mode", "cloud-first"},
                         {"cloud_ready", true},
                         {"local_ready", false},
                         {"tools", tools}};
    sandbox_.writeFile("home/.kestrova/env_cache.json", compact(cache), 0600);
}

void CloudUser::writeConfig(const Value& config) const {
    sandbox_.writeFile("home/.kestrova/config.json", compact(config), 0600);
}

std::map<std::string, std::string> CloudUser::env(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> values{
        {"PATH", sandbox_.path("emptybin")},
        {"KESTROVA_API_KEY", apiKey},
        {"KESTROVA_ENDPOINT", endpoint_},
    };
    // Applied after the defaults, so a test can replace PATH, the key or the endpoint through
    // `extra`.
    for (const auto& [name, value] : extra) values[name] = value;
    return sandbox_.env(values);
}

// After -c and its script, sh takes the next word as $0, here the sandbox root, and the rest as
// $@, here the binary and its arguments. Nothing is pasted into the script text, so spaces and
// quotes in arguments survive. Because of exec, the exit status is the binary's own.
RunResult CloudUser::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) const {
    // The shell only changes the working folder and then becomes the binary.
    std::vector<std::string> command{"-c", "cd \"$0\" && exec \"$@\"", sandbox_.root(), cliPath()};
    command.insert(command.end(), args.begin(), args.end());
    return testkit::run("/bin/sh", command, env(extra));
}

std::vector<std::string> CloudUser::leftovers() const {
    std::vector<std::string> found;
    const std::filesystem::path folder = sandbox_.home() + "/.kestrova";
    // With an error code passed, a folder that does not exist gives an empty iteration instead of
    // an exception, and so no leftovers.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".lock") || name.starts_with(".tmp-") || name.starts_with(".upload-cache-")) {
            found.push_back(name);
        }
    }
    return found;
}

}  // namespace kestrova::testkit
