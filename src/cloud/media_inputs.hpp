#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.hpp"
#include "cloud/upload_cache.hpp"
#include "support/context.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::cloud {

// A copy of the request parameters in which every media string that names a local file is
// replaced by the file id of its upload (taken from the upload cache when the file is unchanged).
// Remote URLs, kestrova:// references and texts that name no file are kept, trimmed; a path
// that names nothing, or a folder, is an error.
Result<Value> materializeCloudMediaInputs(Context& ctx, const Client& client, std::string_view command,
                                          const Value& params);

// video_url, image_urls, ..., and any *_url / *_urls name about video, audio, image or subtitle.
bool isMediaInputField(std::string_view name);
// http://, https:// or kestrova:// in any letter case.
bool isRemoteOrKestrovaURL(std::string_view text);
// Written as a path (a separator, a ./ ../ ~/ start) or ending in a known media extension.
bool looksLikeLocalPath(std::string_view text);
// "~", "~/..." and "~\..." under HOME; any other text, or no HOME, unchanged.
std::string expandUserPath(std::string_view text, const Environment& env);

// The identity of the local file `text` names; std::nullopt when it names none and does not
// look like a path.
Result<std::optional<FileIdentity>> resolveLocalMediaIdentity(std::string_view text, const Environment& env);

}  // namespace kestrova::cloud
