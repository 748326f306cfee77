#include <iostream>

#include "commands/root.hpp"
#include "cliexit/exit.hpp"

// The only place that prints a returned error and sets a non-zero exit status.
int main(int argc, char** argv) {
    auto status = kestrova::commands::Execute(argc, argv);
    if (status) return 0;
    if (!kestrova::cliexit::isBusinessFailure(status.error())) {
        std::cerr << status.error().message() << '\n';
    }
    return 1;
}
