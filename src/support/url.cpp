#include "support/url.hpp"

#include "support/format.hpp"
#include "support/text.hpp"

namespace kestrova {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    const char lower = asciiLower(c);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// Every byte but the unreserved characters and those in `kept` as "%XX".
std::string percentEncode(std::string_view text, std::string_view kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (isUnreserved(c) || kept.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        // Goes through unsigned because char may be signed, and a negative value would index
        // outside kHex. The byte 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

Error invalidEscape(std::string_view text) { return errorf("invalid URL escape %q", text); }

// The scheme before the first ":", when the text starts with one; "" when it has none.
Result<std::string> schemeOf(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isAlpha(c)) continue;
        // These characters may continue a scheme but not start one, so "1a:b" has no scheme and
        // parseURL then rejects its colon.
        if (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.')) continue;
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            return asciiLower(text.substr(0, i));
        }
        return std::string();
    }
    return std::string();
}

// The authority's host and port, with the userinfo dropped; the port must be digits.
Result<std::string> hostOf(std::string_view authority) {
    // Cuts at the last '@', so an earlier one counts as part of the userinfo.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port;
    // Colons inside brackets belong to the address: "[::1]:8080" has the port ":8080".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("missing ']' in host");
        port = authority.substr(close + 1);
        if (!port.empty() && port[0] != ':') return fail(errorf("invalid port %q after host", port));
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        port = authority.substr(colon);
    }
    // Starts after the colon, so "host:" with an empty port passes.
    for (std::size_t i = 1; i < port.size(); ++i) {
        if (!isDigit(port[i])) return fail(errorf("invalid port %q after host", port));
    }
    auto host = unescapePathSegment(authority);
    KESTROVA_TRY(host);
    return host;
}

}  // namespace

Result<std::string> unescapePathSegment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text; a cut-off escape such as "%4" yields -1 and fails
        // below.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return fail(invalidEscape(text.substr(i, 3)));
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// '%' is not in the kept set, so the input must be unescaped: "%2F" would become "%252F".
std::string escapePath(std::string_view path) { return percentEncode(path, "/!$&'()*+,;=:@"); }

std::string escapeComponent(std::string_view text) { return percentEncode(text, ""); }

std::string fileURI(std::string_view absolutePath) { return "file://" + percentEncode(absolutePath, "/"); }

std::string URL::escapedPath() const { return rawPath.empty() ? escapePath(path) : rawPath; }

Result<URL> parseURL(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("net/url: invalid control character in URL");
    }
    URL url;
    std::string_view rest = text;
    // The fragment goes first, so a '?' or ':' after '#' stays in it: "/a#b?c" has the fragment
    // "b?c" and no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        KESTROVA_TRY_ASSIGN(fragment, unescapePathSegment(rest.substr(hash + 1)));
        url.fragment = std::move(fragment);
        rest = rest.substr(0, hash);
    }
    KESTROVA_TRY_ASSIGN(scheme, schemeOf(rest));
    url.scheme = std::move(scheme);
    if (!url.scheme.empty()) rest.remove_prefix(url.scheme.size() + 1);
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.rawQuery = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (!rest.starts_with('/')) {
        if (!url.scheme.empty()) {
            // The text after the colon is not stored: "mailto:x" returns with an empty path,
            // though a query or fragment already split off is kept.
            url.opaque = true;
            return url;
        }
        // A colon is fine in later segments: "./a:b" passes and "1a:b" fails.
        const std::string_view firstSegment = rest.substr(0, rest.find('/'));
        if (firstSegment.find(':') != std::string_view::npos) {
            return fail("first path segment in URL cannot contain colon");
        }
    }
    if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        KESTROVA_TRY_ASSIGN(host, hostOf(rest.substr(0, slash)));
        url.host = std::move(host);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    KESTROVA_TRY_ASSIGN(path, unescapePathSegment(rest));
    url.path = std::move(path);
    // Decoding can lose a distinction: "/a%2Fb" decodes to "/a/b", which escapes to "/a/b", so the
    // written form is kept for escapedPath.
    if (escapePath(url.path) != rest) url.rawPath = rest;
    return url;
}

}  // namespace kestrova
