// Every result document a capability prints matches the output schema that `--schema` prints for
// that side, checked by a real JSON Schema validator (ajv, as the MCP SDK's client runs it): each
// local capability run through the binary on media made with ffmpeg, each cloud capability against
// the fake cloud service. A member a plan adds without declaring it, or a declared member that is
// missing or of another type, fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "contract/binding.hpp"
#include "contract/schema.hpp"
#include "media_recipes.hpp"
#include "support/fake_cloud.hpp"
#include "support/media.hpp"

namespace kestrova::contract {
namespace {

namespace fs = std::filesystem;
using testkit::CliRun;

// The validator that scripts/install-ajv.sh (the test group of scripts/install-deps.sh) installs.
const std::string kAjvFolder = std::string(KESTROVA_SOURCE_DIR) + "/.tools/ajv-8.17.1";

// The errors of each document against `schema`, one text per document ("" when it is valid).
std::vector<std::string> validationErrors(const Value& schema, const std::vector<Value>& documents) {
    if (!fs::exists(kAjvFolder + "/node_modules/ajv/package.json")) {
        ADD_FAILURE() << "ajv is missing from " << kAjvFolder << ": run bash scripts/install-deps.sh --test";
        return std::vector<std::string>(documents.size(), "not validated");
    }
    const testkit::RunResult run =
        testkit::run("node", {std::string(KESTROVA_SOURCE_DIR) + "/tests/contract/validate_documents.js", kAjvFolder},
                     {{"PATH", "/usr/local/bin:/usr/bin:/bin"}},
                     Value{{"schema", schema}, {"documents", documents}}.dump());
    auto answer = parseJson(run.out);
    if (run.status != 0 || !answer) {
        ADD_FAILURE() << "the validator failed: " << run.out << run.err;
        return std::vector<std::string>(documents.size(), "not validated");
    }
    EXPECT_EQ(answer->at("schema"), "") << "the schema does not compile: " << schema.dump(2);
    std::vector<std::string> errors;
    for (const Value& text : answer->at("documents")) errors.push_back(text.get<std::string>());
    errors.resize(documents.size(), "not validated");
    return errors;
}

void expectValid(const Value& schema, const Value& document, const std::string& what) {
    EXPECT_EQ(validationErrors(schema, {document}).front(), "")
        << what << "\ndocument: " << document.dump(2) << "\nschema: " << schema.dump(2);
}

const catalog::CapabilityMeta& entry(const std::string& name) { return *catalog::findCapability(name); }

// ---- Local capabilities

// One call: the arguments after the capability, where "@name" stands for media/<name> by path and
// "@@name" for it by address on the loopback file server.
struct LocalCall {
    std::string capability;
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& out, const LocalCall& call) { return out << call.capability; }

const std::vector<LocalCall>& localCalls() {
    static const std::vector<LocalCall> calls{
        {"add-image-to-video", {"--video-url", "@clip.mp4", "--sub-image-url", "@logo.png", "--sub-image-width", "-1"}},
        {"add-subtitle-to-video",
         {"--video-url", "@clip.mp4", "--subtitles", R"([{"subtitle_text":"你好","start_time":0,"end_time":1}])"}},
        {"adjust-audio-speed", {"--audio-url", "@tone.mp3", "--speed", "2"}},
        {"adjust-video-speed", {"--video-url", "@clip.mp4", "--speed", "2"}},
        {"adjust-video-volume", {"--video-url", "@clip.mp4", "--volume", "0.5"}},
        {"concat-audio", {"--audio-urls", "@tone.mp3,@tone.wav"}},
        {"concat-video", {"--video-urls", "@clip.mp4,@portrait.mp4"}},
        {"extract-audio", {"--video-url", "@clip.mp4", "--format", "mp3"}},
        {"fade-audio", {"--audio-url", "@tone.mp3", "--fade-in-duration", "0.2"}},
        {"fade-video-audio", {"--video-url", "@clip.mp4"}},
        {"fetch-file", {"--url", "@clip.mp4"}},
        {"fetch-file", {"--url", "@@clip.mp4"}},
        {"flip-video", {"--video-url", "@@portrait.mp4", "--is-flip-horizontal"}},
        {"matte-greenscreen-video", {"--video-url", "@green.mp4", "--format", "MOV"}},
        {"mix-audio", {"--audio-urls", "@tone.mp3,@tone.wav"}},
        {"mux-audio-video", {"--video-url", "@silent.mp4", "--audio-url", "@tone.mp3"}},
        {"probe-audio-metadata", {"--audio-url", "@tone.mp3"}},
        {"probe-audio-metadata", {"--audio-url", "@silent.mp4"}},
        {"probe-video-metadata", {"--video-url", "@clip.mp4"}},
        {"probe-video-metadata", {"--video-url", "@silent.mp4"}},
        {"probe-video-metadata", {"--video-url", "@tone.mp3"}},
        {"trim-audio", {"--audio-url", "@tone.wav", "--end-time", "0.5"}},
        {"trim-video", {"--video-url", "@clip.mp4", "--start-time", "0.5", "--end-time", "1.5"}},
    };
    return calls;
}

class LocalResultDocuments : public testkit::MediaCallTest, public ::testing::WithParamInterface<LocalCall> {
protected:
    // media/<name>, made on first use.
    std::string argument(const std::string& arg) {
        std::string out;
        for (std::string_view part : split(arg)) {
            if (!out.empty()) out += ",";
            if (!part.starts_with('@')) {
                out += part;
                continue;
            }
            const bool remote = part.starts_with("@@");
            const std::string name(part.substr(remote ? 2 : 1));
            make(name);
            out += input(name, remote ? testkit::Inputs::Remote : testkit::Inputs::Local);
        }
        return out;
    }

