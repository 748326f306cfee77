#include "cloud/media_inputs.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "cloud/media_upload.hpp"
#include "cloud/upload_cache.hpp"
#include "config/config.hpp"
#include "support/fake_cloud.hpp"
#include "support/fs.hpp"
#include "support/platform/platform.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::cloud {
namespace {

using testkit::jsonOf;

namespace fs = std::filesystem;
using testkit::TestContext;

TEST(MediaInputs, WhichMembersAndTextsCount) {
    // Case, padding and dashes are evened out before the comparison, but the whole name must then
    // match. `callback_url` and `video_url_list` contain a familiar part and still do not count.
    for (const char* name : {"video_url", "VIDEO_URLS", " audio-url ", "sub_image_url", "background_video_url",
                             "Subtitle-URLs", "image_url"}) {
        EXPECT_TRUE(isMediaInputField(name)) << name;
    }
    for (const char* name : {"url", "callback_url", "video", "video_url_list", "images", "callback_args"}) {
        EXPECT_FALSE(isMediaInputField(name)) << name;
    }
    for (const char* text : {"http://x", "HTTPS://X/y.mp4", "Kestrova://file-1"})
        EXPECT_TRUE(isRemoteOrKestrovaURL(text));
    // The scheme is matched without regard to case but needs both slashes, so `https:/x` is not
    // remote.
    for (const char* text : {"ftp://x", "https:/x", "file-1"}) EXPECT_FALSE(isRemoteOrKestrovaURL(text));
    // None of these files is created, so the shape of the text decides: a separator, or the
    // extension of a media type. That is why `a.txt` fails but `dir/a`, with no extension, passes.
    for (const char* text : {"/a", "./a", "../a", "~/a", ".\\a", "..\\a", "~\\a", "dir/a", "dir\\a", "clip.MP4",
                             "x.webp", ".srt", "a.b.flac"}) {
        EXPECT_TRUE(looksLikeLocalPath(text)) << text;
    }
    for (const char* text : {"clip", "file-123", "clip.mp4x", "~", "a.txt", "mp4"})
        EXPECT_FALSE(looksLikeLocalPath(text)) << text;

    // HOME ends in a slash to show the difference: `~` alone returns it untouched, while a joined
    // path is cleaned, so `~/a/../b.mp4` becomes `/home/u/b.mp4`. Another user's `~other` and a
    // missing HOME leave the text as given.
    const Environment env({"HOME=/home/u/"});
    EXPECT_EQ(expandUserPath("~", env), "/home/u/");
    EXPECT_EQ(expandUserPath("~/a/../b.mp4", env), "/home/u/b.mp4");
    EXPECT_EQ(expandUserPath("~\\b.mp4", env), "/home/u/b.mp4");
    EXPECT_EQ(expandUserPath("~other/b.mp4", env), "~other/b.mp4");
    EXPECT_EQ(expandUserPath("~/b.mp4", Environment()), "~/b.mp4");
}

TEST(MediaInputs, LocalFilesAndTheirErrors) {
    testkit::Sandbox box;
    box.writeFile("home/clip.mp4", "12345");
    fs::create_directories(box.path("folder.mp4"));
    const Environment env({"HOME=" + box.home()});

    auto home = resolveLocalMediaIdentity("~/clip.mp4", env);
    ASSERT_TRUE(home && *home) << (home ? "" : home.error().message());
    EXPECT_EQ((*home)->AbsPath, box.home() + "/clip.mp4");
    EXPECT_EQ((*home)->Size, 5);
    struct stat status{};
    ASSERT_EQ(::stat((box.home() + "/clip.mp4").c_str(), &status), 0);
    EXPECT_EQ((*home)->MTimeUnixNano, platform::modificationTimeNanos(status));

    auto dotted = resolveLocalMediaIdentity(box.root() + "/home/./x/../clip.mp4", env);
    ASSERT_FALSE(dotted);  // x does not exist, so the path does not either
    EXPECT_EQ(dotted.error().message(), "本地媒体文件不存在: " + box.root() + "/home/./x/../clip.mp4");

    auto missing = resolveLocalMediaIdentity("~/gone.mp4", env);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "本地媒体文件不存在: ~/gone.mp4");
    auto folder = resolveLocalMediaIdentity(box.path("folder.mp4"), env);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "本地媒体输入不能是目录: " + box.path("folder.mp4"));
    for (const std::string& text :
         std::vector<std::string>{"file-123", "clip", box.home() + std::string("/clip.mp4\0.png", 14)}) {
        auto none = resolveLocalMediaIdentity(text, env);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_FALSE(*none) << text;
    }
}

