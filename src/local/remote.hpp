#pragma once

#include <string>

#include "support/context.hpp"
#include "support/error.hpp"

namespace kestrova::local {

// Downloads the http(s) address `source` into `folder` under remoteFileName's name (made unique
// by uniqueTargetPath) and returns the saved file's path. One GET through the context's HTTP
// client with a limit of 120 seconds for the whole exchange; a status of 400 or more fails with
// "download failed: HTTP <status>". The body is streamed into a private file in `folder` that
// takes the final name only when complete, and never over an existing file: a failed or
// interrupted download leaves nothing behind; the private file of a download killed outright is
// removed by the next download into that folder. A body sent compressed (Content-Encoding) is
// saved decoded. On a terminal the download shows its progress line.
Result<std::string> downloadRemoteFile(Context& ctx, const std::string& folder, const std::string& source);

}  // namespace kestrova::local
