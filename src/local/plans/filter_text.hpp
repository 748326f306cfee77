#pragma once

#include <string>
#include <string_view>

namespace kestrova::local {

// `text` escaped for both levels of ffmpeg's filter-graph syntax (the option value, then the
// graph), so that every character of a path or an expression reaches the filter option literally
// and none can end the option, the filter or the graph. Text without the characters the two
// parsers read (\ : ' = [ ] , ; and white space at either end) is unchanged.
std::string escapeFilterPath(std::string_view text);

}  // namespace kestrova::local
