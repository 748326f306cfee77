#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kestrova {

// A URL split into its parts (RFC 3986 generic syntax); a plain path parses too, without a scheme.
struct URL {
    std::string scheme;    // lower-cased; "" for a relative reference
    std::string host;      // host and port of the authority, userinfo left out; "" without authority
    std::string path;      // percent-decoded
    std::string rawPath;   // the path as written, only when that differs from the escaping of `path`
    std::string rawQuery;  // after "?", as written
    std::string fragment;  // after "#", decoded
    bool opaque = false;   // "scheme:rest" without "/" after the colon (mailto:x)

    // The path in escaped form: rawPath when set, else `path` escaped.
    std::string escapedPath() const;
};

// Parses `text`. Fails on control characters, a malformed percent escape, a colon in the first
// segment of a relative path, or a port that is not all digits.
Result<URL> parseURL(std::string_view text);

// Undoes percent escapes as in a path segment ("+" stays "+"); fails on a malformed escape.
Result<std::string> unescapePathSegment(std::string_view text);

// Escapes what may not stand in a URL path (keeps unreserved characters, "/" and the sub-delims).
std::string escapePath(std::string_view path);

// Escapes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~): a value that can stand
// as one path segment or one query component without changing what the URL names.
std::string escapeComponent(std::string_view text);

// The file:// URI of an absolute path: every byte outside the unreserved characters and "/"
// percent-encoded.
std::string fileURI(std::string_view absolutePath);

}  // namespace kestrova
