#include "local/remote.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.hpp"
#include "support/format.hpp"
#include "support/http.hpp"
#include "support/interrupt.hpp"
#include "support/loopback_server.hpp"
#include "support/stoppable_call.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::local {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Downloads through the real HTTP client from a loopback file server into a sandbox folder.
class DownloadTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here. client_ has
    // to stay declared before context_, which receives its raw pointer; it then also outlives the
    // context on destruction.
    DownloadTest() : client_(http::newCurlClient(Environment())), context_(runner_, client_.get()) {
        fs::create_directories(folder_);
    }

    Result<std::string> download(const std::string& target) {
        return downloadRemoteFile(context_.ctx(), folder_, server_.url(target));
    }

    // directory_iterator throws when the folder does not exist, which is why the constructor
    // creates it up front. The order of entries is unspecified, so callers compare without regard
    // to order.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
        return found;
    }

    testkit::Sandbox sandbox_;
    // Uses sandbox_ in its initialiser, so it must stay declared after it.
    std::string folder_ = sandbox_.path("dl");
    testkit::LoopbackServer server_;
    testkit::FakeRunner runner_;
    std::unique_ptr<http::Client> client_;
    testkit::TestContext context_;
};

TEST_F(DownloadTest, SavesUnderTheAddresssNameAndNeverOverAnExistingFile) {
    server_.on("GET", "/media/clip.mp4", testkit::Reply::text(200, "clip bytes"));
    server_.on("GET", "/media/My%20Clip.mp4", testkit::Reply::text(200, "spaced"));
    // The query is not part of the name: "clip.mp4?token=1" is saved as "clip.mp4".
    EXPECT_EQ(download("/media/clip.mp4?token=1").value(), folder_ + "/clip.mp4");
    // Read from the context's clock, not the system's, so that the test can predict the suffix. It
    // goes between stem and extension: "clip-" + nanos + ".mp4".
    const auto nanos = std::to_string(context_.clock.now().time_since_epoch().count());
    EXPECT_EQ(download("/media/clip.mp4").value(), folder_ + "/clip-" + nanos + ".mp4");
    // The escape is decoded before the name is used, so %20 becomes a real space on disk.
    EXPECT_EQ(download("/media/My%20Clip.mp4").value(), folder_ + "/My Clip.mp4");
    EXPECT_EQ(testkit::readFile(folder_ + "/clip.mp4"), "clip bytes");
    EXPECT_EQ(testkit::readFile(folder_ + "/clip-" + nanos + ".mp4"), "clip bytes");

    // Both names taken (the clock stands still): the clash is refused and nothing is left over.
    auto clash = download("/media/clip.mp4");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "open " + folder_ + "/clip-" + nanos + ".mp4: file exists");
    EXPECT_THAT(names(), UnorderedElementsAre("clip.mp4", "clip-" + nanos + ".mp4", "My Clip.mp4"));
}

TEST_F(DownloadTest, StatusDecidesWhatIsSaved) {
    server_.on("GET", "/gone.mp4", testkit::Reply::text(404, "not here"));
    server_.on("GET", "/empty", testkit::Reply::text(204, ""));
    server_.on("GET", "/", testkit::Reply::text(200, "root"));
    server_.on("GET", "/moved", testkit::Reply::redirect(302, "/"));
    EXPECT_EQ(download("/gone.mp4").error().message(), "download failed: HTTP 404");
    EXPECT_THAT(names(), IsEmpty());
    // Success is not limited to 200: a 204 without a body yields an empty file.
    EXPECT_EQ(download("/empty").value(), folder_ + "/empty");
    EXPECT_EQ(fs::file_size(folder_ + "/empty"), 0u);
    // The name comes from the address asked for, not from the one the redirect leads to, while the
    // content is the target's.
    EXPECT_EQ(download("/moved").value(), folder_ + "/moved");
    EXPECT_EQ(testkit::readFile(folder_ + "/moved"), "root");
    // The path "/" has no last segment to take a name from, so a fixed fallback name is used.
    EXPECT_EQ(download("/").value(), folder_ + "/remote-input.bin");
}

