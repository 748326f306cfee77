#include "mcp/server.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mcp/call.hpp"
#include "mcp/framing.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/progress.hpp"
#include "mcp/session.hpp"
#include "mcp/tools.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"

namespace kestrova::mcp {

namespace {

// How long a client may keep the tool list: it is fixed for the life of the server.
constexpr int kToolsTtlMs = 3'600'000;

bool isKnownMethod(std::string_view method) {
    return method == "initialize" || method == "ping" || method == "server/discover" || method == "tools/list" ||
           method == "tools/call";
}

// A tools/call on its way: queued, then running on a worker, until it is answered or cancelled.
struct PendingCall {
    Value id;
    std::string key;
    const Tool* tool = nullptr;
    Value arguments;
    Era era = Era::Legacy;
    std::optional<Value> progressToken;
    StopSource stop;
};

class Server {
public:
    Server(const Context& ctx, const ServerOptions& options, Toolset tools, int outFd, StopToken serverStop)
        : ctx_(ctx), options_(options), tools_(std::move(tools)), serverStop_(std::move(serverStop)), writer_(outFd) {}

    void serve(int inFd);

private:
    void handle(const std::string& line);
    void handleRequest(const Request& request);
    void handleNotification(const Notification& notification);
    void listTools(const Request& request, Era era);
    void enqueueCall(const Request& request, Era era);
    void answer(const Value& id, const Value& result) { writer_.post(resultLine(id, result)); }
    void refuse(const Refused& refused) {
        writer_.post(errorLine(refused.id, refused.code, refused.message, refused.data));
    }
    void work();
    // The response line of the call; none when it is not to be answered.
    std::optional<std::string> runCall(PendingCall& call);
    // Posts `line` for `call` unless the call has been stopped (a cancelled call says nothing more).
    void postFor(const PendingCall& call, std::string line);
    void logWarnings(std::string_view text);
    void shutDown();

    const Context& ctx_;
    const ServerOptions& options_;
    Toolset tools_;
    StopToken serverStop_;
    Session session_;  // only the reading thread touches it
    LineWriter writer_;
    std::mutex errMutex_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<std::shared_ptr<PendingCall>> queue_;
    std::map<std::string, std::shared_ptr<PendingCall>> inFlight_;  // queued and running calls by id
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

void Server::serve(int inFd) {
    for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { work(); });
    LineReader reader(inFd, serverStop_);
    while (auto line = reader.next()) {
        if (line->tooLong) {
            refuse(Refused{nullptr, kInvalidRequest,
                           textf("Invalid Request: a message longer than %d bytes", LineReader::kMaxLine)});
        } else if (!trimSpace(line->text).empty()) {
            handle(line->text);
        }
    }
    shutDown();
}

void Server::handle(const std::string& line) {
    // Whatever a line holds, it is answered and the server goes on.
    try {
        Incoming incoming = parseMessage(line);
        if (const auto* request = std::get_if<Request>(&incoming)) return handleRequest(*request);
        if (const auto* notification = std::get_if<Notification>(&incoming)) return handleNotification(*notification);
        if (const auto* refused = std::get_if<Refused>(&incoming)) return refuse(*refused);
        // A response of the client: the server sends no requests, so there is nothing to match.
    } catch (const std::exception& e) {
        refuse(Refused{nullptr, kInternalError, std::string("Internal error: ") + e.what()});
    }
}

void Server::handleRequest(const Request& request) {
    const std::string& method = request.method;
    if (method == "initialize") {
        auto initialized = session_.initialize(request);
        if (const auto* refused = std::get_if<Refused>(&initialized)) return refuse(*refused);
        return answer(request.id, std::get<Value>(initialized));
    }
    // Allowed before the handshake, and answered at once.
    if (method == "ping") return answer(request.id, Value::object());
    if (!isKnownMethod(method)) return refuse(Refused{request.id, kMethodNotFound, "Method not found: " + method});
    auto era = session_.eraOf(request);
    if (const auto* refused = std::get_if<Refused>(&era)) return refuse(*refused);
    if (method == "server/discover") return answer(request.id, Session::discovery());
    if (method == "tools/list") return listTools(request, std::get<Era>(era));
    enqueueCall(request, std::get<Era>(era));
}

void Server::handleNotification(const Notification& notification) {
    if (notification.method != "notifications/cancelled") return;
    const Value* requestId = memberOf(notification.params, "requestId");
    if (requestId == nullptr) return;
    const std::lock_guard lock(mutex_);
    const auto found = inFlight_.find(idKey(*requestId));
    // An unknown or finished request: the cancellation came too late, and changes nothing.
    if (found != inFlight_.end()) found->second->stop.requestStop();
}

void Server::listTools(const Request& request, Era era) {
    // The whole list is one page: no cursor was ever handed out.
    if (request.params.contains("cursor")) {
        return refuse(Refused{request.id, kInvalidParams, "Invalid params: unknown cursor"});
    }
    Value result{{"tools", tools_.listing()}};
    if (era == Era::Modern) {
        result["ttlMs"] = kToolsTtlMs;
        result["cacheScope"] = "public";
    }
    answer(request.id, Session::complete(era, std::move(result)));
}

void Server::enqueueCall(const Request& request, Era era) {
    const auto name = stringMember(request.params, "name");
    if (!name) return refuse(Refused{request.id, kInvalidParams, "Invalid params: name must be a tool name"});
    const Tool* tool = tools_.find(*name);
    if (tool == nullptr) return refuse(Refused{request.id, kInvalidParams, "Unknown tool: " + std::string(*name)});
    const Value* arguments = memberOf(request.params, "arguments");
    if (arguments != nullptr && !arguments->is_object()) {
        return refuse(Refused{request.id, kInvalidParams, "Invalid params: arguments must be an object"});
    }
    auto call = std::make_shared<PendingCall>(PendingCall{request.id, idKey(request.id), tool,
                                                          arguments != nullptr ? *arguments : Value::object(), era,
                                                          std::nullopt, StopSource(serverStop_)});
    if (const Value* meta = objectMember(request.params, "_meta")) {
        const Value* token = memberOf(*meta, "progressToken");
        if (token != nullptr && (token->is_string() || token->is_number())) call->progressToken = *token;
    }
    {
        const std::lock_guard lock(mutex_);
        if (!inFlight_.try_emplace(call->key, call).second) {
            return refuse(
                Refused{request.id, kInvalidRequest, textf("Invalid Request: id %s is already in use", call->key)});
        }
        queue_.push_back(call);
    }
    changed_.notify_all();
}

void Server::work() {
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            call = std::move(queue_.front());
            queue_.pop_front();
        }
        // A call cancelled while it waited never starts.
        std::optional<std::string> response;
        if (!call->stop.token().stopRequested()) response = runCall(*call);
        {
            // Its id is free again before the client can read the answer and send it anew.
            const std::lock_guard lock(mutex_);
            inFlight_.erase(call->key);
            if (response && !call->stop.token().stopRequested()) writer_.post(std::move(*response));
        }
        changed_.notify_all();
    }
}

