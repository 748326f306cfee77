#pragma once

#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace kestrova {

// The number and boolean syntax of flag values and of parameters given as text. Errors carry the
// texts agents match on, e.g. `strconv.ParseInt: parsing "08": invalid syntax`.

// 1 t T TRUE true True / 0 f F FALSE false False.
Result<bool> parseBoolText(std::string_view text);
// Decimal or hex (0x…p…) mantissas, inf/infinity/nan, underscores between digits.
Result<double> parseFloatText(std::string_view text);
// Base from the prefix (0x, 0o, 0b, leading 0 = octal), underscores between digits, 64 bits.
Result<std::int64_t> parseIntText(std::string_view text);

}  // namespace kestrova
