// The Linux release binaries as users get them, unpacked from the packed platform packages: static
// executables that run where nothing of theirs is installed — a Debian 11 root (glibc 2.31, no
// libcurl, no CA bundle), an empty root, and arm64 under qemu — and reach an HTTPS server with the
// trust store they are pointed to or find at the distribution's standard path.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/fake_cloud.hpp"
#include "support/json.hpp"
#include "support/media.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::FakeCloud;
using testkit::RunResult;
using testkit::Sandbox;

constexpr const char* kVersion = "0.3.0";
// Where Debian (and Ubuntu) keep the system's CA bundle.
constexpr const char* kDebianBundle = "etc/ssl/certs/ca-certificates.crt";

// Unpacks the platform package of `platform` into `box` and gives the binary's path.
std::string unpackBinary(const Sandbox& box, const std::string& platform) {
    const std::string tarball =
        std::string(KESTROVA_RELEASE_DIST) + "/zentrovale-kestrova-cli-" + platform + "-" + kVersion + ".tgz";
    const RunResult unpacked = testkit::run("tar", {"-xzf", tarball, "-C", box.root()}, box.env());
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    return box.path("package/bin/kestrova-cli");
}

// Writes `content` at `path` as a new file: a file that is there (maybe a hard link into a cached
// root) is replaced, never written through.
void writeNewFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << content;
}

// An ELF file's machine, whether it names a program interpreter, and its NEEDED entries.
struct ElfFacts {
    int machine = -1;
    bool interpreter = false;
    int needed = 0;
};

ElfFacts elfFacts(const std::string& path) {
    const std::string bytes = testkit::readFile(path);
    ElfFacts facts;
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0) return facts;
    std::memcpy(&header, bytes.data(), sizeof header);
    facts.machine = header.e_machine;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_INTERP) facts.interpreter = true;
        if (segment.p_type != PT_DYNAMIC) continue;
        for (std::size_t at = segment.p_offset; at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED) ++facts.needed;
        }
    }
    return facts;
}

