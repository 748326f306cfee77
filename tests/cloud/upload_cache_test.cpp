#include "cloud/upload_cache.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::cloud {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class UploadCacheTest : public ::testing::Test {
protected:
    std::string home() const { return box_.home(); }
    std::string cacheFile() const { return config::UploadCacheFile(home()); }
    std::string lockFile() const { return uploadCacheLockFile(home()); }
    std::string cacheText() const { return testkit::readFile(cacheFile()); }

    // The id found; "locked" when the lock stayed held.
    Result<std::string> lookup(const FileIdentity& identity) {
        KESTROVA_TRY_ASSIGN(found, lookupUploadCache(clock_, home(), identity, clock_.now()));
        return found.value_or("locked");
    }
    Result<std::string> store(const FileIdentity& identity, const std::string& fileID) {
        return storeUploadCache(clock_, home(), identity, fileID, clock_.now());
    }
    // Names in ~/.kestrova besides the cache file and its lock file, which stays.
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(config::ConfigDir(home()))) {
            const std::string name = entry.path().filename().string();
            if (name != "upload_cache.json" && entry.path() != lockFile()) names.push_back(name);
        }
        return names;
    }

    testkit::Sandbox box_;
    testkit::ManualClock clock_;  // 2026-01-02T03:04:05Z
    const FileIdentity clip_{"/media/a&b <clip>.mp4", 1234, 1'767'323'045'123'456'789};
};

TEST_F(UploadCacheTest, FirstStoreWritesTheRecordExactly) {
    auto stored = store(clip_, "file-1");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, "file-1");
    EXPECT_EQ(cacheText(),
              "{\n  \"version\": 1,\n  \"entries\": {\n    \"/media/a\\u0026b \\u003cclip\\u003e.mp4\": {\n"
              "      \"file_id\": \"file-1\",\n      \"uploaded_at\": \"2026-01-02T03:04:05Z\",\n"
              "      \"expires_at\": \"2026-02-01T03:04:05Z\",\n      \"size\": 1234,\n"
              "      \"mtime_unix_nano\": 1767323045123456789\n    }\n  }\n}");
    EXPECT_EQ(fs::status(cacheFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(others().empty());
}

TEST_F(UploadCacheTest, AnEntryServesOnlyItsFileVersionUntilItExpires) {
    ASSERT_TRUE(store(clip_, "file-1"));
    EXPECT_EQ(*lookup(clip_), "file-1");
    // Nanoseconds count: times beyond a double's exact integers are kept exactly.
    EXPECT_EQ(*lookup({clip_.AbsPath, clip_.Size, clip_.MTimeUnixNano + 1}), "");
    EXPECT_EQ(*lookup({clip_.AbsPath, clip_.Size + 1, clip_.MTimeUnixNano}), "");
    EXPECT_EQ(*lookup({"/media/other.mp4", clip_.Size, clip_.MTimeUnixNano}), "");
    clock_.advance(kUploadCacheTTL - 1s);
    EXPECT_EQ(*lookup(clip_), "file-1");
    clock_.advance(1s);
    EXPECT_EQ(*lookup(clip_), "");
    EXPECT_TRUE(others().empty());

    const FileIdentity touched{clip_.AbsPath, clip_.Size, clip_.MTimeUnixNano + 5};
    EXPECT_EQ(*store(touched, "file-2"), "file-2");
    auto cache = readUploadCache(home());
    ASSERT_TRUE(cache);
    ASSERT_EQ(cache->Entries.size(), 1u);
    EXPECT_EQ(cache->Entries.at(clip_.AbsPath).FileID, "file-2");
    EXPECT_EQ(cache->Entries.at(clip_.AbsPath).MTimeUnixNano, touched.MTimeUnixNano);
}

TEST_F(UploadCacheTest, TheFirstStoredEntryWins) {
    ASSERT_TRUE(store(clip_, "file-first"));
    const std::string before = cacheText();
    EXPECT_EQ(*store(clip_, "file-second"), "file-first");
    EXPECT_EQ(cacheText(), before);
}

TEST_F(UploadCacheTest, StoresPruneExpiredAndUnreadableEntries) {
    UploadCache cache;
    cache.Version = 7;
    cache.Entries["/old.mp4"] = {"f-old", "x", "2026-01-02T03:04:05Z", 1, 1};  // expires right now
    cache.Entries["/bad.mp4"] = {"f-bad", "x", "tomorrow", 1, 1};
    cache.Entries["/kept.mp4"] = {"f-kept", "x", "2026-01-02T03:04:06Z", 1, 1};
    ASSERT_TRUE(writeUploadCache(home(), cache));
    EXPECT_EQ(*lookup({"/bad.mp4", 1, 1}), "");
    ASSERT_TRUE(store(clip_, "file-1"));
    auto read = readUploadCache(home());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Version, 7);
    std::vector<std::string> paths;
    for (const auto& [path, entry] : read->Entries) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/kept.mp4", clip_.AbsPath}));
}