TEST(MediaUpload, HeadersOfTheTarget) {
    // A text entry is split at its first colon, so the URL value keeps its own. In an object the
    // name may stand under `key`, `name` or `header`, but a `key` that is present and null drops
    // the entry without trying `name`. A later entry replaces an earlier one of the same name, and
    // a missing value becomes empty text.
    const Value headers = jsonOf(R"([" X-A : 1 ", "no colon", "X-Url: https://h/x?a=b:c", {"key":"X-K","value":" v "},
        {"name":"X-N","val":7}, {"header":"X-H"}, {"key":null,"name":"X-Ignored","value":"x"}, {"value":"nameless"},
        {"key":"X-A","value":"later"}, 5, null])");
    EXPECT_EQ(parseUploadHeaders(headers),
              (std::map<std::string, std::string>{
                  {"X-A", "later"}, {"X-H", ""}, {"X-K", "v"}, {"X-N", "7"}, {"X-Url", "https://h/x?a=b:c"}}));
    EXPECT_TRUE(parseUploadHeaders(jsonOf(R"({"X-A":"1"})")).empty());
}

// One cloud call's parameters walked against the fake cloud, over real HTTP.
class MediaWalkTest : public ::testing::Test {
protected:
    MediaWalkTest() : transport_(http::newCurlClient(Environment())), test_(systemProcessRunner(), transport_.get()) {
        test_.set("HOME", box_.home());
        box_.writeFile("media/clip.mp4", "clip bytes");
        box_.writeFile("media/a.png", "png bytes");
    }

    Result<Value> walk(const Value& params, const std::string& command = "image-to-video") {
        const Client client = NewClient(test_.ctx(), {"sk-media-secret", cloud_.endpoint(), "", ""});
        return materializeCloudMediaInputs(test_.ctx(), client, command, params);
    }
    std::string media(const std::string& name) const { return box_.path("media/" + name); }

    testkit::Sandbox box_;
    testkit::FakeCloud cloud_;
    std::unique_ptr<http::Client> transport_;
    TestContext test_;
};

TEST_F(MediaWalkTest, ReplacesLocalFilesInMediaMembersOnly) {
    const Value params = {
        {"video_url", "  " + media("clip.mp4") + "  "},
        {"callback_args", media("clip.mp4")},
        {"url", media("clip.mp4")},
        {"images", Value::array({Value{{"image_url", media("a.png")}, {"duration", 2}, {"note", media("a.png")}}})},
        {"video_urls", Value::array({"HTTPS://X/y.mp4", " kestrova://f ", 3, media("clip.mp4"), ""})},
        {"background_video_url", " clip "},
        {"subtitle_urls", Value{{"nested", Value::array({media("a.png")})}}},
    };
    auto walked = walk(params);
    ASSERT_TRUE(walked) << walked.error().message();
    const std::string clipID = (*walked)["video_url"];
    const std::string pngID = (*walked)["images"][0]["image_url"];
    EXPECT_TRUE(clipID.starts_with("file-")) << clipID;
    EXPECT_TRUE(pngID.starts_with("file-")) << pngID;
    EXPECT_NE(clipID, pngID);
    Value want = params;
    want["video_url"] = clipID;
    want["images"][0]["image_url"] = pngID;
    want["video_urls"] = Value::array({"HTTPS://X/y.mp4", "kestrova://f", 3, clipID, ""});
    want["background_video_url"] = "clip";
    want["subtitle_urls"]["nested"][0] = pngID;
    EXPECT_EQ(*walked, want);

    // Each file went up once, with only the target's headers.
    EXPECT_EQ(cloud_.uploadsOf("clip bytes"), 1);
    EXPECT_EQ(cloud_.uploadsOf("png bytes"), 1);
    const auto uploads = cloud_.requestsTo("/upload/");
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& upload : uploads) {
        EXPECT_EQ(upload.method, "PUT");
        EXPECT_TRUE(upload.header("X-Upload-Token").starts_with("token-"));
        EXPECT_EQ(upload.header("X-Upload-Kind"), "media");
        EXPECT_EQ(upload.header("Transfer-Encoding"), "chunked");
        for (const auto& [name, value] : upload.headers) {
            EXPECT_EQ(value.find("sk-media-secret"), std::string::npos) << name;
            EXPECT_FALSE(name.starts_with("X-Zaq") || name == "x-surface" || name == "Authorization") << name;
        }
    }
    const auto targets = cloud_.requestsTo("/api/v1/tools-sync/request-media-upload-url");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].body, R"({"tool_name":"image-to-video"})");
    EXPECT_EQ(targets[0].header("Authorization"), "Bearer sk-media-secret");

    // The next call finds both in the cache.
    auto again = walk(params);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want);
    EXPECT_EQ(cloud_.requestsTo("/upload/").size(), 2u);
    EXPECT_EQ(params["callback_args"], media("clip.mp4"));  // the caller's map is unchanged
}

