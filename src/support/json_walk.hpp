#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova {

// Where a string lies in a tree: one step per container on the way from the root, a member's name
// or, into an array, nullptr.
using JsonPath = std::vector<const std::string*>;

using RewriteString = std::function<Result<Value>(const JsonPath& path, const std::string& text)>;

// A copy of `value` in which every string, at any depth, is what `rewrite` makes of it; objects and
// arrays are rebuilt with the same names and order, anything else is copied. The first error of
// `rewrite` ends the walk.
Result<Value> rewriteJsonStrings(const Value& value, const RewriteString& rewrite);

}  // namespace kestrova
