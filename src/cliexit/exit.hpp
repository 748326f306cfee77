#pragma once

#include "support/error.hpp"

namespace kestrova::cliexit {

// Returned by a command whose failure is already written to standard output as a JSON
// document: the program exits with status 1 and prints nothing more.
Error ErrBusinessFailure();

// True for the sentinel itself and for any error that wraps it.
bool isBusinessFailure(const Error& error);

}  // namespace kestrova::cliexit
