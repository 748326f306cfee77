#include "support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "support/fake_http.hpp"
#include "support/text.hpp"

namespace kestrova::testkit {

namespace {

// Fields httplib adds to the received headers itself; the client never sent them.
bool isAddedByServer(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RecordedRequest recordedFrom(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    // Without a '?' find gives npos and substr keeps the whole target: "/a?b=1" becomes "/a" and
    // "/a" stays as it is. A whole URL keeps its scheme and host, so its handler has to be
    // registered under that form.
    recorded.path = request.target.substr(0, request.target.find('?'));
    for (const auto& [name, value] : request.headers) {
        if (!isAddedByServer(name)) recorded.headers.emplace_back(name, value);
    }
    return recorded;
}

// Size and checksum build on the values already in the record, so calling this piece by piece
// gives the same result as one call with the whole body.
void addBody(RecordedRequest& recorded, std::string_view chunk, bool keep) {
    recorded.bodySize += chunk.size();
    recorded.bodyCrc32 = crc32Of(recorded.bodyCrc32, chunk);
    if (keep) recorded.body.append(chunk);
}

constexpr std::size_t kPatternChunk = std::size_t{256} * 1024;

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    return std::string(testkit::headerValue(headers, name));
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return equalFoldASCII(field.first, name); });
}

// The values follow the member order of Reply: status, headers, body, patternBody, delay. The
// pause is left at its default of zero.
Reply Reply::text(int status, std::string body, std::string contentType) {
    return Reply{status, {{"Content-Type", std::move(contentType)}}, std::move(body), std::nullopt, {}};
}

Reply Reply::redirect(int status, std::string location) {
    return Reply{status, {{"Location", std::move(location)}}, "", std::nullopt, {}};
}

