#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kestrova::cli {

// Flag value syntax. Errors carry the texts agents match on, e.g.
// `strconv.ParseInt: parsing "08": invalid syntax`.

// 1 t T TRUE true True / 0 f F FALSE false False.
Result<bool> parseBoolText(std::string_view text);
// Decimal or hex (0x…p…) mantissas, inf/infinity/nan, underscores between digits.
Result<double> parseFloatText(std::string_view text);
// Base from the prefix (0x, 0o, 0b, leading 0 = octal), underscores between digits, 64 bits.
Result<std::int64_t> parseIntText(std::string_view text);

// The first record of `text` read as comma-separated values with strict quoting.
Result<std::vector<std::string>> parseCsvRecord(std::string_view text);
// One record written as comma-separated values, without a line end.
std::string formatCsvRecord(const std::vector<std::string>& fields);

}  // namespace kestrova::cli
