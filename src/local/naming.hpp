#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"
#include "support/timefmt.hpp"

namespace kestrova::local {

// The names of a local call's files: inputs resolved against the working folder, output names
// drawn from the inputs, and the names of downloads. Lexical, apart from uniqueTargetPath.

// The last element of a path as a file name is read from it: trailing "/" ignored, "/" for a
// path of slashes only, "." for an empty one.
std::string lastPathElement(std::string_view path);

// `path` cleaned when absolute, else joined to `workDir` and cleaned. No "~", no existence test.
std::string absoluteIn(std::string_view workDir, std::string_view path);

// A local path from a parameter: trimmed ("本地路径不能为空" when blank), safe text ("本地路径"),
// then absoluteIn the working folder.
Result<std::string> ResolveLocalPath(std::string_view workDir, std::string_view value);

// A document names files by their path, and a path that is not UTF-8 would show as another file:
// "<flag> 不是有效的 UTF-8 路径: <quoted path>" for one.
Status requireUTF8Path(std::string_view flag, std::string_view path);

// The base name (no folder, no extension) of a path or address, or "" when none can be used
// safely as part of a file name (also one with an unsafe character or bytes that are not UTF-8):
// "http://h/My%20Clip.mp4" gives "My Clip".
std::string fileBaseName(std::string_view text);

// The base name of the call's first media input: video_url, audio_url, then the first entry of
// video_urls or audio_urls; "" when there is none.
std::string extractInputBaseName(const Value& params);

// The output name stem of a command ("_" as "-", trimmed; "output" when blank) and the extension
// of a plan (".bin" when blank, a "." added when missing).
std::string outputStem(std::string_view command);
std::string outputExtension(std::string_view extension);

// The file name a download is saved under: the last element of the address's decoded path, or
// "remote-input.bin" when that is empty, "." or "..", holds an unsafe character or is not UTF-8.
std::string remoteFileName(std::string_view source);

// `folder`/`name` when nothing is there; otherwise the name with "-<nanoseconds of now>" before
// its extension (base "remote-input" when blank). The second name is not looked up.
std::string uniqueTargetPath(const std::string& folder, std::string_view name, TimePoint now);

}  // namespace kestrova::local