LoopbackServer::LoopbackServer(ServerOptions options) : options_(std::move(options)) {
    if (options_.certFile.empty()) {
        server_ = std::make_unique<httplib::Server>();
    } else {
        server_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    }
    // A non-fatal failure, because gtest's fatal assertions cannot be used in a constructor;
    // construction goes on after it.
    if (!server_->is_valid()) ADD_FAILURE() << "the loopback server could not be set up (certificate or key?)";
    auto withoutBody = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded = recordedFrom(request);
        addBody(recorded, request.body, options_.keepBodies);
        serve(recorded, response);
    };
    auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
        // Bodies are read as they arrive (chunked ones too), so a large one is never held whole.
        RecordedRequest recorded = recordedFrom(request);
        // Returning true tells httplib to keep reading; serve() runs after the last piece, so the
        // logged size and checksum cover the whole body.
        reader([&](const char* data, std::size_t size) {
            addBody(recorded, std::string_view(data, size), options_.keepBodies);
            return true;
        });
        serve(recorded, response);
    };
    // Small answers go out at once instead of waiting for the client's acknowledgement.
    server_->set_tcp_nodelay(true);
    // A proxy is asked to open a tunnel with CONNECT, which has no route of its own.
    server_->set_pre_routing_handler([withoutBody](const httplib::Request& request, httplib::Response& response) {
        if (request.method != "CONNECT") return httplib::Server::HandlerResponse::Unhandled;
        withoutBody(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Every path goes to the same two lambdas, and the real choice is made in answer(). httplib
    // also sends HEAD requests through the Get route, but they keep their method, so they need a
    // handler registered for "HEAD".
    const std::string any = ".*";
    server_->Get(any, withoutBody).Options(any, withoutBody);
    server_->Post(any, withBody).Put(any, withBody).Patch(any, withBody).Delete(any, withBody);

    // Binding happens before the thread starts, so the port and base URL are final when the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) ADD_FAILURE() << "the loopback server found no free port";
    baseURL_ = (options_.certFile.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
    // Routes and options are all set by now, since the thread may take requests at once. After a
    // failed bind the port check below keeps the wait from looping forever.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that is running, so the destructor must not come before that.
    while (!server_->is_running() && port_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: waiting requests are woken first, then the server is stopped and its thread
// joined. Without the wake-up a reply with a long delay would hold up the join until the delay had
// passed.
LoopbackServer::~LoopbackServer() {
    {
        // Setting the flag under the mutex keeps a waiter from checking it, finding it false and
        // then missing the notification.
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

// The wrapper keeps its own copy of the reply and hands out a fresh copy for each request.
void LoopbackServer::on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Returns a copy, because request threads may append to the log while the caller reads it.
std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// An exact path wins over "*", whichever was registered first. The handler is copied out and
// called with the mutex released, so it may call on() or requests() itself and a slow one does not
// block other requests.
Reply LoopbackServer::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = handlers_.find({request.method, request.path});
        if (found == handlers_.end()) found = handlers_.find({request.method, "*"});
        if (found != handlers_.end()) handler = found->second;
    }
    if (!handler) return Reply::text(404, "no handler for " + request.method + " " + request.path);
    return handler(request);
}

void LoopbackServer::record(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

// The mutex is released while waiting, so one delayed reply does not hold up the others. Once the
// server is stopping, the predicate is already true and this returns at once.
void LoopbackServer::waitFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

void LoopbackServer::serve(const RecordedRequest& request, httplib::Response& response) {
    record(request);
    const Reply reply = answer(request);
    waitFor(reply.delay);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.patternBody) {
        std::string contentType(testkit::headerValue(reply.headers, "Content-Type"));
        if (contentType.empty()) contentType = "application/octet-stream";
        response.set_content_provider(*reply.patternBody, contentType,
                                      [this, pause = reply.pause](std::size_t offset, std::size_t length,
                                                                  httplib::DataSink& sink) {
                                          waitFor(pause);
                                          std::string buffer(std::min(length, kPatternChunk), '\0');
                                          patternBytes(offset, buffer.data(), buffer.size());
                                          return sink.write(buffer.data(), buffer.size());
                                      });
    } else {
        response.body = reply.body;
    }
}

// A byte depends on its offset alone, so any range can be produced by itself. Starting at offset
// 10, the first round takes word 1 and writes its bytes 2 to 7, and the next round starts at
// offset 16 with word 2.
void patternBytes(std::uint64_t offset, char* out, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        // One 64-bit mix (splitmix64) serves eight bytes.
        std::uint64_t word = (offset >> 3) * 0x9E3779B97F4A7C15ULL;
        word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9ULL;
        word = (word ^ (word >> 27)) * 0x94D049BB133111EBULL;
        word ^= word >> 31;
        // Bytes are taken from the low end of the word upwards, whatever the byte order of the
        // machine.
        for (unsigned byte = offset & 7; byte < 8 && written < size; ++byte, ++offset, ++written) {
            out[written] = static_cast<char>(word >> (byte * 8));
        }
    }
}

// crc32_z takes the length as a size_t, where zlib's plain crc32 takes an unsigned int.
std::uint32_t crc32Of(std::uint32_t crc, std::string_view data) {
    return static_cast<std::uint32_t>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

// Walks the first `size` bytes of the pattern in pieces.
template <class Visit>
void forEachPatternPiece(std::uint64_t size, Visit visit) {
    // One buffer serves all pieces, so a view passed to `visit` holds its bytes only until that
    // call returns.
    std::vector<char> buffer(kPatternChunk);
    for (std::uint64_t offset = 0; offset < size;) {
        // The minimum is taken in 64 bits and narrowed afterwards, when it can be no larger than
        // the buffer.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        patternBytes(offset, buffer.data(), piece);
        visit(std::string_view(buffer.data(), piece));
        offset += piece;
    }
}

std::uint32_t patternCrc32(std::uint64_t size) {
    std::uint32_t crc = 0;
    forEachPatternPiece(size, [&](std::string_view piece) { crc = crc32Of(crc, piece); });
    return crc;
}

void writePatternFile(const std::string& path, std::uint64_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    forEachPatternPiece(size, [&](std::string_view piece) {
        file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    // Closing flushes what is still buffered, so the check below also notices an error in the
    // final write; earlier errors stay set in the stream.
    file.close();
    if (!file) ADD_FAILURE() << "writing " << path << " failed";
}

TlsFiles makeSelfSignedCertificate(const Sandbox& box) {
    TlsFiles files{box.path("tls-cert.pem"), box.path("tls-key.pem")};
    // With -nodes the key is written unencrypted and loads without a passphrase. The address is
    // listed as an IP in subjectAltName because clients compare it with that entry when they
    // connect to 127.0.0.1.
    const RunResult made = run("openssl",
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", files.keyFile, "-out", files.certFile, "-days", "2", "-subj",
                                "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                               box.env());
    if (made.status != 0) ADD_FAILURE() << "openssl req failed: " << made.err;
    return files;
}

}  // namespace kestrova::testkit
