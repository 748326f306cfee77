#include "support/stoppable_call.hpp"

namespace kestrova {

StoppableCall::StoppableCall(const Context& base, const StopToken& stop)
    : runner_(base.runner, stop),
      http_(base.http, stop),
      context_{base.streams, base.env, runner_, http_, base.clock, base.notices, stop, base.progress} {}

ProcessOutcome StoppableCall::Runner::run(const ProcessSpec& spec) {
    ProcessSpec stoppable = spec;
    stoppable.stop = stop_;
    return inner_.run(stoppable);
}

Result<http::Response> StoppableCall::Http::send(const http::Request& request) {
    http::Request stoppable = request;
    stoppable.stop = stop_;
    return inner_.send(stoppable);
}

}  // namespace kestrova
