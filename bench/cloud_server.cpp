// The far end of bench/cloud.sh: the test kit's fake cloud on 127.0.0.1, in its own process so
// that only the client is measured. Bodies are counted, not kept. Prints its endpoint, then
// serves until standard input closes.
#include <iostream>
#include <string>

#include "support/fake_cloud.hpp"

int main() {
    kestrova::testkit::FakeCloud cloud({.keepBodies = false});
    std::cout << cloud.endpoint() << '\n' << std::flush;  // the script waits for this line
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
