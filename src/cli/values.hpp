#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kestrova::cli {

// The list syntax of string-list flag values; numbers and booleans are support/numbers.hpp.

// The first record of `text` read as comma-separated values with strict quoting.
Result<std::vector<std::string>> parseCsvRecord(std::string_view text);
// One record written as comma-separated values, without a line end.
std::string formatCsvRecord(const std::vector<std::string>& fields);

}  // namespace kestrova::cli
