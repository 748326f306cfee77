// What the program does where the system lacks a library it would open at run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/media.hpp"

namespace kestrova::e2e {
namespace {

using ::testing::HasSubstr;

// Without libcrypto, and with a loader that gives no reason, the probe still answers: every fact
// but the digest, and a warning that says why md5 is null.
TEST(MissingLibraries, AProbeWithoutADigestLibrarySaysWhyMd5IsNull) {
    testkit::Sandbox sandbox;
    const std::string clip = testkit::makeClip(sandbox, "clip.mp4");
    const testkit::CliRun run =
        testkit::kestrova(sandbox, {"--local", "video", "probe-video-metadata", "--video-url", clip},
                          {{"LD_PRELOAD", KESTROVA_REFUSING_LOADER_PATH}});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(run.document["format_meta"]["md5"].is_null());
    EXPECT_EQ(run.document["video_stream_meta"]["width"], testkit::kClipWidth);
    EXPECT_THAT(run.result.err,
                HasSubstr("Warning: 无法计算 MD5，md5 为 null: libcrypto not available: libcrypto.so.3: "
                          "the loader gave no reason"));
}

}  // namespace
}  // namespace kestrova::e2e
