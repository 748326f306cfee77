/*
 * Checks how names and paths are derived from user input: base names and extensions for outputs,
 * file names for downloads, local paths, and resolution labels. Names taken from addresses are
 * decoded, and those that could leave a folder or hide characters are dropped for an empty or
 * default name. The last test works on real files, since a free target name depends on what the
 * folder holds.
 */
#include "local/naming.hpp"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "local/executor.hpp"
#include "local/media.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

TEST(OutputNaming, FileBaseNameOfPathsAndAddresses) {
    const struct {
        std::string input;
        std::string base;
    } cases[] = {
        {"/media/clip.mov", "clip"},
        {"clip.mp4", "clip"},
        {"relative/dir/take.two.mp4", "take.two"},
        {"https://host/videos/My%20Clip.mp4?sig=abc#t=3", "My Clip"},
        {"https://host/intro.mp4", "intro"},
        {"https://host/", ""},           // no path element
        {"https://host/a%2Fb.mp4", ""},  // an escaped separator
        {"https://host/a%5Cb.mp4", ""},  // an escaped backslash
        {"https://host/%2E%2E", ""},
        {"https://host/clip%0Ax.mp4", ""},     // an escaped line feed
        {"https://host/a%E2%80%AEb.mp4", ""},  // an escaped direction override
        {"/media/..", ""},
        {"/media/a..b.mp4", ""},
        {"/media/.hidden", ""},
        {"/media/ spaced .mp4", "spaced"},
        {"/media/take#2.mp4", "take"},  // "#" starts a fragment
        {"/media/100%.mp4", "100%"},    // a malformed escape keeps the text
        {"C:\\Videos\\clip.mp4", "clip"},
        {"/media/剪辑.mp4", "剪辑"},
        {"/media/bad\xff\xfe.mp4", ""},  // not UTF-8: no document could name the output
        {"https://host/bad%FF%FE.mp4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fileBaseName(c.input), c.base);
    }
}

TEST(OutputNaming, InputBaseNameTakesTheFirstMediaInput) {
    EXPECT_EQ(extractInputBaseName(Value{{"video_url", "/a/v.mp4"}, {"audio_url", "/a/s.mp3"}}), "v");
    EXPECT_EQ(extractInputBaseName(Value{{"audio_url", "/a/s.mp3"}}), "s");
    // The first input that is set decides, even if it yields no name. An empty text counts as not
    // set, so the next case moves on to the audio.
    EXPECT_EQ(extractInputBaseName(Value{{"video_url", "https://h/"}, {"audio_url", "/a/s.mp3"}}), "");
    EXPECT_EQ(extractInputBaseName(Value{{"video_url", ""}, {"audio_url", "/a/s.mp3"}}), "s");
    EXPECT_EQ(extractInputBaseName(Value{{"video_urls", {"https://h/intro.mp4", "/b.mp4"}}}), "intro");
    EXPECT_EQ(extractInputBaseName(Value{{"video_urls", Value::array()}, {"audio_urls", {"/x/a.m4a"}}}), "a");
    EXPECT_EQ(extractInputBaseName(Value{{"url", "/a/v.mp4"}}), "");
}

TEST(OutputNaming, StemExtensionAndLastElement) {
    // Blanks are trimmed and underscores become dashes. A blank stem or extension falls back to a
    // default, so an output name is never left without either part.
    EXPECT_EQ(outputStem(" trim_video "), "trim-video");
    EXPECT_EQ(outputStem("  "), "output");
    EXPECT_EQ(outputExtension("mp4"), ".mp4");
    EXPECT_EQ(outputExtension(".m4a"), ".m4a");
    EXPECT_EQ(outputExtension(" "), ".bin");
    EXPECT_EQ(lastPathElement("out/final.mp4"), "final.mp4");
    // A trailing slash is ignored, so the folder's own name is the last element.
    EXPECT_EQ(lastPathElement("out/dir/"), "dir");
    EXPECT_EQ(lastPathElement("///"), "/");
    EXPECT_EQ(lastPathElement(""), ".");
}

TEST(OutputNaming, FilePathsByExtension) {
    for (const char* path : {"out/clip.mp4", "CLIP.MP4", "a/b.JPEG", "x.flac", "/abs/y.ts"}) {
        EXPECT_TRUE(looksLikeFilePath(path)) << path;
    }
    // A dot alone is not enough: the extension must be a known one and must belong to the last
    // element, which rules out "dir.mp4/sub".
    for (const char* path : {"results", "movie.webm", "out.d/", "dir.mp4/sub", "archive.tar"}) {
        EXPECT_FALSE(looksLikeFilePath(path)) << path;
    }
}

// Each label includes its upper bound, so 240 is still "240p" and 241 is already "360p". Sides
// above 1440 are "4k".
TEST(OutputNaming, ResolutionLabelsByShortSide) {
    const std::pair<int, const char*> cases[] = {{144, "240p"}, {240, "240p"}, {241, "360p"}, {480, "480p"},
                                                 {540, "540p"}, {541, "720p"}, {720, "720p"}, {1080, "1080p"},
                                                 {1081, "2k"},  {1440, "2k"},  {1441, "4k"},  {2160, "4k"}};
    for (const auto& [side, label] : cases) EXPECT_EQ(resolutionFromHeight(side), label) << side;
}

TEST(LocalPaths, InputsResolveAgainstTheWorkingFolder) {
    EXPECT_EQ(ResolveLocalPath("/work", " clip.mp4 ").value(), "/work/clip.mp4");
    // An absolute path ignores the working folder, and ".." is resolved in both forms:
    // "/a/../b.mp4" becomes "/b.mp4".
    EXPECT_EQ(ResolveLocalPath("/work", "/a/../b.mp4").value(), "/b.mp4");
    EXPECT_EQ(ResolveLocalPath("/work", "../up.mp4").value(), "/up.mp4");
    EXPECT_EQ(ResolveLocalPath("/work", "  ").error().message(), "本地路径不能为空");
    // U+202E reverses the direction in which text is shown, so a path holding it could be
    // displayed as another one.
    EXPECT_EQ(ResolveLocalPath("/work", "a\u202Eb").error().message(), "本地路径 包含不安全字符");
}

// Keys are trimmed and their dashes become underscores, inside lists and nested objects too.
// Values stay as they are, so "keep-dash" survives.
TEST(ParamKeys, NormalisedAtAnyDepth) {
    const Value params = {{" video-url ", "a"},
                          {"cues", Value::array({Value{{"start-time", 1}}})},
                          {"list", {"keep-dash"}},
                          {"nested", {{"font-size", {{"x-y", 2}}}}}};
    const Value expected = {{"video_url", "a"},
                            {"cues", Value::array({Value{{"start_time", 1}}})},
                            {"list", {"keep-dash"}},
                            {"nested", {{"font_size", {{"x_y", 2}}}}}};
    EXPECT_EQ(normalizeValueKeys(params), expected);
    EXPECT_EQ(normalizeValueKeys(Value("a-b")), Value("a-b"));
}

TEST(RemoteNames, LastElementOfTheDecodedPath) {
    // Decoding comes before the last element is taken, so "dir%2Fsub.mp4" gives "sub.mp4", where
    // fileBaseName refuses an escaped separator. The extension is kept, and an unusable name
    // becomes "remote-input.bin".
    const struct {
        std::string address;
        std::string name;
    } cases[] = {
        {"https://host/media/clip.mp4?token=1#frag", "clip.mp4"},
        {"https://host/My%20Clip.mp4", "My Clip.mp4"},
        {"https://host", "remote-input.bin"},
        {"https://host/", "remote-input.bin"},
        {"https://host/dir/", "remote-input.bin"},
        {"https://host/%20", "remote-input.bin"},
        {"https://host/a/%2E%2E", "remote-input.bin"},
        {"https://host/a/.", "remote-input.bin"},
        {"https://host/evil%0Aname.mp4", "remote-input.bin"},
        {"https://host/dir%2Fsub.mp4", "sub.mp4"},  // a decoded separator never reaches the name
        {"https://host/bad%zz", "remote-input.bin"},
        {"https://host/bad%FF%FE.mp4", "remote-input.bin"},  // not UTF-8
        {"https://host/%E5%89%AA.mp4", "剪.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(remoteFileName(c.address), c.name);
    }
}

TEST(RemoteNames, UniqueTargetPathAddsTheTimeWhenTaken) {
    testkit::Sandbox sandbox;
    const std::string folder = sandbox.path("dl");
    std::filesystem::create_directories(folder);
    // A fixed time makes the suffix predictable: its nanosecond count appears in full between stem
    // and extension.
    const TimePoint now{std::chrono::nanoseconds(1'767'323'045'123'456'789)};
    EXPECT_EQ(uniqueTargetPath(folder, "clip.mp4", now), folder + "/clip.mp4");
    sandbox.writeFile("dl/clip.mp4", "x");
    sandbox.writeFile("dl/remote-input.bin", "x");
    sandbox.writeFile("dl/.env", "x");
    // The link points to nothing, so a check that follows links would call the name free. The link
    // itself must count as taken.
    ASSERT_EQ(::symlink("missing", (folder + "/dangling.mp4").c_str()), 0);
    EXPECT_EQ(uniqueTargetPath(folder, "clip.mp4", now), folder + "/clip-1767323045123456789.mp4");
    EXPECT_EQ(uniqueTargetPath(folder, "remote-input.bin", now), folder + "/remote-input-1767323045123456789.bin");
    // ".env" is all extension and has no stem, so the default stem is put before the time.
    EXPECT_EQ(uniqueTargetPath(folder, ".env", now), folder + "/remote-input-1767323045123456789.env");
    EXPECT_EQ(uniqueTargetPath(folder, "dangling.mp4", now), folder + "/dangling-1767323045123456789.mp4");
}

}  // namespace
}  // namespace kestrova::local