TEST_F(DownloadTest, RefusesBadSourcesAndFoldersBeforeAnyRequest) {
    EXPECT_EQ(downloadRemoteFile(context_.ctx(), " ", server_.url("/a")).error().message(),
              "temp dir is required for remote inputs");
    EXPECT_EQ(downloadRemoteFile(context_.ctx(), folder_, server_.url("/a\u202E")).error().message(),
              "远程输入 包含不安全字符");
    // An empty request log proves that both checks come before any network traffic.
    EXPECT_THAT(server_.requests(), IsEmpty());
}

// `text` as gzip would compress it.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own wrapper, which is what "Content-Encoding: gzip" announces.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream and gives an upper limit for the compressed size.
    // With that much room a single Z_FINISH call can end the stream, as the check below expects.
    std::string out(deflateBound(&stream, text.size()), '\0');
    // next_in may be declared without const, hence the cast; deflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so the unused tail is cut off; otherwise zero bytes
    // would follow the gzip trailer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A body the server compressed on its own is saved as the media it stands for.
TEST_F(DownloadTest, AGzipEncodedBodyIsSavedDecoded) {
    const std::string media(100000, 'm');
    testkit::Reply reply = testkit::Reply::text(200, gzipped(media));
    reply.headers.emplace_back("Content-Encoding", "gzip");
    server_.on("GET", "/clip.mp4", reply);
    ASSERT_EQ(download("/clip.mp4").value_or(""), folder_ + "/clip.mp4");
    EXPECT_EQ(testkit::readFile(folder_ + "/clip.mp4"), media);
}

// A download killed before it could remove its partial file leaves it for the next download
// into that folder; one of a live download stays.
TEST_F(DownloadTest, PartialFilesOfKilledDownloadsGoWithTheNextOne) {
    // The child exits at once and is then reaped, which yields the id of a process that is gone.
    // Without the wait it would linger as a zombie and its id would still exist. _exit keeps the
    // child from running the test program's exit handlers.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string leftover = textf(".kestrova-download-%d-123.part", dead);
    // Carries the test's own process id, so it counts as the partial file of a download still
    // running.
    const std::string live = textf(".kestrova-download-%d-456.part", ::getpid());
    sandbox_.writeFile("dl/" + leftover, "half");
    sandbox_.writeFile("dl/" + live, "half");
    server_.on("GET", "/clip.mp4", testkit::Reply::text(200, "clip bytes"));
    ASSERT_TRUE(download("/clip.mp4"));
    EXPECT_THAT(names(), UnorderedElementsAre("clip.mp4", live));
}

// A signal caught during a transfer stops it at once, whether bytes are flowing or the server
// stalls, and the partial file goes with it.
TEST_F(DownloadTest, AnInterruptedDownloadLeavesNothing) {
    server_.on("GET", "/stall.mp4", [](const testkit::RecordedRequest&) {
        testkit::Reply reply = testkit::Reply::text(200, "late");
        reply.delay = std::chrono::seconds(30);
        return reply;
    });
    server_.on("GET", "/huge.bin", [](const testkit::RecordedRequest&) {
        testkit::Reply reply;
        reply.patternBody = std::uint64_t{64} << 30;
        return reply;
    });
    for (const char* target : {"/stall.mp4", "/huge.bin"}) {
        SCOPED_TRACE(target);
        InterruptScope scope;
        StoppableCall call(context_.ctx(), scope.token());
        std::thread signaller([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(::getpid(), SIGTERM);
        });
        const auto started = std::chrono::steady_clock::now();
        auto saved = downloadRemoteFile(call.context(), folder_, server_.url(target));
        signaller.join();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "GET " + server_.url(target) + ": interrupted");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_THAT(names(), IsEmpty());
    }
}

}  // namespace
}  // namespace kestrova::local
