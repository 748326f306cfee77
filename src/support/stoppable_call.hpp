#pragma once

#include "support/context.hpp"
#include "support/http.hpp"
#include "support/interrupt.hpp"
#include "support/process.hpp"

namespace kestrova {

// The context of one call that `stop` ends: the invocation's context, whose process runner puts
// the token on every run and whose HTTP client puts it on every request, so that nothing the call
// starts escapes it; its `stop` is the token for the waits and checks of the call itself. The
// front ends make one per call: the command line with its interrupt scope's token, the MCP server
// with a token of the call's own below the server's.
class StoppableCall {
public:
    StoppableCall(const Context& base, const StopToken& stop);
    StoppableCall(const StoppableCall&) = delete;
    StoppableCall& operator=(const StoppableCall&) = delete;

    Context& context() { return context_; }

private:
    class Runner final : public ProcessRunner {
    public:
        Runner(ProcessRunner& inner, const StopToken& stop) : inner_(inner), stop_(stop) {}
        ProcessOutcome run(const ProcessSpec& spec) override;
        std::optional<std::string> lookPath(const std::string& name, std::string_view searchPath) override {
            return inner_.lookPath(name, searchPath);
        }
        // A detached program outlives the call by design: it is not stopped with it.
        Status startDetached(const ProcessSpec& spec) override { return inner_.startDetached(spec); }

    private:
        ProcessRunner& inner_;
        StopToken stop_;
    };

    class Http final : public http::Client {
    public:
        Http(http::Client& inner, const StopToken& stop) : inner_(inner), stop_(stop) {}
        Result<http::Response> send(const http::Request& request) override;

    private:
        http::Client& inner_;
        StopToken stop_;
    };

    Runner runner_;
    Http http_;
    Context context_;
};

}  // namespace kestrova
