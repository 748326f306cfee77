#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build/version.hpp"
#include "support/context.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/http.hpp"
#include "support/platform/platform.hpp"
#include "support/syserror.hpp"
#include "support/system_libraries.hpp"
#include "support/text.hpp"

namespace kestrova::http {

namespace {

// The certificates TLS trusts: a bundle file and/or a folder of them; `missing` says what was
// tried when none was found.
struct Certificates {
    std::string file;
    std::string folder;
    std::string missing;
    bool named() const { return !file.empty() || !folder.empty(); }
};

// What the client takes from the environment it was made with.
struct Settings {
    std::string httpProxy;   // for http:// addresses
    std::string httpsProxy;  // for https:// addresses
    std::string noProxy;
    Certificates certificates;  // those named by the environment
};

// The lower-case variable when it is set, else the upper-case one.
std::string eitherCase(const Environment& env, std::string_view lower, std::string_view upper) {
    const std::string_view value = env.trimmed(lower);
    return std::string(value.empty() ? env.trimmed(upper) : value);
}

Settings readSettings(const Environment& env) {
    Settings settings;
    const std::string allProxy = eitherCase(env, "all_proxy", "ALL_PROXY");
    settings.httpProxy = eitherCase(env, "http_proxy", "HTTP_PROXY");
    if (settings.httpProxy.empty()) settings.httpProxy = allProxy;
    settings.httpsProxy = eitherCase(env, "https_proxy", "HTTPS_PROXY");
    if (settings.httpsProxy.empty()) settings.httpsProxy = allProxy;
    settings.noProxy = eitherCase(env, "no_proxy", "NO_PROXY");
    settings.certificates.file = env.trimmed("SSL_CERT_FILE");
    if (settings.certificates.file.empty()) settings.certificates.file = env.trimmed("CURL_CA_BUNDLE");
    settings.certificates.folder = env.trimmed("SSL_CERT_DIR");
    return settings;
}

// The system's certificates, where the distributions keep them: a static build must not take the
// bundle path of the system it was built on.
Certificates findSystemCertificates() {
    struct stat status{};
    for (const char* file : platform::caBundleFiles()) {
        if (::stat(file, &status) == 0 && S_ISREG(status.st_mode)) return {file, "", ""};
    }
    for (const char* folder : platform::caBundleFolders()) {
        if (::stat(folder, &status) == 0 && S_ISDIR(status.st_mode)) return {"", folder, ""};
    }
    if (platform::caBundleFiles().empty()) return {};
    std::vector<std::string> tried{"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    for (const auto places : {platform::caBundleFiles(), platform::caBundleFolders()}) {
        tried.insert(tried.end(), places.begin(), places.end());
    }
    return {"", "",
            "no TLS certificates found (tried " + join(tried, ", ") +
                "); set SSL_CERT_FILE to a file of trusted PEM certificates"};
}

// Looked up once per process, at the first request that needs them.
const Certificates& systemCertificates() {
    static const Certificates found = findSystemCertificates();
    return found;
}

bool isHTTPS(std::string_view url) { return equalFoldASCII(url.substr(0, 6), "https:"); }

// The address as errors show it: a password in the user part is masked.
std::string redactedURL(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(url);
    const std::size_t hostStart = schemeEnd + 3;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    const std::size_t at = url.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < hostStart) return std::string(url);
    const std::size_t colon = url.substr(0, at).find(':', hostStart);
    if (colon == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// Control characters other than a tab would end the header line and start another one.
bool isFieldValue(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

std::string_view trimBlanks(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

std::string limitText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? textf("%d s", ms / 1000) : textf("%d ms", ms);
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The state of one exchange, shared with the libcurl callbacks.
struct Transfer {
    explicit Transfer(const Request& sent) : request(sent) {}
    const Request& request;
    Response response;
    // The body is read from the file, or else from the text.
    FilePtr bodyFile{nullptr, &std::fclose};
    std::string_view bodyText;
    std::int64_t bodyOffset = 0;         // how far the body has been read (chunk framing not counted)
    std::optional<Error> sinkError;      // the error of `onBody`, which aborted the transfer
    std::optional<Error> bodyFileError;  // a failed read of the body file, which aborted it too
    Progress progress;
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    const std::string_view raw(data, size * count);
    const std::string_view line = trimBlanks(raw);
    Headers& headers = transfer.response.headers;
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim answer): only the last one counts.
        headers.clear();
        const std::string_view code = line.substr(std::min(line.find(' '), line.size()));
        int status = 0;
        std::from_chars(code.data() + (code.empty() ? 0 : 1), code.data() + code.size(), status);
        transfer.response.status = status;
    } else if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
        if (!headers.empty() && !line.empty()) headers.back().second += " " + std::string(line);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        headers.emplace_back(std::string(trimBlanks(line.substr(0, colon))),
                             std::string(trimBlanks(line.substr(colon + 1))));
    }
    return raw.size();
}

size_t onBodyData(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    const std::string_view chunk(data, size * count);
    if (!transfer.request.onBody) {
        transfer.response.body.append(chunk);
        return chunk.size();
    }
    if (chunk.empty()) return 0;
    if (auto status = transfer.request.onBody(transfer.response, chunk); !status) {
        transfer.sinkError = status.error();
        return 0;
    }
    return chunk.size();
}

size_t onBodyRead(char* buffer, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    size_t read = 0;
    if (std::FILE* file = transfer.bodyFile.get()) {
        read = std::fread(buffer, 1, size * count, file);
        if (read == 0 && std::ferror(file)) {
            transfer.bodyFileError = systemError("read", std::get<FileBody>(transfer.request.body).path, errno);
            return CURL_READFUNC_ABORT;
        }
    } else {
        read = transfer.bodyText.substr(static_cast<size_t>(transfer.bodyOffset)).copy(buffer, size * count);
    }
    transfer.bodyOffset += static_cast<std::int64_t>(read);
    return read;
}

// A redirect that keeps the method sends the body again from its start.
int onBodySeek(void* userdata, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (std::FILE* file = transfer.bodyFile.get()) {
        if (::fseeko(file, offset, SEEK_SET) != 0) return CURL_SEEKFUNC_CANTSEEK;
    } else if (static_cast<size_t>(offset) > transfer.bodyText.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    transfer.bodyOffset = offset;
    return CURL_SEEKFUNC_OK;
}

// libcurl's upload counts include the chunk framing; the body's own offset does not.
int onTransferProgress(void* userdata, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    Progress& progress = transfer.progress;
    progress.downloaded = downloaded;
    progress.downloadTotal = downloadTotal > 0 ? downloadTotal : -1;
    progress.uploaded = transfer.bodyOffset;
    // A few reports a second are enough for a display and keep a slow callback off the transfer.
    const auto now = std::chrono::steady_clock::now();
    if (transfer.request.onProgress && now - transfer.lastReport >= std::chrono::milliseconds(100)) {
        transfer.lastReport = now;
        transfer.request.onProgress(progress);
    }
    // libcurl calls this about once a second even while nothing arrives, so a stalled transfer
    // stops too.
    return transfer.request.stop.stopRequested() ? 1 : 0;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request's headers as libcurl takes them, plus the entries that keep libcurl from adding
// headers of its own: a default Accept, Expect: 100-continue, a form Content-Type, and the
// Accept-Encoding that decoding would otherwise announce.
Result<HeaderList> headerList(const CurlApi& curl, const Headers& headers) {
    HeaderList list(nullptr, curl.slistFreeAll);
    auto append = [&](const std::string& line) {
        curl_slist* extended = curl.slistAppend(list.get(), line.c_str());
        if (extended == nullptr) return false;
        // The extended list begins with the old one, so it takes over the old nodes: only the
        // owner changes, nothing is freed.
        (void)list.release();
        list.reset(extended);
        return true;
    };
    for (const auto& [name, value] : headers) {
        if (!isToken(name)) return fail(textf("invalid header field name %q", name));
        if (!isFieldValue(value)) return fail(textf("invalid header field value for %q", name));
        // "Name:" alone would remove the header; "Name;" sends it with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
    }
    for (const char* suppressed : {"Accept:", "Expect:", "Content-Type:", "Accept-Encoding:"}) {
        if (!append(suppressed)) return fail("out of memory");
    }
    return list;
}

// Sets options on one handle and keeps the first failure.
class Options {
public:
    Options(const CurlApi& curl, CURL* handle) : curl_(curl), handle_(handle) {}
    // `value` must have the type the option takes (long, curl_off_t, a pointer).
    template <class T>
    void set(CURLoption option, T value) {
        if (code_ == CURLE_OK) code_ = curl_.easySetopt(handle_, option, value);
    }
    // Sets `option` when libcurl knows it; false (and no failure kept) when it does not.
    template <class T>
    bool trySet(CURLoption option, T value) {
        return code_ == CURLE_OK && curl_.easySetopt(handle_, option, value) == CURLE_OK;
    }
    Status status() const {
        if (code_ != CURLE_OK) return fail(curl_.easyStrerror(code_));
        return {};
    }

private:
    const CurlApi& curl_;
    CURL* handle_;
    CURLcode code_ = CURLE_OK;
};

// The body is read through one callback, from memory or from the file. Redirects then go as
// libcurl's own methods do: a POST becomes a GET on 301, 302 and 303; a PUT becomes a GET on
// 303 and is sent again, body and all, on the others; any other method keeps its name and body.
void configureBody(Options& options, Transfer& transfer) {
    const Request& request = transfer.request;
    auto set = [&](CURLoption option, auto value) { options.set(option, value); };
    if (std::holds_alternative<std::monostate>(request.body)) {
        if (request.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else if (request.method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        return;
    }
    set(CURLOPT_READFUNCTION, &onBodyRead);
    set(CURLOPT_READDATA, &transfer);
    set(CURLOPT_SEEKFUNCTION, &onBodySeek);
    set(CURLOPT_SEEKDATA, &transfer);
    // A file has no declared length: HTTP/1.1 sends it in chunks as it is read.
    const bool streamed = std::holds_alternative<FileBody>(request.body);
    const auto size = static_cast<curl_off_t>(streamed ? -1 : transfer.progress.uploadTotal);
    if (streamed) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request.method == "PUT") {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, size);
        return;
    }
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, size);
    if (request.method != "POST") {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
}

class CurlClient final : public Client {
public:
    explicit CurlClient(Settings settings) : settings_(std::move(settings)) {}
    Result<Response> send(const Request& request) override;

private:
    void configure(Options& options, Transfer& transfer, curl_slist* headers, char* errorBuffer) const;
    const std::string& proxyFor(std::string_view url) const;
    // Those the environment names, else the system's.
    const Certificates& certificates() const {
        return settings_.certificates.named() ? settings_.certificates : systemCertificates();
    }
    Settings settings_;
};

const std::string& CurlClient::proxyFor(std::string_view url) const {
    return isHTTPS(url) ? settings_.httpsProxy : settings_.httpProxy;
}

// Every setting is made on each request, so that libcurl reads nothing from the process
// environment on its own: the proxy and its exceptions are those of this client, "" meaning none.
void CurlClient::configure(Options& options, Transfer& transfer, curl_slist* headers, char* errorBuffer) const {
    const Request& request = transfer.request;
    auto set = [&](CURLoption option, auto value) { options.set(option, value); };
    const std::string userAgent = std::string("kestrova-cli/") + build::Version;
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROXY, proxyFor(request.url).c_str());
    set(CURLOPT_NOPROXY, settings_.noProxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificates().file.empty()) set(CURLOPT_CAINFO, certificates().file.c_str());
    if (!certificates().folder.empty()) set(CURLOPT_CAPATH, certificates().folder.c_str());
    if (request.timeout.count() > 0) {
        // The connection may take the whole limit, not libcurl's own shorter connect limit.
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &onBodyData);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_BUFFERSIZE, 256L * 1024);
    // A body the server sent compressed (Content-Encoding) arrives as the server's own content,
    // never as the compressed bytes; nothing is announced, so servers that compress only on
    // request send as before.
    set(CURLOPT_ACCEPT_ENCODING, "");
    // Also without a progress report: the callback is where a caught signal stops the transfer.
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &onTransferProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
    // Only http and https, also where a redirect leads; libcurl before 7.85 knows only the bitmask.
    if (options.trySet(CURLOPT_PROTOCOLS_STR, "http,https")) {
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    } else {
        set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    }
    configureBody(options, transfer);
}

// Makes the body ready to be read: opens the file it streams from, or points at the text.
// The total is known either way (a file's is its size, for progress reports only).
Status prepareBody(Transfer& transfer) {
    if (std::holds_alternative<std::monostate>(transfer.request.body)) transfer.progress.uploadTotal = 0;
    if (const auto* text = std::get_if<std::string>(&transfer.request.body)) {
        transfer.bodyText = *text;
        transfer.progress.uploadTotal = static_cast<std::int64_t>(text->size());
        return {};
    }
    const auto* file = std::get_if<FileBody>(&transfer.request.body);
    if (file == nullptr) return {};
    // Only a regular file has an end to send: a FIFO could hold the opening beyond any time
    // limit, a device stream without end.
    KESTROVA_TRY_ASSIGN(opened, openRegularFile(file->path));
    transfer.bodyFile.reset(::fdopen(opened.fd.get(), "rb"));
    if (!transfer.bodyFile) return fail(systemError("open", file->path, errno));
    opened.fd.release();  // the stream closes it now
    transfer.progress.uploadTotal = static_cast<std::int64_t>(opened.size);
    return {};
}

void reportFinalProgress(const CurlApi& curl, CURL* handle, Transfer& transfer) {
    if (!transfer.request.onProgress) return;
    curl_off_t downloaded = 0, downloadTotal = -1;
    curl.easyGetinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl.easyGetinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &downloadTotal);
    transfer.progress.uploaded = transfer.bodyOffset;
    transfer.progress.downloaded = downloaded;
    transfer.progress.downloadTotal = downloadTotal;
    transfer.request.onProgress(transfer.progress);
}

Result<Response> CurlClient::send(const Request& request) {
    // Errors of the exchange read "METHOD URL: what failed"; headers and bodies never appear.
    const std::string label = request.method + " " + redactedURL(request.url);
    auto failed = [&](const Error& cause) { return fail(errorf("%s: %w", label, cause)); };
    const Result<CurlApi>& loaded = curlApi();
    if (!loaded) return failed(loaded.error());
    const CurlApi& curl = *loaded;
    if (!isToken(request.method)) return fail(textf("invalid method %q", request.method));

    if (request.stop.stopRequested()) return failed(Error("interrupted"));
    if (isHTTPS(request.url) && !certificates().missing.empty()) return failed(Error(certificates().missing));
    auto headers = headerList(curl, request.headers);
    if (!headers) return failed(headers.error());
    Transfer transfer(request);
    KESTROVA_TRY(prepareBody(transfer));
    EasyHandle handle(curl.easyInit(), curl.easyCleanup);
    if (!handle) return failed(Error("curl_easy_init failed"));
    char errorBuffer[CURL_ERROR_SIZE] = "";
    Options options(curl, handle.get());
    configure(options, transfer, headers->get(), errorBuffer);
    if (auto configured = options.status(); !configured) return failed(configured.error());

    const CURLcode code = curl.easyPerform(handle.get());
    reportFinalProgress(curl, handle.get(), transfer);
    // The caller's sink failed: its own error comes back unchanged.
    if (transfer.sinkError) return fail(*transfer.sinkError);
    if (transfer.bodyFileError) return failed(*transfer.bodyFileError);
    if (code == CURLE_ABORTED_BY_CALLBACK && request.stop.stopRequested()) return failed(Error("interrupted"));
    if (code == CURLE_OPERATION_TIMEDOUT && request.timeout.count() > 0) {
        return failed(Error("timed out after " + limitText(request.timeout)));
    }
    if (code != CURLE_OK) {
        const std::string_view detail = trimBlanks(errorBuffer);
        return failed(Error(std::string(detail.empty() ? curl.easyStrerror(code) : detail)));
    }
    long status = 0;
    curl.easyGetinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
}

}  // namespace

std::unique_ptr<Client> newCurlClient(const Environment& env) {
    return std::make_unique<CurlClient>(readSettings(env));
}

}  // namespace kestrova::http
