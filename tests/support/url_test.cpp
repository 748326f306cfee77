/*
 * Checks that URL text is split into decoded parts, that malformed text is refused, and that
 * single components are escaped. A parsed URL keeps two views of its path, one decoded and one
 * still escaped, and the cases pin where they differ.
 */
#include "support/url.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ParseURL, SplitsEveryPart) {
    auto url = parseURL("HTTPS://user:pw@Example.com:8443/a%20b/My%20Clip.mp4?x=1&y=2#frag%21");
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "Example.com:8443");
    EXPECT_EQ(url->path, "/a b/My Clip.mp4");
    EXPECT_EQ(url->escapedPath(), "/a%20b/My%20Clip.mp4");
    EXPECT_EQ(url->rawQuery, "x=1&y=2");
    EXPECT_EQ(url->fragment, "frag!");

    // Text without a scheme still parses, and '#' still cuts it, so a file name containing one is
    // split.
    auto local = parseURL("clips/take #2.mp4");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->scheme, "");
    EXPECT_EQ(local->host, "");
    EXPECT_EQ(local->path, "clips/take ");
    EXPECT_EQ(local->fragment, "2.mp4");

    // Decoding turns %2F into a slash that looks like a separator; only escapedPath() can still
    // tell the two apart.
    auto encodedSlash = parseURL("http://h/dir/a%2Fb.mp4");
    ASSERT_TRUE(encodedSlash);
    EXPECT_EQ(encodedSlash->path, "/dir/a/b.mp4");
    EXPECT_EQ(encodedSlash->escapedPath(), "/dir/a%2Fb.mp4");

    auto opaque = parseURL("mailto:someone");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->opaque);
    EXPECT_EQ(parseURL("http:///x")->host, "");
    EXPECT_EQ(parseURL("//host/x")->host, "host");
}

TEST(ParseURL, RefusesMalformedText) {
    for (const char* bad : {"http://h/a%zz", "http://h/%4", "1a:b/c", ":x", "http://h:80x/", "http://[::1/x",
                            "http://h/a\tb", "http://h/a\x7f"}) {
        EXPECT_FALSE(parseURL(bad)) << bad;
    }
    EXPECT_EQ(parseURL("http://h/a%zz").error().message(), "invalid URL escape \"%zz\"");
}

TEST(EscapeComponent, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(escapeComponent("task-1_a.b~"), "task-1_a.b~");
    EXPECT_EQ(escapeComponent("../tools/x?y"), "..%2Ftools%2Fx%3Fy");
    EXPECT_EQ(escapeComponent("a b&c=d"), "a%20b%26c%3Dd");
    // Escaping works on UTF-8 bytes: this one character becomes three escapes.
    EXPECT_EQ(escapeComponent("中"), "%E4%B8%AD");
}

}  // namespace
}  // namespace kestrova