std::optional<std::string> Server::runCall(PendingCall& call) {
    std::optional<ProgressNotifier> notifier;
    ProgressHook hook;
    if (call.progressToken) {
        notifier.emplace(*call.progressToken, [this, &call](const Value& params) {
            postFor(call, notificationLine("notifications/progress", params));
        });
        notifier->start(call.tool->name + " started");
        hook = [&notifier](const ProgressReport& report) { notifier->report(report); };
    }
    CallOutcome outcome;
    // A call that fails in an unforeseen way is answered as a failure; the server goes on.
    try {
        outcome = runToolCall(ctx_, *call.tool, call.arguments, options_.mode, call.stop.token(), hook);
    } catch (const std::exception& e) {
        outcome.result =
            Value{{"content", Value::array({Value{{"type", "text"}, {"text", e.what()}}})}, {"isError", true}};
    }
    logWarnings(outcome.warnings);
    if (!outcome.result) return std::nullopt;
    return resultLine(call.id, Session::complete(call.era, std::move(*outcome.result)));
}

void Server::postFor(const PendingCall& call, std::string line) {
    const std::lock_guard lock(mutex_);
    if (!call.stop.token().stopRequested()) writer_.post(std::move(line));
}

void Server::logWarnings(std::string_view text) {
    if (text.empty() || ctx_.streams.err == nullptr) return;
    const std::lock_guard lock(errMutex_);
    static_cast<void>(writeText(*ctx_.streams.err, text));
}

void Server::shutDown() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    const auto grace = serverStop_.stopRequested() ? std::chrono::milliseconds::zero() : options_.shutdownGrace;
    if (!changed_.wait_for(lock, grace, [this] { return inFlight_.empty(); })) {
        for (auto& [key, call] : inFlight_) call->stop.requestStop();
    }
    changed_.wait(lock, [this] { return inFlight_.empty(); });
    lock.unlock();
    for (std::thread& worker : workers_) worker.join();
}

}  // namespace

Status serve(Context& ctx, const ServerOptions& options, int inFd, int outFd) {
    KESTROVA_TRY_ASSIGN(tools, Toolset::build(options.domains, options.mode));
    // SIGINT, SIGTERM and SIGHUP stop every call below the server's token, and the server.
    const InterruptScope interrupts;
    {
        Server server(ctx, options, std::move(tools), outFd, interrupts.token());
        server.serve(inFd);
    }
    if (interrupts.token().stopRequested()) return fail(interrupts.token().description());
    return {};
}

}  // namespace kestrova::mcp