TEST_F(UploadCacheTest, ADamagedCacheIsEmptyAndReplacedAtTheNextStore) {
    for (const std::string& damaged :
         std::vector<std::string>{"{not json", "[1,2]", R"({"version":"1"})", R"({"entries":[]})",
                                  R"({"entries":{"/p":{"size":1.5}}})", R"({"entries":{"/p":{"file_id":3}}})",
                                  R"({"entries":{"/p":{"mtime_unix_nano":9223372036854775808}}})",
                                  std::string(20000, '[')}) {
        SCOPED_TRACE(damaged.substr(0, 60));
        box_.writeFile("home/.kestrova/upload_cache.json", damaged, 0600);
        auto cache = readUploadCache(home());
        ASSERT_TRUE(cache) << cache.error().message();
        EXPECT_TRUE(cache->Entries.empty());
        EXPECT_EQ(*lookup(clip_), "");
        ASSERT_TRUE(store(clip_, "file-new"));
        auto replaced = readUploadCache(home());
        ASSERT_EQ(replaced->Entries.size(), 1u);
        EXPECT_EQ(replaced->Entries.at(clip_.AbsPath).FileID, "file-new");
    }
}

// A cache filled to just under the size the reader accepts: every further store stays readable by
// dropping the oldest entries, never the one just stored.
TEST_F(UploadCacheTest, StoresNearTheCapDropTheOldestEntriesAndStayReadable) {
    UploadCache full;
    const std::string padding(200, 'p');
    const auto add = [&](int i) {
        // Upload times a second apart, the oldest first; all still valid for 30 days.
        const TimePoint uploaded = clock_.now() - std::chrono::seconds(100'000 - i);
        full.Entries[textf("/media/%s-%06d.mp4", padding, i)] = {textf("f%06d", i), formatRFC3339(uploaded),
                                                                 formatRFC3339(uploaded + kUploadCacheTTL), 1, 1};
    };
    // Every entry takes the same room in the file: its size grows by that much per entry.
    const auto fileSizeWith = [&](int count) {
        for (int i = static_cast<int>(full.Entries.size()); i < count; ++i) add(i);
        EXPECT_TRUE(writeUploadCache(home(), full));
        return static_cast<std::size_t>(fs::file_size(cacheFile()));
    };
    const std::size_t small = fileSizeWith(1000);
    const std::size_t perEntry = (fileSizeWith(2000) - small) / 1000;
    const std::size_t frame = small - 1000 * perEntry;
    fileSizeWith(static_cast<int>((config::kMaxFileBytes - frame) / perEntry) - 1);
    ASSERT_LE(fs::file_size(cacheFile()), config::kMaxFileBytes);
    ASSERT_GT(fs::file_size(cacheFile()), config::kMaxFileBytes - 2 * perEntry);
    const std::string oldest = full.Entries.begin()->first;

    for (int upload = 0; upload < 3; ++upload) {
        auto stored = store({textf("/new/%s-%02d.mp4", padding, upload), 5, 5}, textf("new-%d", upload));
        ASSERT_TRUE(stored) << stored.error().message();
        ASSERT_LE(fs::file_size(cacheFile()), config::kMaxFileBytes) << upload;
    }
    auto read = readUploadCache(home());
    ASSERT_TRUE(read) << read.error().message();
    for (int upload = 0; upload < 3; ++upload) {
        EXPECT_EQ(read->Entries[textf("/new/%s-%02d.mp4", padding, upload)].FileID, textf("new-%d", upload));
    }
    EXPECT_FALSE(read->Entries.contains(oldest));
    EXPECT_TRUE(read->Entries.contains(full.Entries.rbegin()->first));  // the newest old one stays
}

// A cache beyond the cap (as an older version wrote it) is treated as damaged: the call goes on
// and the next store writes a new, readable one.
TEST_F(UploadCacheTest, ACacheOverTheCapIsDroppedLikeADamagedOne) {
    box_.writeFile("home/.kestrova/upload_cache.json",
                   R"({"version": 1, "entries": {}})" + std::string(config::kMaxFileBytes, ' '), 0600);
    EXPECT_EQ(lookup(clip_).value_or("failed"), "");
    ASSERT_TRUE(store(clip_, "file-1"));
    EXPECT_EQ(lookup(clip_).value_or("failed"), "file-1");
    EXPECT_LT(fs::file_size(cacheFile()), 1000u);
}

TEST_F(UploadCacheTest, ReadsWhatALenientDecoderReads) {
    box_.writeFile("home/.kestrova/upload_cache.json",
                   R"({"Version":0,"ENTRIES":{"/p":{"File_ID":"f","expires_at":"2026-03-01T00:00:00Z","size":5,
                      "mtime_unix_nano":-3,"extra":[1]},"/null":null},"other":{"x":1e999}})",
                   0600);
    auto cache = readUploadCache(home());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->Version, 1);
    ASSERT_EQ(cache->Entries.size(), 2u);
    EXPECT_EQ(cache->Entries.at("/p").FileID, "f");
    EXPECT_EQ(cache->Entries.at("/p").MTimeUnixNano, -3);
    EXPECT_EQ(*lookup({"/p", 5, -3}), "f");
    box_.writeFile("home/.kestrova/upload_cache.json", "", 0600);
    EXPECT_TRUE(readUploadCache(home())->Entries.empty());
}

