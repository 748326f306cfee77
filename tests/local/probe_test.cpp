#include "local/probe/probe.hpp"

#include <condition_variable>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "local/admission/policy.hpp"
#include "support/fake_runner.hpp"
#include "support/json.hpp"
#include "support/test_context.hpp"
#include "support/testkit.hpp"

namespace kestrova::local::probe {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using config::buildPlatform;
using config::ConfigDir;
using config::EnvCacheFile;
using config::LoadEnvCache;

// A user whose HOME is a sandbox, whose PATH is the sandbox's bin/ (unless a test says otherwise)
// and who has no KESTROVA_* settings.
class EnvCacheTest : public ::testing::Test {
protected:
    // The bin folder starts out empty, so a test that writes no program has none on its PATH,
    // whatever the host has installed.
    EnvCacheTest() {
        env_.set("HOME", sandbox_.home());
        env_.set("PATH", sandbox_.path("bin"));
        std::filesystem::create_directories(sandbox_.path("bin"));
    }

    // A fake program in bin/: a /bin/sh script using builtins only (PATH holds nothing else).
    void writeProgram(const std::string& name, const std::string& body) {
        sandbox_.writeFile("bin/" + name, "#!/bin/sh\n" + body, 0755);
    }

    // ffmpeg answering -version with `versionText` and each listing with its text (exit 0), or
    // failing with exit 1 for a listing mapped to "FAIL:<message>".
    void writeFFmpeg(const std::string& versionText, const std::map<std::string, std::string>& listings = {}) {
        // The script matches on its joined arguments, so "-hide_banner -encoders" selects the
        // listing keyed "-encoders". The texts land between single quotes and must not contain one
        // themselves; printf '%s\n' then prints percent signs and backslashes unchanged.
        std::string body = "case \"$*\" in\n  -version) printf '%s\\n' '" + versionText + "' ;;\n";
        for (const auto& [option, text] : listings) {
            if (text.starts_with("FAIL:")) {
                // The message goes to stderr, where the feature test below expects the reason for
                // a failed listing to come from. The 5 skips the "FAIL:" prefix.
                body += "  \"-hide_banner " + option + "\") echo '" + text.substr(5) + "' >&2; exit 1 ;;\n";
            } else {
                body += "  \"-hide_banner " + option + "\") printf '%s\\n' '" + text + "' ;;\n";
            }
        }
        // A listing that was not set up succeeds with no output, so its features end up as "not
        // detected" rather than as a failed probe.
        body += "  *) exit 0 ;;\nesac\n";
        writeProgram("ffmpeg", body);
    }

    void writeFFprobe(const std::string& versionLine) {
        writeProgram("ffprobe", "printf '%s\\n' '" + versionLine + "'\n");
    }

    EnvCache refresh() {
        // A new prober for each refresh is essential. A prober keeps the results of its runs, so a
        // shared one would go on reporting the first fake ffmpeg after a test has replaced the
        // script.
        ToolProber prober(systemProcessRunner(), env_.ctx().env);
        auto cache = RefreshEnvCache(env_.ctx(), sandbox_.home(), prober);
        // Not a fatal assertion, because the function returns a value. After a failure the caller
        // goes on with an empty record.
        EXPECT_TRUE(cache.has_value()) << (cache ? "" : cache.error().message());
        return cache.value_or(EnvCache{});
    }

    std::string cacheFile() const { return EnvCacheFile(sandbox_.home()); }

