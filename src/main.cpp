#include <csignal>
#include <exception>
#include <ostream>

#include "commands/root.hpp"
#include "support/context.hpp"

// The only place that prints a returned error and sets a non-zero exit status.
int main(int argc, char** argv) {
    // A reader that went away (`| head`) makes the write of the document fail, which is reported
    // like any other write failure, rather than ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    kestrova::Context& ctx = kestrova::processContext();
    std::ostream& err = *ctx.streams.err;
    try {
        auto status = kestrova::commands::Execute(ctx, {argv + 1, argv + argc});
        if (status) return 0;
        if (!kestrova::commands::isBusinessFailure(status.error())) err << status.error().message() << '\n';
    } catch (const std::exception& e) {
        // Nothing should throw; if something does, the user still gets a line and status 1.
        err << "kestrova-cli: internal error: " << e.what() << '\n';
    } catch (...) {
        err << "kestrova-cli: internal error\n";
    }
    return 1;
}
