#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/http.hpp"

namespace kestrova::testkit {

// The first value of the header `name` (compared without regard to ASCII case); "" when absent.
std::string_view headerValue(const http::Headers& headers, std::string_view name);

// A request the fake received, with the bytes of its body (a file body read from its file).
struct SentRequest {
    http::Request request;
    std::string body;
};

// An http::Client for unit tests that answers from a script and records every request. A
// request that no rule of the script matches fails the running test (with its method and URL)
// and gets an error.
class FakeHttpClient final : public http::Client {
public:
    using BodyMatcher = std::function<bool(std::string_view body)>;

    // One rule of the script; the setters return the rule so that they can be chained.
    class Rule {
    public:
        // Only requests whose body passes `matches` (the body bytes, a file body's content).
        Rule& whenBody(BodyMatcher matches);
        // Answers at most `count` requests; then the next matching rule answers.
        Rule& times(int count);
        Rule& respond(int status, std::string body = "", http::Headers headers = {});
        Rule& failWith(std::string message);

    private:
        friend class FakeHttpClient;
        std::string method_;
        std::string url_;
        BodyMatcher matches_;
        int remaining_ = -1;  // -1: no limit
        Result<http::Response> answer_ = http::Response{200, {}, ""};
    };

    // A rule for requests of `method` to exactly `url`; by default it answers 200 with no body,
    // every time. Rules are tried in the order they were added.
    Rule& on(std::string method, std::string url);

    // Answers from the first matching rule: the response, with its body handed to `onBody` in one
    // piece when the request has one (and then left out of the response).
    Result<http::Response> send(const http::Request& request) override;

    std::vector<SentRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::deque<Rule> rules_;
    std::vector<SentRequest> requests_;
};

}  // namespace kestrova::testkit