TEST(StaticRelease, LinuxBinariesNeedNoLoaderAndNoLibrary) {
    const struct {
        std::string platform;
        int machine;
    } cases[] = {{"linux-x64", EM_X86_64}, {"linux-arm64", EM_AARCH64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        Sandbox box;
        const ElfFacts facts = elfFacts(unpackBinary(box, c.platform));
        EXPECT_EQ(facts.machine, c.machine);
        EXPECT_FALSE(facts.interpreter);
        EXPECT_EQ(facts.needed, 0);
    }
}

// npm picks a platform package by its os and cpu alone: a static binary needs no libc of a kind.
TEST(StaticRelease, PlatformPackagesNameOsAndCpuOnly) {
    const struct {
        std::string platform, os, cpu;
    } cases[] = {{"linux-x64", "linux", "x64"},
                 {"linux-arm64", "linux", "arm64"},
                 {"darwin-arm64", "darwin", "arm64"},
                 {"darwin-x64", "darwin", "x64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        Sandbox box;
        unpackBinary(box, c.platform);
        const auto manifest = parseJson(testkit::readFile(box.path("package/package.json")));
        ASSERT_TRUE(manifest);
        EXPECT_EQ((*manifest)["os"], Value::array({c.os}));
        EXPECT_EQ((*manifest)["cpu"], Value::array({c.cpu}));
        EXPECT_FALSE(manifest->contains("libc"));
    }
}

// How a release binary is started: `program` with `prefix` before the binary's own arguments; the
// files the binary opens at "/x" are `root`/x on this machine.
struct Launch {
    std::string program;
    std::vector<std::string> prefix;
    std::string root;
    // The folder, as the binary names it, for the user's home, output and certificate files.
    std::string tmp;

    std::string outside(const std::string& inside) const { return root + inside; }
};

// A user of the release binary in `launch`, calling a fake cloud over HTTPS whose self-signed
// certificate is the only one they may trust.
class ReleaseUser {
public:
    explicit ReleaseUser(Launch launch)
        : launch_(std::move(launch)),
          tls_(testkit::makeSelfSignedCertificate(certificates_)),
          cloud_({.keepBodies = true, .certFile = tls_.certFile, .keyFile = tls_.keyFile}) {
        fs::create_directories(launch_.outside(launch_.tmp + "/home"));
        cloud_.server().on("GET", "/files/clip.bin", testkit::Reply::text(200, kClip, "application/octet-stream"));
        clipURL_ = cloud_.server().url("/files/clip.bin");
    }

    RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) const {
        std::vector<std::string> command = launch_.prefix;
        command.insert(command.end(), args.begin(), args.end());
        std::map<std::string, std::string> env{{"HOME", launch_.tmp + "/home"},
                                               {"TMPDIR", launch_.tmp},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"LANG", "C.UTF-8"},
                                               {"KESTROVA_DISABLE_UPDATE_CHECK", "1"},
                                               {"KESTROVA_API_KEY", "sk-release-test"},
                                               {"KESTROVA_ENDPOINT", cloud_.endpoint()}};
        for (const auto& [name, value] : extra) env[name] = value;
        return testkit::run(launch_.program, command, env);
    }

    // The server's certificate at `inside` (a path as the binary sees it).
    void trustAt(const std::string& inside) const {
        writeNewFile(launch_.outside(inside), testkit::readFile(tls_.certFile));
    }
    std::string certificateFile() const { return launch_.tmp + "/ca.pem"; }

    // --version, --help-full, a cloud call and a fetch of an HTTPS file, trusting the server
    // through `extra` (SSL_CERT_FILE) or through a bundle at the standard path put there first.
    void expectEverydayCalls(const std::map<std::string, std::string>& extra) const {
        const RunResult version = run({"--version"});
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, std::string("kestrova-cli version ") + kVersion + "\n");

        const RunResult index = run({"--help-full"});
        EXPECT_EQ(index.status, 0) << index.err;
        EXPECT_THAT(index.out, HasSubstr("kestrova-cli editing trim-video --help"));

        const std::size_t before = cloud_.requestsTo("/api/v1/tools/trim-video").size();
        const RunResult submitted =
            run({"--cloud", "editing", "trim-video", "--video-url", "https://media.test/v.mp4"}, extra);
        EXPECT_EQ(submitted.status, 0) << submitted.out << submitted.err;
        const auto document = parseJson(submitted.out);
        EXPECT_TRUE(document && (*document)["task_id"].is_string()) << submitted.out;
        const auto requests = cloud_.requestsTo("/api/v1/tools/trim-video");
        EXPECT_EQ(requests.size(), before + 1);
        if (requests.size() > before) {
            EXPECT_EQ(requests.back().header("Authorization"), "Bearer sk-release-test");
        }

        const std::string out = launch_.tmp + "/out-" + std::to_string(before);
        const RunResult fetched = run({"shared", "fetch-file", "--url", clipURL_, "--output-path", out}, extra);
        EXPECT_EQ(fetched.status, 0) << fetched.out << fetched.err;
        EXPECT_EQ(testkit::readFile(launch_.outside(out + "/clip.bin")), kClip);
    }

    // Without any trust in the server a call fails with a document saying why (`reason`), not a crash.
    void expectUntrustedCallFails(const std::string& reason) const {
        const RunResult refused = run({"--cloud", "editing", "trim-video", "--video-url", "https://media.test/v.mp4"});
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        const auto document = parseJson(refused.out);
        ASSERT_TRUE(document && document->contains("error")) << refused.out << refused.err;
        EXPECT_THAT((*document)["error"].get<std::string>(), HasSubstr(reason));
    }

private:
    static constexpr const char* kClip = "release clip \x01\x02\x03 bytes";

    Launch launch_;
    Sandbox certificates_;
    testkit::TlsFiles tls_;
    FakeCloud cloud_;
    std::string clipURL_;
};

bool isRoot() { return ::geteuid() == 0; }

// Where no bundle is installed, the failure names the places looked at.
const std::string kNoBundle =
    std::string("no TLS certificates found (tried SSL_CERT_FILE, SSL_CERT_DIR, CURL_CA_BUNDLE, /") + kDebianBundle;