    testkit::Sandbox sandbox_;
    testkit::TestContext env_;
};

void expectTool(const EnvCache& cache, const std::string& name, const ToolStatus& want) {
    SCOPED_TRACE(name);
    // Has to be fatal, since at() below throws for a missing name. It leaves just this helper, so
    // the calling test continues with its next tool.
    ASSERT_TRUE(cache.Tools.contains(name));
    const ToolStatus& got = cache.Tools.at(name);
    EXPECT_EQ(got.Available, want.Available);
    EXPECT_EQ(got.Version, want.Version);
    EXPECT_EQ(got.Reason, want.Reason);
}

TEST_F(EnvCacheTest, NoFFmpegOnPathMarksEverythingMissingAndWritesTheCache) {
    EnvCache cache = refresh();

    EXPECT_EQ(cache.Tools.size(), 15u);
    expectTool(cache, "ffmpeg", {false, "", "not found"});
    expectTool(cache, "ffprobe", {false, "", "not found"});
    for (const auto& feature : admission::featureDependencyNames()) {
        expectTool(cache, feature, {false, "", "ffmpeg >= 5.1 not available"});
    }
    EXPECT_FALSE(cache.LocalReady);
    EXPECT_FALSE(cache.CloudReady);
    EXPECT_EQ(cache.DefaultMode, "cloud-first");
    EXPECT_EQ(cache.Platform, buildPlatform());
    EXPECT_TRUE(std::regex_match(cache.CheckedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << cache.CheckedAt;

    // The file keeps the record's field order, sorted tool names, omits empty texts, is 0600
    // and leaves no temporary file behind.
    const std::string text = testkit::readFile(cacheFile());
    std::vector<size_t> positions;
    for (const char* key : {"\"checked_at\"", "\"platform\"", "\"default_mode\"", "\"cloud_ready\"", "\"local_ready\"",
                            "\"tools\"", "\"demuxer\"", "\"ffmpeg\"", "\"zlib\""}) {
        positions.push_back(text.find(key));
        EXPECT_NE(positions.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::ranges::is_sorted(positions)) << text;
    EXPECT_NE(text.find("\"ffmpeg\": {\n      \"available\": false,\n      \"reason\": \"not found\"\n    }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.back(), '\n');
    struct stat info{};
    ASSERT_EQ(::stat(cacheFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(ConfigDir(sandbox_.home()))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
    }

    auto loaded = LoadEnvCache(sandbox_.home());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(*loaded == cache);
}

TEST_F(EnvCacheTest, RealFFmpegIsReady) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/ffprobe")) {
        GTEST_SKIP() << "no system ffmpeg";
    }
    // Replaces the sandbox's bin folder, so the programs of the host are probed for once.
    env_.set("PATH", "/usr/bin:/bin");
    EnvCache cache = refresh();

    EXPECT_TRUE(cache.LocalReady);
    EXPECT_TRUE(cache.Tools["ffmpeg"].Available);
    EXPECT_TRUE(cache.Tools["ffmpeg"].Version.starts_with("ffmpeg version ")) << cache.Tools["ffmpeg"].Version;
    EXPECT_TRUE(cache.Tools["ffprobe"].Version.starts_with("ffprobe version ")) << cache.Tools["ffprobe"].Version;
    // Features every distribution build has; the H.264 encoder is libopenh264 or its stand-in.
    for (const char* feature : {"demuxer", "libpng", "libjpeg-turbo", "prores_ks", "openh264"}) {
        EXPECT_TRUE(cache.Tools[feature].Available) << feature << ": " << cache.Tools[feature].Reason;
    }
    EXPECT_THAT(cache.Tools["openh264"].Version,
                ::testing::AnyOf("detected", "detected via h264_videotoolbox", "detected via libx264"));
}

// The whole first line is kept as the version, and it is repeated in the reason when refused. A
// release may carry an "n" prefix or a suffix, as in n7.1 and 6.0-static, but a snapshot such as
// N-113000 has no release number to compare and is refused.
TEST_F(EnvCacheTest, VersionWordsDecideAdmission) {
    struct Case {
        std::string line;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"ffmpeg version 5.0.3 Copyright (c) 2000-2022 the FFmpeg developers", false},
        {"ffmpeg version 5.1.4 Copyright (c) 2000-2023 the FFmpeg developers", true},
        {"ffmpeg version n7.1 Copyright (c) 2000-2024 the FFmpeg developers", true},
        {"ffmpeg version 6.0-static https://johnvansickle.com/ffmpeg/", true},
        {"ffmpeg version N-113000-g1234abcd Copyright (c) 2000-2024 the FFmpeg developers", false},
    };
    writeFFprobe("ffprobe version 6.1.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeFFmpeg(c.line);
        EnvCache cache = refresh();
        if (c.accepted) {
            expectTool(cache, "ffmpeg", {true, c.line, ""});
            // The fake lists no encoders, so libmp3lame is missing either way. Its reason tells
            // whether the feature probes ran: "not detected" means they did, the version text
            // below means they were skipped.
            expectTool(cache, "libmp3lame", {false, "", "libmp3lame not detected"});
        } else {
            expectTool(cache, "ffmpeg", {false, c.line, "requires ffmpeg >= 5.1, got " + c.line});
            expectTool(cache, "libmp3lame", {false, "", "ffmpeg >= 5.1 not available"});
        }
        EXPECT_EQ(cache.LocalReady, c.accepted);
    }
}

TEST_F(EnvCacheTest, FeatureProbesUseListingsBuildConfigurationAndPkgConfig) {
    // The key is what makes the cloud side ready, even though the local side is not in this test.
    env_.set("KESTROVA_API_KEY", "sk-test-key");
    // The sources are picked to differ: listings name some features, the configuration line names
    // fribidi and harfbuzz, and the rest is left to pkg-config. The decoder listing fails, so
    // libpng and libjpeg-turbo must carry its message as their reason.
    writeFFmpeg("ffmpeg version 6.1.1 Copyright\nconfiguration: --enable-libfribidi --enable-libHarfBuzz",
                {{"-encoders",
                  " V....D h264_videotoolbox    VideoToolbox H.264 Encoder\n"
                  " A....D libmp3lame           libmp3lame MP3"},
                 {"-demuxers", " D  concat          Virtual concatenation script"},
                 {"-filters", " ... subtitles         V->V       Render text subtitles"},
                 {"-decoders", "FAIL:Unrecognized option decoders"}});
    // A too-old ffprobe does not stop the feature probes.
    writeFFprobe("ffprobe version 5.0.1 Copyright");
    // pkg-config knows freetype2 (which the build configuration does not name) and, with an
    // empty answer, zlib; it fails for everything else.
    writeProgram("pkg-config",
                 "case \"$2\" in\n  freetype2) echo 2.13.3 ;;\n  zlib) ;;\n  *) echo \"no $2\" >&2; exit 1 ;;\nesac\n");

    EnvCache cache = refresh();

    expectTool(cache, "ffprobe",
               {false, "ffprobe version 5.0.1 Copyright",
                "requires ffprobe >= 5.1, got ffprobe version 5.0.1 Copyright"});
    // Local readiness needs both programs: ffmpeg 6.1.1 is fine here, and the old ffprobe alone
    // turns it off.
    EXPECT_FALSE(cache.LocalReady);
    EXPECT_TRUE(cache.CloudReady);
    expectTool(cache, "openh264", {true, "detected via h264_videotoolbox", ""});
    expectTool(cache, "h264_videotoolbox", {true, "detected", ""});
    expectTool(cache, "demuxer", {true, "detected", ""});
    expectTool(cache, "libmp3lame", {true, "detected", ""});
    expectTool(cache, "prores_ks", {false, "", "prores_ks not detected"});
    expectTool(cache, "libass", {false, "", "libass not detected"});  // "subtitles" is not " ass"
    expectTool(cache, "libfreetype", {true, "2.13.3", ""});
    expectTool(cache, "libfontconfig", {false, "", "libfontconfig not detected"});
    expectTool(cache, "libfribidi", {true, "detected", ""});
    expectTool(cache, "libharfbuzz", {true, "detected", ""});  // matched without regard to case
    expectTool(cache, "zlib", {true, "detected", ""});
    expectTool(cache, "libpng", {false, "", "Unrecognized option decoders"});
    expectTool(cache, "libjpeg-turbo", {false, "", "Unrecognized option decoders"});
}

TEST_F(EnvCacheTest, H264EncoderPreference) {
    struct Case {
        std::string encoders;
        ToolStatus want;
    };
    const std::vector<Case> cases = {
        {" V....D libopenh264  OpenH264\n V....D libx264  libx264 H.264", {true, "detected", ""}},
        {" V....D h264_videotoolbox  VT\n V....D libx264  libx264 H.264", {true, "detected via h264_videotoolbox", ""}},
        {" V....D libx264  libx264 H.264", {true, "detected via libx264", ""}},
        {" V....D h264_nvenc  NVENC", {false, "", "neither libopenh264 nor h264_videotoolbox detected"}},
        {"FAIL:boom", {false, "", "neither libopenh264 nor h264_videotoolbox detected"}},
    };
    writeFFprobe("ffprobe version 6.1.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoders);
        writeFFmpeg("ffmpeg version 6.1.1", {{"-encoders", c.encoders}});
        expectTool(refresh(), "openh264", c.want);
    }
}

// The configuration has to be read before any tool is run, and a failed refresh must leave no
// cache file.
TEST_F(EnvCacheTest, RefreshFailsWithoutProbingWhenTheConfigurationIsBroken) {
    sandbox_.writeFile("home/.kestrova/config.json", "{not json");
    testkit::FakeRunner runner;  // nothing is scripted: any run fails the test
    // The programs can be found, so the absence of runs is not just the result of an empty PATH.
    runner.install({"ffmpeg", "ffprobe", "pkg-config"});
    ToolProber prober(runner, env_.ctx().env);
    EXPECT_FALSE(RefreshEnvCache(env_.ctx(), sandbox_.home(), prober).has_value());
    EXPECT_FALSE(std::filesystem::exists(cacheFile()));
}

TEST_F(EnvCacheTest, RefreshFailsWhenTheCacheCannotBeWritten) {
    std::filesystem::create_directories(cacheFile());  // a folder where the file should be
    ToolProber prober(systemProcessRunner(), env_.ctx().env);
    EXPECT_FALSE(RefreshEnvCache(env_.ctx(), sandbox_.home(), prober).has_value());
}

// A missing file, an empty one and a JSON null all load as an empty record instead of failing.
TEST_F(EnvCacheTest, LoadEnvCacheFileForms) {
    struct Case {
        std::optional<std::string> content;  // nullopt: no file
        std::string checkedAt;
        size_t tools;
    };
    // Keys match without regard to case and unknown ones are ignored. A null tool still counts as
    // an entry, which makes two tools in the fifth case, while a null in place of the whole map
    // gives none.
    const std::vector<Case> cases = {
        {std::nullopt, "", 0},
        {"", "", 0},
        {"null", "", 0},
        {R"({"checked_at":"2026-03-01T14:05:09+08:00","local_ready":true})", "2026-03-01T14:05:09+08:00", 0},
        {R"({"checked_at":"t","tools":{"ffmpeg":{"available":true,"version":"v"},"zlib":null}})", "t", 2},
        {R"({"Checked_At":"t","extra":[1,2],"tools":null})", "t", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<no file>"));
        // Clears what the previous case left behind. Removing a file that does not exist is no
        // error.
        std::filesystem::remove(cacheFile());
        if (c.content) sandbox_.writeFile("home/.kestrova/env_cache.json", *c.content);
        auto loaded = LoadEnvCache(sandbox_.home());
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->CheckedAt, c.checkedAt);
        EXPECT_EQ(loaded->Tools.size(), c.tools);
    }
}

// The decoder's own messages: the innermost record type and the JSON keys from the top.
TEST_F(EnvCacheTest, LoadEnvCacheReportsTheDecoderError) {
    // The path uses the record's own key names, so "Platform" in the input is reported as
    // EnvCache.platform. For a bad version inside a tool the record becomes ToolStatus, but the
    // keys still start at the top: ToolStatus.tools.ffmpeg.version.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", "invalid character 'n' looking for beginning of object key string"},
        {"[1]", "json: cannot unmarshal array into Go value of type config.EnvCache"},
        {R"({"cloud_ready":"yes"})",
         "json: cannot unmarshal string into Go struct field EnvCache.cloud_ready of type bool"},
        {R"({"Platform":true})", "json: cannot unmarshal bool into Go struct field EnvCache.platform of type string"},
        {R"({"tools":[]})",
         "json: cannot unmarshal array into Go struct field EnvCache.tools of type map[string]config.ToolStatus"},
        {R"({"tools":{"ffmpeg":"yes"}})",
         "json: cannot unmarshal string into Go struct field EnvCache.tools.ffmpeg of type config.ToolStatus"},
        {R"({"tools":{"ffmpeg":{"available":true,"version":6.1}}})",
         "json: cannot unmarshal number into Go struct field ToolStatus.tools.ffmpeg.version of type string"},
        {R"({"tools":{"zlib":{"available":{}}}})",
         "json: cannot unmarshal object into Go struct field ToolStatus.tools.zlib.available of type bool"},
    };
    for (const auto& [content, message] : cases) {
        SCOPED_TRACE(content);
        sandbox_.writeFile("home/.kestrova/env_cache.json", content);
        auto loaded = LoadEnvCache(sandbox_.home());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), message);
    }
}

TEST(MissingRequiredLocalDependencies, OnlyFFmpegAndFFprobeCountInOrder) {
    const ToolStatus ok{true, "detected", ""};
    const ToolStatus missing{false, "", "not found"};
    EnvCache cache;
    // A tool without an entry counts as missing, so an empty record asks for both.
    EXPECT_THAT(MissingRequiredLocalDependencies(cache), ElementsAre("ffmpeg", "ffprobe"));
    // libass is unavailable as well but must not be reported, since features are not required.
    cache.Tools = {{"ffmpeg", ok}, {"ffprobe", missing}, {"libass", missing}};
    EXPECT_THAT(MissingRequiredLocalDependencies(cache), ElementsAre("ffprobe"));
    cache.Tools["ffprobe"] = ok;
    EXPECT_THAT(MissingRequiredLocalDependencies(cache), IsEmpty());
}

TEST(VersionParsing, IsFFmpegSuiteAtLeast51) {
    struct Case {
        std::string line;
        std::string program;
        bool want;
    };
    // Major and minor are compared as numbers, so 10.0 passes although "10" sorts before "5" as
    // text. Both parts must be present: 5 and 5.x are refused. Case and surrounding blanks do not
    // matter.
    const std::vector<Case> cases = {
        {"ffmpeg version 5.1 Copyright", "ffmpeg", true},
        {"  FFmpeg Version 7.0.2-full_build  ", "ffmpeg", true},
        {"ffprobe version n6.1.1-3ubuntu5", "ffprobe", true},
        {"ffmpeg version 5.0.3", "ffmpeg", false},
        {"ffmpeg version 4.4", "ffmpeg", false},
        {"ffmpeg version 10.0", "ffmpeg", true},
        {"ffmpeg version 5", "ffmpeg", false},
        {"ffmpeg version 5.x", "ffmpeg", false},
        {"ffmpeg version ", "ffmpeg", false},
        {"ffmpeg version N-12345-gabc", "ffmpeg", false},
        {"ffprobe version 6.1", "ffmpeg", false},  // the marker names the program
        {"", "ffmpeg", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFFmpegSuiteAtLeast51(c.line, c.program), c.want) << c.line;
    }
    EXPECT_EQ(parseLeadingInt("12abc"), 12);
    // Text without leading digits gives 0 rather than an error, so a caller cannot tell it from a
    // real zero.
    EXPECT_EQ(parseLeadingInt("x1"), 0);
    // A line holding just blanks or a carriage return counts as empty, and the line found is
    // trimmed on both sides.
    EXPECT_EQ(firstNonEmptyLine("\n  \r\n  ffmpeg version 6.1 \nsecond"), "ffmpeg version 6.1");
    EXPECT_EQ(firstNonEmptyLine(" \n\t"), "");
}

// ---- invocation rule: each distinct run once per prober, independent runs concurrently ----

// A full ffmpeg build whose configuration line names two of the five libraries, so pkg-config is
// asked for the other three; every program is on the PATH and nothing really runs.
class InvocationTest : public EnvCacheTest {
protected:
    InvocationTest() {
        testkit::scriptFullFFmpegBuild(runner_);
        runner_.on({"ffmpeg", "-version"},
                   testkit::FakeRunner::exited(
                       0, "ffmpeg version 6.1.1\nconfiguration: --enable-libfreetype --enable-libfontconfig\n"));
        runner_.install({"ffmpeg", "ffprobe", "pkg-config"});
    }

