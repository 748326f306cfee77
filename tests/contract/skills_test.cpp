// What the agent skills claim about the tool, executed against the built binary: every example of
// SKILL.md's capability table (local ones on media made with ffmpeg, their outputs probed; cloud
// ones against the fake cloud service), every error code with its example, and each default,
// refusal and rule that SKILL.md and references/README.md state. A claim is quoted from the skill
// where it is checked, so that a changed sentence and its test change together. The size of what
// an agent reads is printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "local/executor.hpp"
#include "media_recipes.hpp"
#include "support/fake_cloud.hpp"
#include "support/format.hpp"
#include "support/media.hpp"

namespace kestrova::contract {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::set<std::string> keysOf(const Value& object) {
    std::set<std::string> keys;
    for (const auto& [key, _] : object.items()) keys.insert(key);
    return keys;
}

const std::string kSkillDir = std::string(KESTROVA_SOURCE_DIR) + "/skills/kestrova-cli";

const std::string& skill() {
    static const std::string text = testkit::readFile(kSkillDir + "/SKILL.md");
    return text;
}

const std::string& sharedReference() {
    static const std::string text = testkit::readFile(kSkillDir + "/references/README.md");
    return text;
}

// The claim is written in the skill as quoted (line breaks of the markdown read as blanks).
void expectQuoted(const std::string& document, const std::string& quote) {
    static const std::regex wrapped("\n *");
    EXPECT_THAT(std::regex_replace(document, wrapped, " "), HasSubstr(quote)) << "the skill no longer says this";
}

// The cells of each row of the markdown table that follows `heading` (a "## " line).
std::vector<std::vector<std::string>> tableRows(const std::string& document, const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t start = document.find(heading);
    if (start == std::string::npos) return rows;
    std::istringstream lines(document.substr(start));
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("|")) {
            if (inTable) break;
            continue;
        }
        inTable = true;
        if (line.starts_with("|---") || line.starts_with("| `type`") || line.starts_with("| Capability")) continue;
        std::vector<std::string> cells;
        std::size_t from = 2;
        // A cell ends at " | "; the table's cells hold no such sequence.
        for (std::size_t bar; (bar = line.find(" | ", from)) != std::string::npos; from = bar + 3) {
            cells.push_back(line.substr(from, bar - from));
        }
        cells.push_back(line.substr(from, line.size() - from - 2));
        rows.push_back(cells);
    }
    return rows;
}

// The text in the first pair of backticks of a cell; "" when there is none.
std::string code(const std::string& cell) {
    const std::size_t open = cell.find('`');
    const std::size_t close = open == std::string::npos ? open : cell.find('`', open + 1);
    return close == std::string::npos ? "" : cell.substr(open + 1, close - open - 1);
}

// An agent's shell: the command line runs in sh in the media folder of a sandbox, kestrova-cli on
// the PATH before ffmpeg, and example.com addresses served by the loopback file server.
class AgentShell : public testkit::MediaCallTest {
protected:
    AgentShell() {
        fs::create_directories(sandbox_.path("bin"));
        fs::create_symlink(testkit::cliPath(), sandbox_.path("bin/kestrova-cli"));
    }

