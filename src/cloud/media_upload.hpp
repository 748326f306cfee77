#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cloud/client.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::cloud {

// Where the cloud API wants one file's bytes, and the id that then stands for the file.
struct MediaUploadTarget {
    std::string FileID;
    std::string Method;  // "" means PUT
    std::string URL;
    std::map<std::string, std::string> Headers;
};

// Asks the cloud API for an upload target for a file that `command` will use. An HTTP failure
// stays an APIError, so that its answer is printed.
Result<MediaUploadTarget> requestMediaUploadTarget(const Client& client, std::string_view command);

// "Name: value" strings and {key|name|header, value|val} objects of a list, later ones winning.
std::map<std::string, std::string> parseUploadHeaders(const Value& value);

// Uploads the file at `absPath`, streamed from disk in chunks, with only the target's headers
// (neither the API key nor the client headers go to the upload URL); returns its file id. On a
// terminal the upload shows its progress line.
Result<std::string> uploadLocalMediaFile(Context& ctx, const Client& client, std::string_view command,
                                         const std::string& absPath);

}  // namespace kestrova::cloud
