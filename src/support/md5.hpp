#pragma once

#include <stop_token>
#include <string>

#include "support/error.hpp"

namespace kestrova {

// The MD5 digest (RFC 1321) of a regular file's whole content as 32 lower-case hexadecimal
// digits, read in large blocks and never held whole. A FIFO, a device or a folder fails at once
// (it has no fixed content to digest, and opening or reading it could wait forever). The digest
// library is the system's (see platform::Md5); when none can be had, that is the error of the
// call. A stop request ends the reading between blocks with an error.
Result<std::string> fileMD5(const std::string& path, const std::stop_token& stop = {});

}  // namespace kestrova