// A lock held by another process through the whole wait: every file goes up, after one wait for
// the call, and the cache is left as it was.
TEST_F(MediaWalkTest, ACacheLockedThroughTheWaitIsLeftAsideForTheWholeCall) {
    ASSERT_TRUE(config::EnsureConfigDir(box_.home()));
    auto held = FileLock::tryAcquire(uploadCacheLockFile(box_.home()));
    ASSERT_TRUE(held && *held);
    auto walked = walk(Value{{"video_url", media("clip.mp4")}, {"image_url", media("a.png")}});
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(cloud_.uploadsOf("clip bytes"), 1);
    EXPECT_EQ(cloud_.uploadsOf("png bytes"), 1);
    EXPECT_EQ(test_.clock.sleeps, std::vector<std::chrono::nanoseconds>(100, kUploadLockRetry));
    EXPECT_FALSE(fs::exists(config::UploadCacheFile(box_.home())));
}

TEST_F(MediaWalkTest, TaskQueriesAndEmptyParametersAreNotWalked) {
    const Value query = {{"task_id", media("clip.mp4")}, {"video_url", media("clip.mp4")}};
    EXPECT_EQ(*walk(query, "query-task"), query);
    EXPECT_EQ(*walk(Value::object()), Value::object());
    test_.set("HOME", std::nullopt);
    auto noHome = walk(Value{{"video_url", "https://x"}});
    ASSERT_FALSE(noHome);
    EXPECT_EQ(noHome.error().message(), "unable to resolve user home directory");
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(MediaWalkTest, FailuresOfTheTargetAndTheUpload) {
    const std::string target = "/api/v1/tools-sync/request-media-upload-url";
    const struct {
        testkit::Reply reply;
        std::string error;
    } cases[] = {
        {testkit::jsonReply(200, jsonOf(R"({"success":false,"error":{"code":"quota"}})")),
         "申请上传地址失败: map[code:quota]"},
        {testkit::jsonReply(200, jsonOf(R"({"success":false})")), "申请上传地址失败: <nil>"},
        {testkit::jsonReply(200, jsonOf(R"({"success":true,"result":"nope"})")), "申请上传地址响应缺少 result"},
        {testkit::jsonReply(200, jsonOf(R"({"result":{"file_id":"f1","upload_url":" "}})")),
         "申请上传地址返回缺少 file_id 或 upload_url"},
        {testkit::jsonReply(200, jsonOf(R"({"result":{"file_id":null,"upload_url":"http://127.0.0.1:1/u"}})")),
         "申请上传地址返回缺少 file_id 或 upload_url"},
        {testkit::jsonReply(500, jsonOf(R"({"error":{"message":"no storage"}})")), "HTTP 500: no storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        cloud_.server().on("POST", target, c.reply);
        auto walked = walk(Value{{"video_url", media("clip.mp4")}});
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.error().message(), c.error);
    }
    EXPECT_TRUE(cloud_.requestsTo("/upload/").empty());

    cloud_.server().on("POST", target, testkit::jsonReply(200, jsonOf(R"({"result":{"file_id":"f9","method":" post ",
        "upload_url":")" + cloud_.endpoint() + R"(/upload/f9"}})")));
    cloud_.server().on("POST", "/upload/f9", testkit::Reply::text(403, "  denied \n"));
    auto denied = walk(Value{{"video_url", media("clip.mp4")}});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "上传媒体文件失败: HTTP 403: denied");
    ASSERT_EQ(cloud_.requestsTo("/upload/").size(), 1u);
    EXPECT_EQ(cloud_.requestsTo("/upload/")[0].method, "POST");
    EXPECT_FALSE(fs::exists(config::UploadCacheFile(box_.home())));
}

}  // namespace
}  // namespace kestrova::cloud
