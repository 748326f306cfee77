// Local media files named in cloud calls, through the built binary: uploads to the fake cloud,
// the upload cache under ~/.kestrova with its lock, and many processes at once.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/media.hpp"
#include "support/timefmt.hpp"

namespace kestrova {
namespace {

using testkit::jsonOf;

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::CloudUser;
using testkit::FakeCloud;
using testkit::jsonReply;
using testkit::Reply;

// A process of its own holding the cache's lock, as a call does while it reads or writes the cache;
// killed with SIGKILL, as a crash ends a call, at the latest when the holder goes.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        const char* file = path.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a process with threads.
            const int fd = ::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            for (;;) ::pause();
        }
        EXPECT_GT(pid_, 0);
        // Held once this process's own attempt fails.
        for (int attempt = 0; attempt < 10'000 && pid_ > 0; ++attempt) {
            auto probe = FileLock::tryAcquire(path);
            if (probe && !*probe) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the lock holder never took " << path;
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { kill(); }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        testkit::waitForExit(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class CloudUploadTest : public ::testing::Test {
protected:
    CloudUploadTest() { user_.writeEnvCache(); }

    testkit::RunResult trim(const std::string& video) {
        return user_.run({"editing", "trim-video", "--video-url", video, "--start-time", "1"});
    }
    // The body of the last tool request.
    Value lastToolBody() const {
        const auto tools = cloud_.requestsTo("/api/v1/tools/");
        return tools.empty() ? Value() : jsonOf(tools.back().body);
    }
    Value cache() const { return jsonOf(testkit::readFile(cacheFile())); }
    std::string cacheFile() const { return user_.home() + "/.kestrova/upload_cache.json"; }
    std::string lockFile() const { return cacheFile() + ".flock"; }
    std::string file(const std::string& name) const { return fs::path(user_.sandbox().path(name)).lexically_normal(); }

    FakeCloud cloud_;
    CloudUser user_{cloud_.endpoint()};
};

TEST_F(CloudUploadTest, UploadsALocalFileOnceAndReusesItWhileUnchanged) {
    user_.sandbox().writeFile("clip.mp4", "first version");
    const auto first = trim("clip.mp4");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(jsonOf(first.out), jsonOf(R"({"request_id":"req-2","success":true,"task_id":"task-2"})"));
    EXPECT_EQ(lastToolBody(), jsonOf(R"({"start_time":1,"video_url":"file-1"})"));
    EXPECT_EQ(cloud_.uploadsOf("first version"), 1);
    const Value entry = cache()["entries"][file("clip.mp4")];
    EXPECT_EQ(cache()["version"], 1);
    EXPECT_EQ(entry["file_id"], "file-1");
    EXPECT_EQ(entry["size"], 13);
    auto uploaded = parseRFC3339(entry["uploaded_at"].get<std::string>());
    auto expires = parseRFC3339(entry["expires_at"].get<std::string>());
    ASSERT_TRUE(uploaded && expires);
    EXPECT_EQ(*expires - *uploaded, std::chrono::hours(720));
    EXPECT_EQ(fs::status(cacheFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto again = trim("./clip.mp4");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(lastToolBody()["video_url"], "file-1");
    EXPECT_EQ(cloud_.requestsTo("/upload/").size(), 1u);

    user_.sandbox().writeFile("clip.mp4", "second version");
    ASSERT_EQ(trim("clip.mp4").status, 0);
    EXPECT_EQ(cloud_.uploadsOf("second version"), 1);
    EXPECT_EQ(cache()["entries"].size(), 1u);
    EXPECT_EQ(cache()["entries"][file("clip.mp4")]["file_id"], lastToolBody()["video_url"]);
    EXPECT_TRUE(user_.leftovers().empty());
}

TEST_F(CloudUploadTest, WhichTextsNameLocalFiles) {
    user_.sandbox().writeFile("home/at-home.mp4", "home clip");
    user_.sandbox().writeFile("clip", "no extension");
    fs::create_directories(user_.sandbox().path("folder.mp4"));
    const struct {
        std::string given;
        std::string sent;  // "" when the call fails
        std::string error;
    } cases[] = {
        {"~/at-home.mp4", "file-1", ""},
        {"  clip  ", "file-3", ""},
        {"missing", "missing", ""},
        {"HTTPS://Media.test/X.mp4", "HTTPS://Media.test/X.mp4", ""},
        {"kestrova://file-77", "kestrova://file-77", ""},
        {"missing.mp4", "", "本地媒体文件不存在: missing.mp4"},
        {"~/gone.mov", "", "本地媒体文件不存在: ~/gone.mov"},
        {"folder.mp4", "", "本地媒体输入不能是目录: folder.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::size_t before = cloud_.requestsTo("/api/v1/tools/").size();
        const auto r = trim(c.given);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(lastToolBody()["video_url"], c.sent);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(jsonOf(r.out), Value({{"error", c.error}, {"success", false}}));
            EXPECT_EQ(cloud_.requestsTo("/api/v1/tools/").size(), before);
        }
    }
    EXPECT_EQ(cloud_.uploadsOf("home clip"), 1);
    EXPECT_EQ(cloud_.uploadsOf("no extension"), 1);
}

TEST_F(CloudUploadTest, OnlyMediaMembersAreUploadedAtAnyDepth) {
    user_.sandbox().writeFile("a.png", "image a");
    user_.sandbox().writeFile("b.png", "image b");
    const auto r =
        user_.run({"editing", "image-to-video", "--images",
                   R"([{"image_url":"a.png","duration":2.5,"animation_type":"zoom_in"},{"image_url":"./b.png"},
                                 {"image_url":"a.png"}])",
                   "--callback-args", "a.png"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastToolBody(), jsonOf(R"({"callback_args":"a.png","images":[
        {"animation_type":"zoom_in","duration":2.5,"image_url":"file-1"},{"image_url":"file-2"},{"image_url":"file-1"}]})"));
    EXPECT_EQ(cloud_.requestsTo("/upload/").size(), 2u);
}

TEST_F(CloudUploadTest, FailuresOfTheUploadAreItsDocument) {
    user_.sandbox().writeFile("clip.mp4", "clip");
    const std::string target = "/api/v1/tools-sync/request-media-upload-url";
    const struct {
        std::string path;
        Reply reply;
        std::string document;
    } cases[] = {
        {target, jsonReply(200, jsonOf(R"({"success":false,"error":"quota exceeded"})")),
         R"({"error":"申请上传地址失败: quota exceeded","success":false})"},
        {target, jsonReply(200, jsonOf(R"({"success":true})")),
         R"({"error":"申请上传地址响应缺少 result","success":false})"},
        {target, jsonReply(200, jsonOf(R"({"result":{"file_id":"f","upload_url":""}})")),
         R"({"error":"申请上传地址返回缺少 file_id 或 upload_url","success":false})"},
        {target, jsonReply(401, jsonOf(R"({"error":{"message":"bad key"},"request_id":"r-up"})")),
         R"({"error":{"error":{"message":"bad key"},"request_id":"r-up"},"request_id":"r-up","success":false})"},
        {"/upload/file-1", Reply::text(507, "storage full\n"),
         R"({"error":"上传媒体文件失败: HTTP 507: storage full","success":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        FakeCloud failing;
        failing.server().on(c.path == target ? "POST" : "PUT", c.path, c.reply);
        const auto r = user_.run({"editing", "trim-video", "--video-url", "clip.mp4"},
                                 {{"KESTROVA_ENDPOINT", failing.endpoint()}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(jsonOf(r.out), jsonOf(c.document));
        EXPECT_TRUE(failing.requestsTo("/api/v1/tools/").empty());
    }
    EXPECT_FALSE(fs::exists(cacheFile()));
    EXPECT_TRUE(user_.leftovers().empty());
}

TEST_F(CloudUploadTest, TheKeyStaysWithTheAPI) {
    testkit::writePatternFile(user_.sandbox().path("big.mp4"), 8 << 20);
    const auto r = trim("big.mp4");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr(user_.apiKey)));
    const auto uploads = cloud_.requestsTo("/upload/");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bodySize, 8u << 20);
    EXPECT_EQ(uploads[0].bodyCrc32, testkit::patternCrc32(8 << 20));
    EXPECT_EQ(uploads[0].header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(uploads[0].hasHeader("Authorization"));
    EXPECT_FALSE(uploads[0].hasHeader("X-Zaq-Cli-Version"));
    for (const auto& [name, value] : uploads[0].headers)
        EXPECT_THAT(value, testing::Not(HasSubstr(user_.apiKey))) << name;
    EXPECT_EQ(uploads[0].header("X-Upload-Token"), "token-1");
    for (const auto& request : cloud_.requestsTo("/api/"))
        EXPECT_EQ(request.header("Authorization"), "Bearer " + user_.apiKey);
    for (const auto& entry : fs::recursive_directory_iterator(user_.home())) {
        if (entry.is_regular_file()) {
            EXPECT_THAT(testkit::readFile(entry.path()), testing::Not(HasSubstr(user_.apiKey))) << entry.path();
        }
    }
}

// A call killed while it held the cache's lock holds nothing once dead: the kernel has released the
// lock, so the next call takes it at once and is served from the cache. The lock file an older
// version leaves behind means nothing either.
TEST_F(CloudUploadTest, TheLockOfAKilledCallHoldsNothing) {
    user_.sandbox().writeFile("clip.mp4", "clip");
    ASSERT_EQ(trim("clip.mp4").status, 0);
    user_.sandbox().writeFile("home/.kestrova/upload_cache.json.lock", "2026-01-01T00:00:00Z");
    LockHolder holder(lockFile());
    holder.kill();
    const auto r = trim("clip.mp4");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastToolBody()["video_url"], "file-1");
    EXPECT_EQ(cloud_.uploadsOf("clip"), 1);
}

// A live holder beyond the wait: the call goes on without the cache, which only saves uploads.
TEST_F(CloudUploadTest, ALockHeldBeyondTheWaitIsGoneAround) {
    user_.sandbox().writeFile("clip.mp4", "clip");
    ASSERT_EQ(trim("clip.mp4").status, 0);
    const std::string before = testkit::readFile(cacheFile());
    LockHolder holder(lockFile());
    const auto r = trim("clip.mp4");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cloud_.uploadsOf("clip"), 2);
    EXPECT_EQ(lastToolBody()["video_url"], cloud_.requestsTo("/upload/").back().path.substr(8));
    EXPECT_EQ(testkit::readFile(cacheFile()), before);
}

TEST_F(CloudUploadTest, ACacheThatIsNotJSONIsReplacedAtTheNextStore) {
    user_.sandbox().writeFile("clip.mp4", "clip");
    user_.sandbox().writeFile("home/.kestrova/upload_cache.json", "{\"entries\": {broken", 0600);
    ASSERT_EQ(trim("clip.mp4").status, 0);
    const Value replaced = cache();
    EXPECT_EQ(replaced["version"], 1);
    ASSERT_EQ(replaced["entries"].size(), 1u);
    EXPECT_EQ(replaced["entries"][file("clip.mp4")]["file_id"], "file-1");
}

// Sixteen calls at once name four files, each file in eight of them. The cache must come out
// whole: valid, every file's entry there with an id that an upload of that very file produced, no
// lock or temporary file left, and a later call served from it without uploading.
TEST_F(CloudUploadTest, SixteenProcessesAtOnceShareTheCache) {
    const std::vector<std::string> names = {"a.mp4", "b.mp4", "c.mp4", "d.mp4"};
    for (const auto& name : names) user_.sandbox().writeFile(name, "content of " + name);
    std::vector<testkit::RunResult> results(16);
    std::vector<std::thread> calls;
    for (std::size_t i = 0; i < results.size(); ++i) {
        calls.emplace_back([&, i] {
            const std::string pair = names[i % 4] + "," + names[(i + 1) % 4];
            results[i] = user_.run({"editing", "concat-video", "--video-urls", pair});
        });
    }
    for (auto& call : calls) call.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.out << r.err;

    // Which file each id stands for, from the uploads that produced them.
    std::map<std::string, std::string> contentOf;
    for (const auto& upload : cloud_.requestsTo("/upload/")) contentOf[upload.path.substr(8)] = upload.body;
    for (const auto& name : names) EXPECT_GE(cloud_.uploadsOf("content of " + name), 1) << name;
    for (const auto& request : cloud_.requestsTo("/api/v1/tools/concat-video")) {
        for (const auto& id : jsonOf(request.body)["video_urls"]) {
            EXPECT_TRUE(contentOf.contains(id.get<std::string>())) << request.body;
        }
    }
    const Value entries = cache()["entries"];
    ASSERT_EQ(entries.size(), names.size()) << entries.dump();
    for (const auto& name : names) {
        const std::string id = entries[file(name)]["file_id"];
        EXPECT_EQ(contentOf[id], "content of " + name) << name;
    }
    EXPECT_TRUE(user_.leftovers().empty());

    const std::size_t uploads = cloud_.requestsTo("/upload/").size();
    const auto later = user_.run({"editing", "concat-video", "--video-urls", "a.mp4,b.mp4,c.mp4,d.mp4"});
    ASSERT_EQ(later.status, 0) << later.out;
    EXPECT_EQ(cloud_.requestsTo("/upload/").size(), uploads);
    Value reused = Value::array();
    for (const auto& name : names) reused.push_back(entries[file(name)]["file_id"]);
    EXPECT_EQ(lastToolBody(), Value({{"video_urls", reused}}));
}

}  // namespace
}  // namespace kestrova
