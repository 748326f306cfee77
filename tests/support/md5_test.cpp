/*
 * Checks fileMD5 against known digests, against the md5sum program, on paths that are not regular
 * files and with a stop already requested. Each test works in its own Sandbox, and errors are
 * compared by their full message, so the wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stop_token>
#include <string>

#include "support/md5.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

TEST(FileMD5, GivesTheDigestsOfTheReferenceSuite) {
    // The lengths also exercise the padding, which needs at least nine bytes in 64-byte blocks: 62
    // bytes leave too little room and spill into a second block, and 80 bytes fill one block and
    // part of another.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    testkit::Sandbox sandbox;
    for (const auto& [content, digest] : vectors) {
        SCOPED_TRACE(content);
        sandbox.writeFile("input", content);
        const auto result = fileMD5(sandbox.path("input"));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, digest);
    }
}

// Several blocks and a partial last one: the digest must equal md5sum's of the same bytes.
TEST(FileMD5, StreamsALargeFileToTheSameDigestAsMd5sum) {
    testkit::Sandbox sandbox;
    std::string content;
    content.reserve((3 << 20) + 17);
    // The first term alone would repeat every 256 bytes. Adding i / 4099 shifts the sequence as it
    // goes on, so a chunk read twice or out of order would change the digest. The total of 3145745
    // bytes leaves 17 after the last full 64-byte block.
    for (std::size_t i = 0; content.size() < (3u << 20) + 17; ++i)
        content += static_cast<char>((i * 131 + i / 4099) & 0xff);
    sandbox.writeFile("large.bin", content);
    const auto reference = testkit::run("md5sum", {sandbox.path("large.bin")}, sandbox.env());
    ASSERT_EQ(reference.status, 0) << reference.err;

    const auto result = fileMD5(sandbox.path("large.bin"));
    ASSERT_TRUE(result) << result.error().message();
    // md5sum prints the 32 hex digits first and the file name after them.
    EXPECT_EQ(*result, reference.out.substr(0, 32));
}

TEST(FileMD5, FailsForWhatHasNoFileContent) {
    testkit::Sandbox sandbox;
    ASSERT_EQ(mkfifo(sandbox.path("fifo").c_str(), 0600), 0);
    // A missing file is expected to fail as an open, the FIFO and the folder as a read.
    const std::pair<std::string, std::string> cases[] = {
        {sandbox.path("missing.mp4"), "open " + sandbox.path("missing.mp4") + ": no such file or directory"},
        // A FIFO without a writer fails at once instead of waiting for one.
        {sandbox.path("fifo"), "read " + sandbox.path("fifo") + ": not a regular file"},
        {sandbox.root(), "read " + sandbox.root() + ": not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        const auto result = fileMD5(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), message);
    }
}

TEST(FileMD5, StopsWhenAskedTo) {
    testkit::Sandbox sandbox;
    sandbox.writeFile("input", "abc");
    std::stop_source stop;
    // The stop is requested before the call, so the outcome does not depend on timing.
    stop.request_stop();
    const auto result = fileMD5(sandbox.path("input"), stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "read " + sandbox.path("input") + ": digest stopped");
}

}  // namespace
}  // namespace kestrova
