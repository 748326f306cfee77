// Feeds arbitrary bytes to the JSON reader; whatever it accepts must write and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = kestrova::parseJson(text);
    if (!value) return 0;
    for (const kestrova::JsonOptions& options : {kestrova::kDocumentJson, kestrova::kCompactJson}) {
        auto written = kestrova::writeJson(*value, options);
        if (!written) std::abort();  // parsed numbers are finite, so writing cannot fail
        auto again = kestrova::parseJson(*written);
        if (!again || *again != *value) std::abort();
    }
    return 0;
}