    // The media an example gives as inputs (bare names, or served from example.com), made on first use.
    void needs(const std::string& line) {
        static const std::regex input(R"(--[a-z-]*urls? "?([^ "]+))");
        for (std::sregex_iterator it(line.begin(), line.end(), input), end; it != end; ++it) {
            std::istringstream list((*it)[1].str());
            for (std::string name; std::getline(list, name, ',');) {
                if (name.starts_with("https://example.com/")) name = name.substr(20);
                // The address that answers 404 names a file that is not there.
                if (name.find('/') != std::string::npos || name.starts_with("missing") || name.starts_with("$"))
                    continue;
                makeNamedMedia(sandbox_, "media", name);
            }
        }
    }

    testkit::CliRun shell(std::string line, const std::map<std::string, std::string>& extra = {}) {
        needs(line);
        for (std::size_t at; (at = line.find("https://example.com/")) != std::string::npos;) {
            line.replace(at, 20, server_.url("/files/"));
        }
        std::map<std::string, std::string> env{{"PATH", sandbox_.path("bin") + ":/usr/local/bin:/usr/bin:/bin"}};
        for (const auto& [name, value] : extra) env[name] = value;
        testkit::CliRun run{testkit::run("/bin/sh", {"-c", "cd \"$0\" && " + line, sandbox_.path("media")},
                                         sandbox_.env(env)),
                            Value()};
        if (auto document = parseJson(run.result.out)) run.document = *document;
        return run;
    }

    // Files the default output folder holds.
    std::string defaultOutput(const std::string& name) const { return sandbox_.home() + "/.kestrova/temp/" + name; }

    // A user with an API key, whose cloud is `cloud`.
    static std::map<std::string, std::string> withKey(const testkit::FakeCloud& cloud) {
        return {{"KESTROVA_API_KEY", "sk-x"}, {"KESTROVA_ENDPOINT", cloud.endpoint()}};
    }

    // The environment cache of a machine whose probe found only these tools.
    void cachedTools(const std::vector<std::string>& available) {
        Value tools = Value::object();
        for (const std::string& tool : available) tools[tool] = {{"available", true}};
        sandbox_.writeFile("home/.kestrova/env_cache.json",
                           Value{{"checked_at", "2026-01-02T03:04:05Z"}, {"tools", tools}}.dump(), 0600);
    }
};

// ---- The capability table

struct CapabilityRow {
    std::string capability;
    std::string runs;
    std::string example;
};

std::ostream& operator<<(std::ostream& out, const CapabilityRow& row) { return out << row.capability; }

std::vector<CapabilityRow> capabilityRows() {
    std::vector<CapabilityRow> rows;
    for (const auto& cells : tableRows(skill(), "\n## Capabilities\n")) {
        if (cells.size() == 4) rows.push_back({code(cells[0]), cells[2], code(cells[3])});
    }
    return rows;
}

std::string runsOf(const catalog::CapabilityMeta& meta) {
    if (meta.ModeLabel == "cloud + local") return "local, cloud";
    if (meta.ModeLabel == "cloud") return meta.Async ? "cloud" : "cloud, sync";
    return std::string(meta.ModeLabel);  // "local only", "cloud only"
}

TEST(SkillTable, ListsEveryCapabilityOnceWithWhereItRuns) {
    std::set<std::string> listed;
    for (const CapabilityRow& row : capabilityRows()) {
        SCOPED_TRACE(row.capability);
        const catalog::CapabilityMeta* meta = catalog::findCapability(row.capability);
        ASSERT_NE(meta, nullptr);
        EXPECT_TRUE(listed.insert(row.capability).second);
        EXPECT_EQ(row.runs, runsOf(*meta));
        const std::string invocation = textf(" %s %s ", meta->Domain, meta->Name);
        // Where both sides can run it, the example asks for the local one.
        const bool both = row.runs == "local, cloud";
        EXPECT_EQ(row.example.starts_with("kestrova-cli --local "), both) << row.example;
        EXPECT_THAT(row.example + " ", HasSubstr(invocation));
    }
    EXPECT_EQ(listed.size(), catalog::capabilityList().size());
}

// What the output of a local example is, as the table's "what it does" and the result members'
// descriptions say it: the streams ffprobe finds, in order, and the duration when it is fixed.
struct ExpectedOutput {
    std::vector<std::string> streams;
    double seconds = 0;
};

const std::map<std::string, ExpectedOutput>& expectedOutputs() {
    static const std::map<std::string, ExpectedOutput> outputs{
        // Re-encoded to H.264; the picture of the input is 320x240 MPEG-4.
        {"add-image-to-video", {{"video h264 320x240", "audio aac"}, 8}},
        {"add-subtitle-to-video", {{"video h264 320x240", "audio aac"}, 8}},
        {"adjust-video-speed", {{"video h264 320x240", "audio aac"}, 4}},
        {"flip-video", {{"video h264 320x240", "audio aac"}, 8}},
        // The picture copied, the sound made anew.
        {"adjust-video-volume", {{"video mpeg4 320x240", "audio aac"}, 8}},
        {"fade-video-audio", {{"video mpeg4 320x240", "audio aac"}, 8}},
        // The new sound is 5 s: as long as the shorter.
        {"mux-audio-video", {{"video mpeg4 320x240", "audio aac"}, 5}},
        // A stream copy keeps the codec.
        {"trim-video", {{"video mpeg4 320x240", "audio aac"}, 4}},
        // Unlike clips: re-encoded at the first one's size.
        {"concat-video", {{"video h264 320x240", "audio aac"}, 4}},
        {"matte-greenscreen-video", {{"video prores 320x240"}, 2}},
        {"adjust-audio-speed", {{"audio aac"}, 2}},
        {"concat-audio", {{"audio aac"}, 8}},
        {"trim-audio", {{"audio aac"}, 2}},
        {"extract-audio", {{"audio mp3"}, 8}},
        {"fade-audio", {{"audio mp3"}, 5}},
        // As long as the longest.
        {"mix-audio", {{"audio mp3"}, 5}},
        {"fetch-file", {{"video mpeg4 320x240", "audio aac"}, 8}},
    };
    return outputs;
}

class LocalExample : public AgentShell, public ::testing::WithParamInterface<CapabilityRow> {};

TEST_P(LocalExample, RunsAndMakesWhatTheSkillSays) {
    const CapabilityRow& row = GetParam();
    const testkit::CliRun run = shell(row.example);
    ASSERT_EQ(run.result.status, 0) << row.example << "\n" << run.result.out << run.result.err;
    ASSERT_TRUE(run.document.is_object()) << run.result.out;
    EXPECT_FALSE(run.document.contains("error"));
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(testkit::leftoverCallFolders(sandbox_).empty());

    if (row.capability.starts_with("probe-")) {
        // "with the file's MD5"
        const std::string input =
            sandbox_.path(row.capability == "probe-audio-metadata" ? "media/music.mp3" : "media/clip.mp4");
        const std::string md5sum = testkit::run("md5sum", {input}, {{"PATH", "/usr/bin:/bin"}}).out.substr(0, 32);
        EXPECT_EQ(run.document["format_meta"]["md5"], md5sum);
        EXPECT_GT(run.document["format_meta"]["duration"].get<double>(), 0);
        return;
    }
    const auto expected = expectedOutputs().find(row.capability);
    ASSERT_NE(expected, expectedOutputs().end()) << "no expectation for " << row.capability;
    std::string output = std::string(stringMember(run.document, "video_url").value_or(""));
    if (output.empty()) output = std::string(stringMember(run.document, "audio_url").value_or(""));
    if (output.empty()) output = std::string(stringMember(run.document, "localPath").value_or(""));
    // Outputs go to ~/.kestrova/temp as <input>_<capability>.<ext>.
    const std::map<std::string, std::string> names{{"fetch-file", "clip.mp4"},
                                                   {"concat-video", "part1_concat-video.mp4"},
                                                   {"concat-audio", "voice_concat-audio.m4a"},
                                                   {"mix-audio", "voice_mix-audio.mp3"},
                                                   {"matte-greenscreen-video", "green_matte-greenscreen-video.mov"},
                                                   {"extract-audio", "clip_extract-audio.mp3"}};
    if (auto named = names.find(row.capability); named != names.end()) {
        EXPECT_EQ(output, defaultOutput(named->second));
    } else {
        EXPECT_THAT(output, StartsWith(defaultOutput("")));
        EXPECT_THAT(fs::path(output).filename().string(), HasSubstr("_" + row.capability + "."));
    }
    const testkit::MediaFacts facts = testkit::probe(sandbox_, output);
    EXPECT_EQ(facts.summaries(), expected->second.streams);
    EXPECT_NEAR(facts.duration, expected->second.seconds, 0.15);
    if (run.document.contains("duration")) {
        EXPECT_NEAR(run.document["duration"].get<double>(), facts.duration, 0.15);
    }
    if (row.capability == "matte-greenscreen-video") {
        EXPECT_THAT(facts.first("video")->pixelFormat, StartsWith("yuva444"));  // ProRes 4444 with alpha
    }
}

std::vector<CapabilityRow> rowsRunning(bool locally) {
    std::vector<CapabilityRow> rows;
    for (const CapabilityRow& row : capabilityRows()) {
        const bool local = row.example.starts_with("kestrova-cli --local") || row.runs == "local only";
        if (local == locally) rows.push_back(row);
    }
    return rows;
}

std::string rowName(const ::testing::TestParamInfo<CapabilityRow>& info) {
    std::string name = info.param.capability;
    std::ranges::replace(name, '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(SkillTable, LocalExample, ::testing::ValuesIn(rowsRunning(true)), rowName);

class CloudExample : public ::testing::TestWithParam<CapabilityRow> {};

TEST_P(CloudExample, RunsAgainstTheCloudService) {
    const CapabilityRow& row = GetParam();
    testkit::FakeCloud cloud;
    cloud.scriptTask("7f3c2a9e",
                     {testkit::jsonReply(200, {{"task_id", "7f3c2a9e"},
                                               {"status", "completed"},
                                               {"result", {{"video_url", "https://media.example/o.mp4"}}}})});
    const testkit::CloudUser user{cloud.endpoint()};
    std::vector<std::string> args = {"-c", "exec " + testkit::cliPath() +
                                               row.example.substr(std::string("kestrova-cli").size())};
    const testkit::RunResult run = testkit::run("/bin/sh", args, user.env());
    ASSERT_EQ(run.status, 0) << row.example << "\n" << run.out << run.err;
    auto document = parseJson(run.out);
    ASSERT_TRUE(document) << run.out;
    // "cloud": a task answers at once with its id; "cloud, sync": with its result.
    const catalog::CapabilityMeta& meta = *catalog::findCapability(row.capability);
    if (meta.Async) {
        EXPECT_TRUE(document->contains("task_id")) << run.out;
        EXPECT_EQ(document->value("success", false), true);
    } else if (row.capability == "query-task") {
        EXPECT_EQ(document->at("status"), "completed");
        EXPECT_EQ(document->at("video_url"), "https://media.example/o.mp4");
    } else {
        EXPECT_EQ(document->at("status"), "completed");
        EXPECT_FALSE(document->contains("task_id"));
    }
    EXPECT_EQ(cloud.requestsTo("/upload/").size(), 0u);  // addresses are passed as they are
}

INSTANTIATE_TEST_SUITE_P(SkillTable, CloudExample, ::testing::ValuesIn(rowsRunning(false)), rowName);

// ---- The error table

class ErrorExamples : public AgentShell {};

TEST_F(ErrorExamples, EachGivesItsTypeAndCode) {
    const auto rows = tableRows(skill(), "Branch on `error.type`");
    ASSERT_EQ(rows.size(), 11u);
    std::set<std::string> codes;
    for (const auto& cells : rows) {
        const std::string type = code(cells[0]), errorCode = code(cells[1]), example = code(cells[3]);
        SCOPED_TRACE(example);
        codes.insert(errorCode);
        std::map<std::string, std::string> env;
        // "without ffmpeg": a machine whose PATH holds the tool alone, probed by a user of its own.
        if (cells[3].ends_with("without ffmpeg")) {
            env["PATH"] = sandbox_.path("bin");
            env["HOME"] = sandbox_.path("bare-home");
        }
        const testkit::CliRun run = shell(example, env);
        EXPECT_EQ(run.result.status, 1);
        ASSERT_TRUE(run.document.contains("error")) << run.result.out << run.result.err;
        EXPECT_EQ(run.document["error"]["type"], type) << run.result.out;
        EXPECT_EQ(run.document["error"]["code"], errorCode) << run.result.out;
        // Standard error stays empty, but for the line after a refusal that a key would have avoided.
        const std::string message = run.document["error"]["message"];
        if (message.find("云端凭据未配置") != std::string::npos) {
            EXPECT_EQ(run.result.err,
                      "No cloud key: prefix one call with KESTROVA_API_KEY=<key>, or store the key with kestrova-cli "
                      "init\n");
        } else {
            EXPECT_EQ(run.result.err, "");
        }
        if (errorCode == "MissingRequiredParam") {
            expectQuoted(skill(), "is `InvalidParameter` although its message begins with `local 执行失败`");
            EXPECT_THAT(run.document["error"]["message"].get<std::string>(), StartsWith("local 执行失败"));
        }
    }
    EXPECT_EQ(codes.size(), rows.size());
}

// ---- The contract and the workflow

class SkillClaims : public AgentShell {};

TEST_F(SkillClaims, FlagMistakesPrintOneLineOnStandardErrorAndNoDocument) {
    expectQuoted(skill(),
                 "print nothing on standard output and one line on standard error, such as "
                 "`required flag(s) --video-url not set`, which lines suggesting the fix may follow.");
    const testkit::CliRun missing = shell("kestrova-cli editing trim-video");
    EXPECT_EQ(missing.result.status, 1);
    EXPECT_EQ(missing.result.out, "");
    EXPECT_THAT(missing.result.err, StartsWith("required flag(s) --video-url not set\n"));
    const testkit::CliRun unknown = shell("kestrova-cli editing trim-video --video-urll clip.mp4");
    EXPECT_EQ(unknown.result.out, "");
    EXPECT_THAT(unknown.result.err, StartsWith("unknown flag: --video-urll\n"));
    EXPECT_THAT(unknown.result.err, HasSubstr("--video-url\n"));
}

TEST_F(SkillClaims, TheDefaultModeRunsLocallyWithoutAKeyAndInTheCloudWithOne) {
    expectQuoted(skill(),
                 "the default mode `cloud-first` runs in the cloud when an API key is set, else locally "
                 "with the warning above.");
    expectQuoted(skill(), "`Warning: 云端凭据未配置，降级到本地执行` (no cloud key, running locally)");
    EXPECT_THAT(shell("kestrova-cli config show").result.out, HasSubstr("- mode: cloud-first\n"));
    const testkit::CliRun local = shell("kestrova-cli editing trim-video --video-url clip.mp4 --end-time 1");
    EXPECT_EQ(local.result.status, 0) << local.result.out;
    EXPECT_EQ(local.result.err, "Warning: 云端凭据未配置，降级到本地执行\n");

    testkit::FakeCloud cloud;
    const auto key = withKey(cloud);
    const testkit::CliRun remote = shell("kestrova-cli editing trim-video --video-url clip.mp4 --end-time 1", key);
    EXPECT_EQ(remote.result.status, 0) << remote.result.out;
    EXPECT_TRUE(remote.document.contains("task_id"));
    // "A cloud call uploads the local files it is given first; URLs are passed as they are."
    expectQuoted(sharedReference(),
                 "A cloud call uploads the local files it is given first; URLs are passed as they are.");
    EXPECT_EQ(cloud.requestsTo("/upload/").size(), 1u);

    expectQuoted(skill(), "`kestrova-cli config set mode local-first` makes local the default.");
    EXPECT_EQ(shell("kestrova-cli config set mode local-first").result.status, 0);
    const testkit::CliRun preferred = shell("kestrova-cli editing trim-video --video-url clip.mp4 --end-time 1", key);
    EXPECT_EQ(preferred.result.status, 0);
    EXPECT_TRUE(preferred.document.contains("video_url"));
    EXPECT_EQ(preferred.result.err, "");
}

TEST_F(SkillClaims, LocalFirstFallsBackToTheCloudWithTheReason) {
    expectQuoted(sharedReference(),
                 "Under `local-first` it runs locally when it can, else in the cloud when a key is "
                 "set (the warning gives the reason).");
    testkit::FakeCloud cloud;
    cachedTools({"ffmpeg"});  // no H.264 encoder for flip-video
    const testkit::CliRun run = shell("kestrova-cli --local editing flip-video --video-url clip.mp4", withKey(cloud));
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_TRUE(run.document.contains("task_id"));
    EXPECT_THAT(run.result.err, StartsWith("Warning: 本地依赖缺失: openh264"));
    EXPECT_THAT(run.result.err, HasSubstr("，降级到云端执行\n"));
}

TEST_F(SkillClaims, ModeFlagsAndOneSidedCapabilities) {
    expectQuoted(sharedReference(),
                 "`--local` and `--cloud` choose for one call only; together they are refused. "
                 "`fetch-file` runs only locally, `query-task` only in the cloud.");
    EXPECT_EQ(
        shell("kestrova-cli --local --cloud editing trim-video --video-url clip.mp4").document["error"]["message"],
        "`--local` 与 `--cloud` 不能同时使用");
    EXPECT_EQ(shell("kestrova-cli --cloud shared fetch-file --url clip.mp4").document["error"]["message"],
              "fetch-file 是本地文件拉取工具，不支持 --cloud");
    testkit::FakeCloud cloud;
    cloud.scriptTask("t-1", {testkit::jsonReply(200, {{"task_id", "t-1"}, {"status", "processing"}})});
    const testkit::CliRun query = shell("kestrova-cli --local shared query-task --task-id t-1", withKey(cloud));
    EXPECT_EQ(query.document["status"], "processing");
    EXPECT_EQ(cloud.requestsTo("/api/v1/tasks/").size(), 1u);
    // The flags change nothing stored.
    EXPECT_THAT(shell("kestrova-cli config show").result.out, HasSubstr("- mode: cloud-first\n"));
}

TEST_F(SkillClaims, FlagsOfListsBooleansAndJson) {
    expectQuoted(skill(), "Lists take commas or a repeated flag (`--video-urls a.mp4,b.mp4`).");
    const testkit::CliRun commas = shell("kestrova-cli --local editing concat-video --video-urls part1.mp4,part1.mp4");
    const testkit::CliRun repeated =
        shell("kestrova-cli --local editing concat-video --video-urls part1.mp4 --video-urls part1.mp4");
    ASSERT_EQ(commas.result.status, 0) << commas.result.out;
    ASSERT_EQ(repeated.result.status, 0) << repeated.result.out;
    EXPECT_NEAR(commas.document["duration"].get<double>(), 4, 0.15);
    EXPECT_NEAR(repeated.document["duration"].get<double>(), 4, 0.15);

    expectQuoted(skill(),
                 "Booleans are bare (`--is-flip-horizontal`) or take `=` (`--is-flip-vertical=false`), never "
                 "a separate word.");
    EXPECT_EQ(shell("kestrova-cli --local editing flip-video --video-url part1.mp4 --is-flip-vertical=false "
                    "--is-flip-horizontal")
                  .result.status,
              0);
    const testkit::CliRun spaced =
        shell("kestrova-cli --local editing flip-video --video-url part1.mp4 --is-flip-vertical false");
    EXPECT_EQ(spaced.result.status, 1);
    EXPECT_EQ(spaced.result.out, "");
    EXPECT_THAT(spaced.result.err, StartsWith("boolean flag 必须写成 --flag=true / --flag=false 或裸 --flag"));
}

TEST_F(SkillClaims, AnyFileNameWorksAndControlCharactersAreRefused) {
    expectQuoted(skill(),
                 "Any file name works, spaces, `;`, `$`, `&` and quotes included: nothing passes through a shell.");
    makeNamedMedia(sandbox_, "media", "part1.mp4");
    const std::string odd = "a b;$(x)&'\"q.mp4";
    fs::copy_file(sandbox_.path("media/part1.mp4"), sandbox_.path("media/" + odd));
    const testkit::CliRun run = testkit::kestrova(sandbox_, {"--local", "editing", "trim-video", "--video-url",
                                                             sandbox_.path("media/" + odd), "--end-time", "1"});
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_EQ(fs::path(run.document["video_url"].get<std::string>()).filename(), "a b;$(x)&'\"q_trim-video.mp4");
    // The same in a subtitle cue.
    const testkit::CliRun cue =
        testkit::kestrova(sandbox_, {"--local", "editing", "add-subtitle-to-video", "--video-url",
                                     sandbox_.path("media/part1.mp4"), "--subtitles",
                                     R"([{"subtitle_text":"a;b $(x) & 'q'","start_time":0,"end_time":1}])"});
    EXPECT_EQ(cue.result.status, 0) << cue.result.out;

    // A line break in a cue is a control character.
    const testkit::CliRun broken =
        testkit::kestrova(sandbox_, {"--local", "editing", "add-subtitle-to-video", "--video-url",
                                     sandbox_.path("media/part1.mp4"), "--subtitles",
                                     R"([{"subtitle_text":"a\nb","start_time":0,"end_time":1}])"});
    EXPECT_EQ(broken.document["error"]["code"], "UnsafeCharacters");
}

TEST_F(SkillClaims, OutputsGoWhereTheSkillSays) {
    expectQuoted(skill(),
                 "`--output-path out/final.mp4` names the file (replacing one there), `--output-path out` a "
                 "folder.");
    sandbox_.writeFile("media/out/final.mp4", "old");
    const testkit::CliRun named =
        shell("kestrova-cli --local editing trim-video --video-url clip.mp4 --end-time 1 --output-path out/final.mp4");
    EXPECT_EQ(named.document["video_url"], sandbox_.path("media/out/final.mp4"));
    EXPECT_NEAR(testkit::probe(sandbox_, sandbox_.path("media/out/final.mp4")).duration, 1, 0.1);
    const testkit::CliRun folder =
        shell("kestrova-cli --local editing trim-video --video-url clip.mp4 --end-time 1 --output-path out");
    EXPECT_EQ(folder.document["video_url"], sandbox_.path("media/out/clip_trim-video.mp4"));
    // "--output-path movie.webm too"
    const testkit::CliRun webm =
        shell("kestrova-cli --local editing trim-video --video-url clip.mp4 --end-time 1 --output-path movie.webm");
    EXPECT_EQ(webm.document["video_url"], sandbox_.path("media/movie.webm/clip_trim-video.mp4"));
    // "When that name is taken, six digits are added"
    expectQuoted(sharedReference(),
                 "When that name is taken, six digits are added (`clip_trim-video_042917.mp4`); "
                 "nothing is overwritten.");
    const testkit::CliRun again =
        shell("kestrova-cli --local editing trim-video --video-url clip.mp4 --end-time 1 --output-path out");
    EXPECT_THAT(fs::path(again.document["video_url"].get<std::string>()).filename().string(),
                ::testing::MatchesRegex("clip_trim-video_[0-9]{6}\\.mp4"));
}

TEST_F(SkillClaims, TheOutputFolderComesFromTheCallTheEnvironmentTheSettingOrTheDefault) {
    expectQuoted(sharedReference(),
                 "The folder: `--output-path` of the call, else `KESTROVA_OUTPUT_PATH`, else the "
                 "folder set with `kestrova-cli config set output-path DIR`, else `~/.kestrova/temp`.");
    const std::string trim = "kestrova-cli --local editing trim-video --video-url clip.mp4 --end-time 1";
    EXPECT_EQ(shell(trim).document["video_url"], defaultOutput("clip_trim-video.mp4"));
    ASSERT_EQ(shell("kestrova-cli config set output-path " + sandbox_.path("set")).result.status, 0);
    EXPECT_EQ(shell(trim).document["video_url"], sandbox_.path("set/clip_trim-video.mp4"));
    const std::map<std::string, std::string> env{{"KESTROVA_OUTPUT_PATH", sandbox_.path("env")}};
    EXPECT_EQ(shell(trim, env).document["video_url"], sandbox_.path("env/clip_trim-video.mp4"));
    EXPECT_EQ(shell(trim + " --output-path " + sandbox_.path("flag"), env).document["video_url"],
              sandbox_.path("flag/clip_trim-video.mp4"));
}

// What the references say of the local outputs comes from the catalog and the result tables of
// the binary; these are the claims there that the examples above do not show.
TEST_F(SkillClaims, ATrimIsAStreamCopyThatBeginsAtTheKeyFrameBefore) {
    EXPECT_THAT(catalog::findCapability("trim-video")->LocalLimitations.front(),
                HasSubstr("流拷贝、不重新编码，切点对齐关键帧（起点之前最近的关键帧起的画面都会保留；MP4 "
                          "输出靠编辑列表从起点开始播放，其他容器从该关键帧开始）"));
    // H.264 with its only key frame at the start.
    const std::string clip =
        testkit::makeClip(sandbox_, "media/gop.mp4", {.seconds = 6, .videoCodec = "libx264", .pixelFormat = "yuv420p"});
    const std::string cut = "kestrova-cli --local editing trim-video --video-url gop.mp4 --start-time 3 --end-time 5";
    ASSERT_EQ(shell(cut + " --output-path out/cut.mkv").result.status, 0);
    ASSERT_EQ(shell(cut + " --output-path out/cut.mp4").result.status, 0);
    EXPECT_EQ(testkit::probe(sandbox_, sandbox_.path("media/out/cut.mp4")).first("video")->codec, "h264");
    const testkit::Region all{0, 0, testkit::kClipWidth, testkit::kClipHeight};
    const testkit::Frame first = testkit::frameAt(sandbox_, clip, "0");
    const testkit::Frame third = testkit::frameAt(sandbox_, clip, "3");
    const testkit::Frame mkv = testkit::frameAt(sandbox_, sandbox_.path("media/out/cut.mkv"), "0");
    const testkit::Frame mp4 = testkit::frameAt(sandbox_, sandbox_.path("media/out/cut.mp4"), "0");
    EXPECT_LT(testkit::changedPixels(first, mkv, all), 100);
    EXPECT_GT(testkit::changedPixels(third, mkv, all), 1000);
    EXPECT_LT(testkit::changedPixels(third, mp4, all), 100);
    EXPECT_GT(testkit::changedPixels(first, mp4, all), 1000);
}

TEST_F(SkillClaims, OutputFormatsTheResultMembersName) {
    const auto streams = [&](const std::string& line) {
        const testkit::CliRun run = shell(line);
        EXPECT_EQ(run.result.status, 0) << line << "\n" << run.result.out;
        std::string output = std::string(stringMember(run.document, "video_url").value_or(""));
        if (output.empty()) output = std::string(stringMember(run.document, "audio_url").value_or(""));
        return output.empty() ? std::vector<std::string>{} : testkit::probe(sandbox_, output).summaries();
    };
    // "奇数宽高补一列或一行成偶数"
    testkit::makeClip(sandbox_, "media/odd.mp4", {.width = 321, .height = 241});
    EXPECT_EQ(streams("kestrova-cli --local editing flip-video --video-url odd.mp4 --is-flip-vertical"),
              (std::vector<std::string>{"video h264 322x242", "audio aac"}));
    // "volume 为 1 时原样拷贝": an MP3 sound stays MP3 at volume 1 and becomes AAC otherwise.
    testkit::makeClip(sandbox_, "media/mp3sound.mp4", {.audioCodec = "libmp3lame"});
    EXPECT_EQ(streams("kestrova-cli --local editing adjust-video-volume --video-url mp3sound.mp4 --volume 1"),
              (std::vector<std::string>{"video mpeg4 320x240", "audio mp3"}));
    EXPECT_EQ(streams("kestrova-cli --local editing adjust-video-volume --video-url mp3sound.mp4 --volume 2"),
              (std::vector<std::string>{"video mpeg4 320x240", "audio aac"}));
    // "各片段的容器、流的种类与顺序、编码及其参数……都一致时流拷贝"
    EXPECT_EQ(streams("kestrova-cli --local editing concat-video --video-urls part1.mp4,part1.mp4"),
              (std::vector<std::string>{"video mpeg4 320x240", "audio aac"}));
    // "默认 M4A（AAC）"
    EXPECT_EQ(streams("kestrova-cli --local editing extract-audio --video-url part1.mp4"),
              std::vector<std::string>{"audio aac"});
    EXPECT_TRUE(fs::exists(defaultOutput("part1_extract-audio.m4a")));
}

// The extensions that make --output-path a file, as the shared reference lists them.
TEST(SharedReference, FileExtensionsAreTheOnesThatNameAFile) {
    const std::string& text = sharedReference();
    const std::size_t start = text.find("ends in one of `");
    ASSERT_NE(start, std::string::npos);
    const std::size_t open = text.find('`', start), close = text.find('`', open + 1);
    std::istringstream list(std::regex_replace(text.substr(open + 1, close - open - 1), std::regex("\n *"), " "));
    int count = 0;
    for (std::string extension; list >> extension; ++count) {
        EXPECT_TRUE(local::looksLikeFilePath("out/x" + extension)) << extension;
        std::string upper = extension;
        std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_TRUE(local::looksLikeFilePath("out/x" + upper)) << upper;
    }
    EXPECT_EQ(count, 20);
    EXPECT_FALSE(local::looksLikeFilePath("movie.webm"));
}

TEST_F(SkillClaims, AnOutputNamedWithAnotherExtensionIsWrittenSoOrRefused) {
    expectQuoted(sharedReference(),
                 "A file named with another extension it can write is written in that format: `.m4a .mp3 "
                 ".aac .wav .flac` for sound, `.mp4 .mov .mkv` for video. Any other extension is refused "
                 "before anything runs (`UnsupportedValue`).");
    const testkit::CliRun written =
        shell("kestrova-cli --local editing fade-audio --audio-url music.mp3 --output-path out/a.m4a");
    EXPECT_EQ(written.result.status, 0) << written.result.out;
    EXPECT_THAT(testkit::probe(sandbox_, sandbox_.path("media/out/a.m4a")).summaries(),
                ::testing::ElementsAre("audio aac"));
    const testkit::CliRun refused =
        shell("kestrova-cli --local editing fade-audio --audio-url music.mp3 --output-path out/a.ogg");
    EXPECT_EQ(refused.document["error"]["code"], "UnsupportedValue");
    EXPECT_FALSE(fs::exists(sandbox_.path("media/out/a.ogg")));
}

TEST_F(SkillClaims, RemoteInputsAreDownloadedIntoAFolderThatGoes) {
    expectQuoted(sharedReference(),
                 "a local run downloads URLs into a private temporary folder that goes when the "
                 "call ends.");
    const testkit::CliRun run =
        shell("kestrova-cli --local video probe-video-metadata --video-url https://example.com/clip.mp4");
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_GT(run.document["format_meta"]["size"].get<double>(), 0);
    EXPECT_TRUE(testkit::leftoverCallFolders(sandbox_).empty());
}

TEST_F(SkillClaims, ResolutionGoesByTheShortSide) {
    expectQuoted(skill(), "for video its `resolution` (`240p` ... `4k`, by the short side)");
    makeNamedMedia(sandbox_, "media", "part2.mp4");  // 240x320
    EXPECT_EQ(
        shell("kestrova-cli --local editing trim-video --video-url part2.mp4 --end-time 1").document["resolution"],
        "240p");
}

TEST_F(SkillClaims, SettingUp) {
    expectQuoted(skill(),
                 "`kestrova-cli init --yes` needs `--api-key <key>` (add `--mode local-first` for local "
                 "work); with no key at all, `kestrova-cli config set mode local-first` is all local work needs.");
    const testkit::CliRun bare = shell("kestrova-cli init --yes --mode local-first");
    EXPECT_EQ(bare.result.status, 1);
    EXPECT_THAT(bare.result.err, HasSubstr("--api-key 是必填参数（非交互模式下）"));
    expectQuoted(sharedReference(),
                 "The key: `KESTROVA_API_KEY`, or `kestrova-cli init --yes --api-key <key>`, which "
                 "stores it.");
    EXPECT_EQ(shell("kestrova-cli init --yes --api-key sk-x --mode local-first").result.status, 0);
    const std::string shown = shell("kestrova-cli config show").result.out;
    EXPECT_THAT(shown, HasSubstr("- mode: local-first\n"));
    EXPECT_THAT(shown, Not(HasSubstr("- api_key: <not configured>")));

    expectQuoted(sharedReference(),
                 "`kestrova-cli doctor` lists each local tool as `ok` or `missing` with how to "
                 "install it");
    EXPECT_THAT(shell("kestrova-cli doctor").result.out, HasSubstr("- ffmpeg: ok ("));
    const testkit::CliRun noTools = shell("kestrova-cli doctor", {{"PATH", sandbox_.path("bin")}});
    EXPECT_THAT(noTools.result.out, HasSubstr("- ffmpeg: missing"));
    EXPECT_THAT(noTools.result.out, HasSubstr("sudo apt-get install -y ffmpeg"));
}

TEST_F(SkillClaims, CallbackArgsAndClientTokenGoToTheCloudAndLocalRunsIgnoreThem) {
    expectQuoted(sharedReference(),
                 "Every cloud capability also takes `--client-token` and `--callback-args`; local "
                 "runs ignore both.");
    const std::string flags = " --client-token tok-1 --callback-args cb";
    EXPECT_EQ(shell("kestrova-cli --local editing trim-video --video-url clip.mp4 --end-time 1" + flags).result.status,
              0);
    testkit::FakeCloud cloud;
    shell("kestrova-cli --cloud editing trim-video --video-url https://media.example/a.mp4" + flags, withKey(cloud));
    const auto sent = cloud.requestsTo("/api/v1/tools/trim-video");
    ASSERT_EQ(sent.size(), 1u);
    const Value body = testkit::jsonOf(sent.front().body);
    EXPECT_EQ(body["client_token"], "tok-1");
    EXPECT_EQ(body["callback_args"], "cb");
}

// ---- Cloud tasks

class CloudTaskClaims : public ::testing::Test {
protected:
    testkit::RunResult cli(const std::vector<std::string>& args) { return user_.run(args); }
    testkit::FakeCloud cloud_;
    testkit::CloudUser user_{cloud_.endpoint()};
};

TEST_F(CloudTaskClaims, ATaskAnswersAtOnceAndQueryTaskWaitsForIt) {
    expectQuoted(sharedReference(),
                 "the call answers at once with `{\"request_id\": ..., \"success\": true, "
                 "\"task_id\": ...}`. The five `image` capabilities answer with their result instead.");
    auto submitted =
        parseJson(cli({"video", "erase-video-subtitle", "--video-url", "https://media.example/a.mp4"}).out);
    ASSERT_TRUE(submitted);
    EXPECT_EQ(keysOf(*submitted), (std::set<std::string>{"request_id", "success", "task_id"}));
    int sync = 0;
    for (const auto* meta : catalog::capabilitiesInDomain("image")) sync += meta->Async ? 0 : 1;
    EXPECT_EQ(sync, 5);

    expectQuoted(sharedReference(),
                 "`--poll-complete` waits until the task ends, asking every "
                 "`--poll-interval-seconds` (default 10); `--max-poll-attempts N` asks at most N "
                 "more times.");
    cloud_.scriptTask("t-2", {testkit::jsonReply(200, {{"task_id", "t-2"}, {"status", "processing"}})});
    const testkit::RunResult bounded = cli(
        {"shared", "query-task", "--task-id", "t-2", "--max-poll-attempts", "2", "--poll-interval-seconds", "0.01"});
    EXPECT_EQ(bounded.status, 0);
    EXPECT_EQ(cloud_.requestsTo("/api/v1/tasks/t-2").size(), 3u);
    cloud_.scriptTask("t-3", {testkit::jsonReply(200, {{"task_id", "t-3"}, {"status", "processing"}}),
                              testkit::jsonReply(200, {{"task_id", "t-3"},
                                                       {"status", "completed"},
                                                       {"result", {{"video_url", "https://media.example/o.mp4"}}}})});
    auto done = parseJson(
        cli({"shared", "query-task", "--task-id", "t-3", "--poll-complete", "--poll-interval-seconds", "0.01"}).out);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("status"), "completed");
    EXPECT_EQ(done->at("video_url"), "https://media.example/o.mp4");
    auto schema = parseJson(cli({"shared", "query-task", "--schema"}).out);
    EXPECT_EQ(schema->at("input_schema").at("properties").at("poll_interval_seconds").at("default"), "10");

    expectQuoted(sharedReference(),
                 "A `failed`, `canceled` or `cancelled` task prints `\"success\": false` with the "
                 "task's `error`, and the call exits 1.");
    for (const std::string status : {"failed", "canceled", "cancelled"}) {
        cloud_.scriptTask(
            "t-" + status,
            {testkit::jsonReply(200, {{"task_id", "t-" + status}, {"status", status}, {"error", "bad input"}})});
        const testkit::RunResult failed = cli({"shared", "query-task", "--task-id", "t-" + status});
        EXPECT_EQ(failed.status, 1);
        auto document = parseJson(failed.out);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->at("success"), false);
        EXPECT_EQ(document->at("error"), "bad input");
    }
}

// ---- The files

// The figures an agent reads: SKILL.md, everything installed, and what the 15 everyday tasks of the
// issue that shaped these skills take (SKILL.md and one reference each).
TEST(SkillFiles, FrontMatterAndSizes) {
    const std::regex front("^---\nname: (.+)\ndescription: (.+)\n---\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(skill(), match, front));
    EXPECT_EQ(match[1], "kestrova-cli");
    EXPECT_LE(match[2].length(), 1024);
    EXPECT_THAT(match[2].str(), HasSubstr("Use it when"));

    testkit::Sandbox sandbox;
    const std::string references = sandbox.path("references");
    const testkit::RunResult generated = testkit::run(
        "bash", {std::string(KESTROVA_SOURCE_DIR) + "/scripts/package-references.sh", testkit::cliPath(), references},
        sandbox.env({{"PATH", "/usr/local/bin:/usr/bin:/bin"}}));
    ASSERT_EQ(generated.status, 0) << generated.err;
    std::uintmax_t total = skill().size();
    int files = 1;
    for (const auto& entry : fs::recursive_directory_iterator(references)) {
        if (!entry.is_regular_file()) continue;
        total += entry.file_size();
        ++files;
    }
    const std::vector<std::pair<std::string, std::string>> tasks{
        {"cut seconds 2 to 6 out of a clip", "editing/trim-video"},
        {"join a landscape and a portrait clip", "editing/concat-video"},
        {"burn Chinese subtitles into a video", "editing/add-subtitle-to-video"},
        {"put a logo in a corner, keeping its aspect", "editing/add-image-to-video"},
        {"play a clip at double speed", "editing/adjust-video-speed"},
        {"fade a video's sound in and out", "editing/fade-video-audio"},
        {"mix a voice over background music", "editing/mix-audio"},
        {"key out a green screen", "video/matte-greenscreen-video"},
        {"read a portrait phone clip's size and rotation", "video/probe-video-metadata"},
        {"take the 5.1 sound out of a film", "editing/extract-audio"},
        {"cut a variable-frame-rate screen recording", "editing/trim-video"},
        {"work on a clip given by URL", "shared/fetch-file"},
        {"replace a clip's soundtrack", "editing/mux-audio-video"},
        {"mute a clip", "editing/adjust-video-volume"},
        {"mirror a selfie clip", "editing/flip-video"},
    };
    std::set<std::string> read;
    for (const auto& [task, reference] : tasks) {
        ASSERT_TRUE(fs::exists(references + "/" + reference + ".md")) << task;
        read.insert(reference);
    }
    std::uintmax_t forTasks = skill().size();
    for (const std::string& reference : read) forTasks += fs::file_size(references + "/" + reference + ".md");
    const auto lines = std::ranges::count(skill(), '\n');
    std::cout << "skills: SKILL.md " << lines << " lines, " << skill().size() << " bytes; installed " << files
              << " files, " << total << " bytes; the 15 tasks read " << forTasks << " bytes (SKILL.md and "
              << read.size() << " references)\n";
    EXPECT_LE(forTasks, 40u * 1024);
}

}  // namespace
}  // namespace kestrova::contract