// The cached Debian 11 root, copied into `box` as hard links. The cache is the machine's, so the
// script sees this process's home rather than the sandbox's.
std::string debianRoot(const Sandbox& box) {
    std::map<std::string, std::string> env = box.env();
    for (const char* name : {"HOME", "XDG_CACHE_HOME"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    const RunResult made =
        testkit::run("bash", {std::string(KESTROVA_SOURCE_DIR) + "/tests/release/debian-root.sh"}, env);
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string cached = made.out.substr(0, made.out.find('\n'));
    const std::string copy = box.path("debian11");
    const RunResult copied = testkit::run("cp", {"-al", cached, copy}, box.env());
    EXPECT_EQ(copied.status, 0) << copied.err;
    return copy;
}

TEST(StaticRelease, X64RunsInDebian11Root) {
    if (!isRoot()) GTEST_SKIP() << "chroot and debootstrap need root";
    Sandbox box;
    const std::string root = debianRoot(box);
    fs::copy_file(unpackBinary(box, "linux-x64"), root + "/kestrova-cli");
    const ReleaseUser user({"/usr/sbin/chroot", {root, "/kestrova-cli"}, root, "/tmp/release-test"});

    user.expectUntrustedCallFails(kNoBundle);
    user.trustAt(user.certificateFile());
    user.expectEverydayCalls({{"SSL_CERT_FILE", user.certificateFile()}});
    user.trustAt(std::string("/") + kDebianBundle);
    user.expectEverydayCalls({});
}

TEST(StaticRelease, X64RunsInAnEmptyRoot) {
    if (!isRoot()) GTEST_SKIP() << "chroot needs root";
    Sandbox box;
    const std::string root = box.path("empty");
    fs::create_directories(root + "/tmp");
    fs::copy_file(unpackBinary(box, "linux-x64"), root + "/kestrova-cli");
    const ReleaseUser user({"/usr/sbin/chroot", {root, "/kestrova-cli"}, root, "/tmp"});

    user.expectUntrustedCallFails(kNoBundle);
    user.trustAt(user.certificateFile());
    user.expectEverydayCalls({{"SSL_CERT_FILE", user.certificateFile()}});
}

// qemu opens "/x" as ROOT/x where that exists (-L), so the standard path is the root's own.
TEST(StaticRelease, Arm64RunsUnderQemu) {
    Sandbox box;
    const std::string binary = unpackBinary(box, "linux-arm64");
    const std::string root = box.path("arm64-root");
    fs::create_directories(root);
    const ReleaseUser user({"/usr/bin/qemu-aarch64", {"-L", root, binary}, "", box.tmp()});

    user.expectUntrustedCallFails("certificate");  // this machine's bundle, without the test's CA
    user.trustAt(user.certificateFile());
    user.expectEverydayCalls({{"SSL_CERT_FILE", user.certificateFile()}});
    writeNewFile(fs::path(root) / kDebianBundle, testkit::readFile(user.certificateFile()));
    user.expectEverydayCalls({});
}

// The digest of a metadata probe comes from the libcrypto linked in, on both architectures.
TEST(StaticRelease, MetadataProbeDigestsTheFile) {
    const struct {
        std::string platform;
        std::string emulator;  // "" when the binary runs here as it is
    } cases[] = {{"linux-x64", ""}, {"linux-arm64", "/usr/bin/qemu-aarch64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        Sandbox box;
        const std::string clip = testkit::makeClip(box, "clip.mp4", {.seconds = 1});
        const std::string binary = unpackBinary(box, c.platform);
        std::vector<std::string> args{"--local", "video", "probe-video-metadata", "--video-url", clip};
        if (!c.emulator.empty()) args.insert(args.begin(), binary);
        const RunResult probed = testkit::run(c.emulator.empty() ? binary : c.emulator, args, box.env());
        EXPECT_EQ(probed.status, 0) << probed.out << probed.err;
        const auto document = parseJson(probed.out);
        ASSERT_TRUE(document) << probed.out;
        const RunResult md5sum = testkit::run("md5sum", {clip}, box.env());
        EXPECT_EQ((*document)["format_meta"]["md5"], md5sum.out.substr(0, 32)) << probed.out;
    }
}

}  // namespace
}  // namespace kestrova