    // Lists of inputs are the only arguments with commas here.
    static std::vector<std::string_view> split(std::string_view arg) {
        if (!arg.starts_with('@')) return {arg};
        std::vector<std::string_view> parts;
        for (std::size_t start = 0; start <= arg.size();) {
            const std::size_t comma = std::min(arg.find(',', start), arg.size());
            parts.push_back(arg.substr(start, comma - start));
            start = comma + 1;
        }
        return parts;
    }

    void make(const std::string& name) { makeNamedMedia(sandbox_, "media", name); }

    // The output schema that --schema prints in this sandbox, with `flags` ("--local" or none).
    Value printedSchema(const catalog::CapabilityMeta& meta, const std::vector<std::string>& flags) {
        std::vector<std::string> args{std::string(meta.Domain), std::string(meta.Name), "--schema"};
        args.insert(args.end(), flags.begin(), flags.end());
        const CliRun run = testkit::kestrova(sandbox_, args);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        return run.document;
    }
};

TEST_P(LocalResultDocuments, MatchTheLocalSchema) {
    const LocalCall& call = GetParam();
    const catalog::CapabilityMeta& meta = entry(call.capability);
    std::vector<std::string> args{"--local", std::string(meta.Domain), std::string(meta.Name)};
    for (const std::string& arg : call.args) args.push_back(argument(arg));
    if (HasFatalFailure()) return;
    const CliRun run = testkit::kestrova(sandbox_, args);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    ASSERT_TRUE(run.document.is_object()) << run.result.out;

    expectValid(printedSchema(meta, {"--local"}).at("output_schema"), run.document, "--schema --local");
    // The call probed the tools; without a flag the schema now takes the same decision (cloud-first
    // without a key falls back to the local side).
    const Value decided = printedSchema(meta, {});
    EXPECT_THAT(decided.at("description").get<std::string>(), ::testing::HasSubstr("\n- 本次执行: local\n"));
    expectValid(decided.at("output_schema"), run.document, "--schema");
    expectValid(buildAnyModeOutputSchema(meta), run.document, "every shape");
}

INSTANTIATE_TEST_SUITE_P(EveryLocalCapability, LocalResultDocuments, ::testing::ValuesIn(localCalls()),
                         [](const auto& info) {
                             std::string name = info.param.capability + "_" + std::to_string(info.index);
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

// The table above runs every capability that has a local side.
TEST(LocalResultDocumentsTable, CoversEveryLocalCapability) {
    std::set<std::string> covered;
    for (const LocalCall& call : localCalls()) covered.insert(call.capability);
    std::set<std::string> local;
    for (const auto& meta : catalog::capabilityList()) {
        if (meta.LocalSupported) local.emplace(meta.Name);
    }
    EXPECT_EQ(covered, local);
}

// A document that lacks a required member, has one of another type or one not declared is refused:
// the validator is not lenient where the tests rely on it.
TEST(LocalResultDocumentsTable, TheValidatorRefusesWhatTheSchemaDoesNotAllow) {
    const Value schema = buildOutputSchema(SchemaSide::Local, entry("trim-video"));
    const Value good = {{"video_url", "/o/a.mp4"}, {"duration", 1.5}, {"resolution", "240p"}};
    Value missing = good;
    missing.erase("resolution");
    Value wrongType = good;
    wrongType["duration"] = "1.5";
    Value extra = good;
    extra["local_path"] = "/o/a.mp4";
    Value badLabel = good;
    badLabel["resolution"] = "320x240";
    Value withNotice = good;
    withNotice["_notice"] = {
        {"update",
         {{"current", "0.3.0"}, {"latest", "0.3.1"}, {"command", "kestrova-cli update"}, {"message", "New release"}}}};
    const std::vector<std::string> errors =
        validationErrors(schema, {good, missing, wrongType, extra, badLabel, withNotice});
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0], "");
    EXPECT_THAT(errors[1], ::testing::HasSubstr("required property 'resolution'"));
    EXPECT_THAT(errors[2], ::testing::HasSubstr("/duration must be number"));
    EXPECT_THAT(errors[3], ::testing::HasSubstr("must NOT have additional properties"));
    EXPECT_THAT(errors[4], ::testing::HasSubstr("/resolution must be equal to one of the allowed values"));
    EXPECT_EQ(errors[5], "");
}

// ---- Cloud capabilities

// Values for the required parameters of a capability, as an agent would give them: addresses for
// media (which go to the service as they are), the first allowed value of an enum.
std::vector<std::string> requiredFlags(const catalog::CapabilityMeta& meta) {
    std::vector<std::string> flags;
    for (const catalog::ParamMeta& param : meta.Params) {
        if (!param.Required) continue;
        flags.push_back("--" + std::string(param.FlagName));
        if (!param.Enum.empty()) {
            flags.emplace_back(param.Enum.front());
        } else if (takesJSON(param)) {
            flags.push_back(R"([{"image_url": "https://media.example/a.png"}])");
        } else if (param.Name.find("url") != std::string_view::npos) {
            flags.push_back("https://media.example/a.mp4");
        } else {
            flags.push_back("task-1");
        }
    }
    return flags;
}

std::vector<std::string> cloudCapabilities() {
    std::vector<std::string> names;
    for (const auto& meta : catalog::capabilityList()) {
        if (!catalog::isLocalOnly(meta)) names.emplace_back(meta.Name);
    }
    return names;
}

class CloudResultDocuments : public ::testing::TestWithParam<std::string> {
protected:
    CloudResultDocuments() {
        cloud_.scriptTask("task-1", {testkit::jsonReply(200, {{"task_id", "task-1"}, {"status", "processing"}})});
    }

    Value schema(const catalog::CapabilityMeta& meta) {
        const testkit::RunResult run =
            user_.run({"--cloud", std::string(meta.Domain), std::string(meta.Name), "--schema"});
        EXPECT_EQ(run.status, 0) << run.err;
        auto document = parseJson(run.out);
        EXPECT_TRUE(document) << run.out;
        return document ? *document : Value();
    }

    testkit::FakeCloud cloud_;
    testkit::CloudUser user_{cloud_.endpoint()};
};

TEST_P(CloudResultDocuments, MatchTheCloudSchema) {
    const catalog::CapabilityMeta& meta = entry(GetParam());
    std::vector<std::string> args{"--cloud", std::string(meta.Domain), std::string(meta.Name)};
    const std::vector<std::string> flags = requiredFlags(meta);
    args.insert(args.end(), flags.begin(), flags.end());
    const testkit::RunResult run = user_.run(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto document = parseJson(run.out);
    ASSERT_TRUE(document) << run.out;
    expectValid(schema(meta).at("output_schema"), *document, "--schema --cloud");
    expectValid(buildAnyModeOutputSchema(meta), *document, "every shape");
}

INSTANTIATE_TEST_SUITE_P(EveryCloudCapability, CloudResultDocuments, ::testing::ValuesIn(cloudCapabilities()),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

// What query-task prints for a task in each state, against its own schema and against the final
// result that an asynchronous capability's schema announces.
TEST(CloudTaskDocuments, EveryStateMatchesTheQueryTaskSchemaAndTheAnnouncedFinalResult) {
    testkit::FakeCloud cloud;
    const testkit::CloudUser user{cloud.endpoint()};
    cloud.scriptTask("running", {testkit::jsonReply(200, {{"task_id", "running"}, {"status", "processing"}})});
    cloud.scriptTask("done", {testkit::jsonReply(200, {{"task_id", "done"},
                                                       {"request_id", "req-9"},
                                                       {"status", "completed"},
                                                       {"result",
                                                        {{"video_url", "https://media.example/out.mp4"},
                                                         {"duration", 4.5},
                                                         {"resolution", "720p"},
                                                         {"cover", "https://media.example/cover.jpg"}}}})});
    cloud.scriptTask("broken", {testkit::jsonReply(200, {{"task_id", "broken"},
                                                         {"status", "failed"},
                                                         {"error", {{"code", "E1"}, {"message", "bad input"}}}})});
    std::vector<Value> documents;
    for (const std::string id : {"running", "done", "broken"}) {
        const testkit::RunResult run = user.run({"shared", "query-task", "--task-id", id});
        EXPECT_EQ(run.status, id == "broken" ? 1 : 0) << run.out << run.err;
        auto document = parseJson(run.out);
        ASSERT_TRUE(document) << run.out;
        documents.push_back(*document);
    }
    const auto schemaOf = [&](const std::vector<std::string>& args) {
        const testkit::RunResult run = user.run(args);
        auto document = parseJson(run.out);
        return document ? document->at("output_schema") : Value();
    };
    const Value query = schemaOf({"shared", "query-task", "--schema"});
    const Value final = schemaOf({"--cloud", "editing", "trim-video", "--schema"}).at("final_result");
    for (const Value& schema : {query, final}) {
        for (const std::string& errors : validationErrors(schema, documents)) EXPECT_EQ(errors, "") << schema.dump(2);
    }
}

}  // namespace
}  // namespace kestrova::contract
