#include "support/fake_http.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/fs.hpp"
#include "support/text.hpp"

namespace kestrova::testkit {

std::string_view headerValue(const http::Headers& headers, std::string_view name) {
    for (const auto& [field, value] : headers) {
        if (equalFoldASCII(field, name)) return value;
    }
    return {};
}

FakeHttpClient::Rule& FakeHttpClient::Rule::whenBody(BodyMatcher matches) {
    matches_ = std::move(matches);
    return *this;
}

FakeHttpClient::Rule& FakeHttpClient::Rule::times(int count) {
    // A count of 0 makes the rule match nothing; a negative one sets no limit.
    remaining_ = count;
    return *this;
}

FakeHttpClient::Rule& FakeHttpClient::Rule::respond(int status, std::string body, http::Headers headers) {
    answer_ = http::Response{status, std::move(headers), std::move(body)};
    return *this;
}

FakeHttpClient::Rule& FakeHttpClient::Rule::failWith(std::string message) {
    answer_ = fail(std::move(message));
    return *this;
}

// The returned reference stays valid as more rules are added, because a deque does not move its
// elements on emplace_back. The setters take no lock, so a rule must be complete before another
// thread sends.
FakeHttpClient::Rule& FakeHttpClient::on(std::string method, std::string url) {
    std::lock_guard lock(mutex_);
    Rule& rule = rules_.emplace_back();
    rule.method_ = std::move(method);
    rule.url_ = std::move(url);
    return rule;
}

// The bytes the request sends; a file body is read as the real client would stream it, which
// refuses anything but a regular file.
static Result<std::string> bodyOf(const http::Request& request) {
    if (const auto* text = std::get_if<std::string>(&request.body)) return *text;
    if (const auto* file = std::get_if<http::FileBody>(&request.body)) return readRegularFile(file->path, SIZE_MAX);
    return std::string();
}

Result<http::Response> FakeHttpClient::send(const http::Request& request) {
    KESTROVA_TRY_ASSIGN(body, bodyOf(request));
    Result<http::Response> answer = fail("unexpected request: " + request.method + " " + request.url);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({request, body});
        auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) {
            return r.remaining_ != 0 && r.method_ == request.method && r.url_ == request.url &&
                   (!r.matches_ || r.matches_(body));
        });
        if (rule == rules_.end()) {
            ADD_FAILURE() << "unexpected HTTP request: " << request.method << " " << request.url;
            return answer;
        }
        // times(2) counts 2, 1, 0 and is then skipped, while -1 is left alone.
        if (rule->remaining_ > 0) --rule->remaining_;
        answer = rule->answer_;
    }
    if (answer && request.onBody && !answer->body.empty()) {
        // The body is emptied first, so onBody sees only the status and headers in the response it
        // is given. An error from it replaces the answer and skips the progress report.
        const std::string received = std::exchange(answer->body, "");
        if (auto status = request.onBody(*answer, received); !status) return fail(status.error());
    }
    if (request.onProgress) {
        request.onProgress({static_cast<std::int64_t>(body.size()), static_cast<std::int64_t>(body.size()), 0, -1});
    }
    return answer;
}

std::vector<SentRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace kestrova::testkit