    testkit::FakeRunner runner_;
};

TEST_F(InvocationTest, EachDistinctRunHappensOncePerProber) {
    ToolProber prober(runner_, env_.ctx().env);
    auto first = prober.probeAll();
    auto second = prober.probeAll();

    const std::multiset<std::vector<std::string>> want = {
        {"ffmpeg", "-version"},
        {"ffprobe", "-version"},
        {"ffmpeg", "-hide_banner", "-encoders"},
        {"ffmpeg", "-hide_banner", "-decoders"},
        {"ffmpeg", "-hide_banner", "-demuxers"},
        {"ffmpeg", "-hide_banner", "-filters"},
        {"pkg-config", "--modversion", "fribidi"},
        {"pkg-config", "--modversion", "harfbuzz"},
        {"pkg-config", "--modversion", "zlib"},
    };
    auto lines = runner_.commandLines();
    EXPECT_EQ(std::multiset(lines.begin(), lines.end()), want);
    for (const auto& spec : runner_.calls()) {
        EXPECT_EQ(spec.program, testkit::FakeRunner::fakePath(spec.program.substr(spec.program.rfind('/') + 1)));
        EXPECT_EQ(spec.env, env_.ctx().env.entries());
    }
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first["libfribidi"].Version, "1.0");
    EXPECT_TRUE(std::ranges::all_of(first, [](const auto& entry) { return entry.second.Available; }));