// Another holder of the lock, as another process would hold it: an open file of its own.
TEST_F(UploadCacheTest, ALockHeldThroughTheWaitLeavesTheCacheAside) {
    ASSERT_TRUE(store(clip_, "file-1"));
    const std::string before = cacheText();
    auto held = FileLock::tryAcquire(lockFile());
    ASSERT_TRUE(held && *held);
    const TimePoint start = clock_.now();
    EXPECT_EQ(*lookup(clip_), "locked");
    EXPECT_EQ(clock_.sleeps, std::vector<std::chrono::nanoseconds>(100, 50ms));
    EXPECT_EQ(clock_.now() - start, 5s);
    EXPECT_EQ(*store({"/media/other.mp4", 1, 1}, "file-2"), "file-2");
    EXPECT_EQ(cacheText(), before);

    held->reset();
    EXPECT_EQ(*lookup(clip_), "file-1");
    EXPECT_EQ(clock_.sleeps.size(), 200u);
}

// Only a holder counts: a lock file that is merely there, of an older version's name or of ours,
// is no lock, and the older one is not ours to remove.
TEST_F(UploadCacheTest, ALockFileWithoutHolderIsTakenAtOnce) {
    box_.writeFile("home/.kestrova/upload_cache.json.lock", "2026-01-02T03:04:00Z", 0600);
    box_.writeFile("home/.kestrova/upload_cache.json.flock", "", 0600);
    ASSERT_TRUE(store(clip_, "file-1"));
    EXPECT_EQ(*lookup(clip_), "file-1");
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_EQ(testkit::readFile(box_.path("home/.kestrova/upload_cache.json.lock")), "2026-01-02T03:04:00Z");
}

TEST_F(UploadCacheTest, ErrorsOfTheCacheAndItsLockAreReturnedAndTheLockReleased) {
    fs::create_directories(cacheFile());  // the cache cannot be read
    auto found = lookup(clip_);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "read " + cacheFile() + ": not a regular file");
    EXPECT_FALSE(store(clip_, "file-1"));
    auto free = FileLock::tryAcquire(lockFile());
    EXPECT_TRUE(free && *free);
    EXPECT_TRUE(clock_.sleeps.empty());

    fs::remove(lockFile());
    fs::create_directories(lockFile());
    auto unlockable = store(clip_, "file-1");
    ASSERT_FALSE(unlockable);
    EXPECT_EQ(unlockable.error().message(), "open " + lockFile() + ": is a directory");
}

}  // namespace
}  // namespace kestrova::cloud