    // A changed environment is a different invocation.
    env_.set("PKG_CONFIG_PATH", sandbox_.path("pc"));
    prober.probeAll();
    EXPECT_EQ(runner_.calls().size(), 2 * want.size());
}

TEST_F(InvocationTest, UnusableFFmpegRunsNoFeatureProbe) {
    for (bool ffmpegOnPath : {false, true}) {
        SCOPED_TRACE(ffmpegOnPath);
        // Hides the fixture's runner, so each pass starts with no recorded calls and with ffmpeg
        // 5.0.3 instead of 6.1.1.
        testkit::FakeRunner runner;
        testkit::scriptFullFFmpegBuild(runner, "5.0.3");
        runner.install({"ffprobe", "pkg-config"});
        if (ffmpegOnPath) runner.install({"ffmpeg"});
        ToolProber prober(runner, env_.ctx().env);
        auto tools = prober.probeAll();

        // Without ffmpeg on the PATH there is nothing to run for it, so ffprobe's version is the
        // sole call. An ffmpeg that is found but too old adds its own version query and nothing
        // more.
        std::vector<std::vector<std::string>> want = {{"ffprobe", "-version"}};
        if (ffmpegOnPath) want.push_back({"ffmpeg", "-version"});
        EXPECT_THAT(runner.commandLines(), ::testing::UnorderedElementsAreArray(want));
        // pkg-config is installed and could answer for zlib, yet the feature is refused without
        // asking.
        EXPECT_EQ(tools["zlib"].Reason, "ffmpeg >= 5.1 not available");
    }
}

// Holds each run until every run of its group has started; a group that never fills up would
// show that its runs were made one after another.
TEST_F(InvocationTest, IndependentRunsOverlap) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<std::string, int> started;
    std::set<std::string> timedOut;
    auto groupOf = [](const ProcessSpec& spec) -> std::pair<std::string, int> {
        if (spec.args == std::vector<std::string>{"-version"}) return {"version", 2};
        if (!spec.args.empty() && spec.args[0] == "-hide_banner") return {"listing", 4};
        return {"pkg-config", 3};
    };
    runner_.whileRunning([&](const ProcessSpec& spec) {
        auto [group, size] = groupOf(spec);
        std::unique_lock lock(mutex);
        ++started[group];
        arrived.notify_all();
        if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return started[group] == size; })) {
            timedOut.insert(group);
        }
    });
    ToolProber prober(runner_, env_.ctx().env);
    prober.probeAll();
    // A group listed here had runs that were made one after another.
    EXPECT_THAT(timedOut, IsEmpty());
    EXPECT_EQ(runner_.calls().size(), 9u);
}

}  // namespace
}  // namespace kestrova::local::probe
