// The edges of the protocol without a client: the built server fed lines on standard input, its
// standard output read back line by line once the input has ended.
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/loopback_server.hpp"
#include "support/testkit.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

class ProtocolTest : public ::testing::Test {
protected:
    // The server's output lines for `lines`, each checked to be one JSON-RPC message.
    std::vector<std::string> serve(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& args = {"mcp"}) {
        std::string input;
        for (const std::string& line : lines) input += line + "\n";
        const auto run = testkit::runCli(args, sandbox_.env({{"KESTROVA_OUTPUT_PATH", sandbox_.path("out")}}), input);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> output;
        for (std::size_t start = 0; start < run.out.size();) {
            const std::size_t end = run.out.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "a line without its line feed: " << run.out.substr(start);
            output.push_back(run.out.substr(start, end - start));
            start = end == std::string::npos ? run.out.size() : end + 1;
        }
        for (const std::string& line : output) {
            auto message = parseJson(line);
            EXPECT_TRUE(message && stringMember(*message, "jsonrpc") == "2.0") << line;
        }
        return output;
    }
    static Value parsed(const std::string& line) { return parseJson(line).value_or(Value()); }
    static Value errorOf(const std::string& line) { return parsed(line)["error"]; }

    testkit::Sandbox sandbox_;
};

TEST_F(ProtocolTest, EachLineGetsItsAnswerOrNoneForANotification) {
    struct Case {
        std::string line;
        std::string reply;  // the whole answer; "" for none
    };
    const Case cases[] = {
        {"not json",
         R"j({"error":{"code":-32700,"message":"Parse error: invalid character 'o' in literal null (expecting 'u')"},"id":null,"jsonrpc":"2.0"})j"},
        {R"j([{"jsonrpc":"2.0","id":1,"method":"ping"}])j",
         R"j({"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC object"},"id":null,"jsonrpc":"2.0"})j"},
        {R"j({"jsonrpc":"2.0","id":7,"method":"resources/list"})j",
         R"j({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":7,"jsonrpc":"2.0"})j"},
        {R"j({"jsonrpc":"2.0","id":"a-7","method":"ping"})j", R"j({"id":"a-7","jsonrpc":"2.0","result":{}})j"},
        {R"j({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})j",
         R"j({"id":9007199254740993,"jsonrpc":"2.0","result":{}})j"},
        {R"j({"jsonrpc":"2.0","id":null,"method":"ping"})j",
         R"j({"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"},"id":null,"jsonrpc":"2.0"})j"},
        {R"j({"jsonrpc":"2.0","id":1.5,"method":"ping"})j",
         R"j({"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"},"id":null,"jsonrpc":"2.0"})j"},
        {R"j({"jsonrpc":"1.0","id":3,"method":"ping"})j",
         R"j({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":3,"jsonrpc":"2.0"})j"},
        {R"j({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})j",
         R"j({"error":{"code":-32602,"message":"Invalid params: params must be an object"},"id":4,"jsonrpc":"2.0"})j"},
        {R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j", ""},
        {R"j({"jsonrpc":"2.0","method":"no/such/notification","params":[1]})j", ""},
        {R"j({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})j", ""},
        {R"j({"jsonrpc":"2.0","id":5,"result":{}})j", ""},  // a response: the server asked nothing
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto output = serve({c.line});
        if (c.reply.empty()) {
            EXPECT_THAT(output, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(output, ElementsAre(c.reply));
        }
    }
}

// Without the handshake every request names its version and capabilities in its _meta.
TEST_F(ProtocolTest, TheNewestEraCarriesItsVersionInEachRequest) {
    const auto output = serve({
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01"}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"server/discover","params":{)" + kModernMeta + "}}",
        R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{)" + kModernMeta + "}}",
    });
    ASSERT_EQ(output.size(), 5u);
    EXPECT_EQ(errorOf(output[0])["code"], -32602);
    EXPECT_THAT(errorOf(output[0])["message"].get<std::string>(), HasSubstr("io.modelcontextprotocol/protocolVersion"));
    EXPECT_EQ(errorOf(output[1]),
              parsed(R"({"code":-32022,"message":"Unsupported protocol version","data":{"requested":"1900-01-01",)"
                     R"("supported":["2026-07-28","2025-11-25","2025-06-18"]}})"));
    EXPECT_EQ(errorOf(output[2])["code"], -32602);
    EXPECT_THAT(errorOf(output[2])["message"].get<std::string>(),
                HasSubstr("io.modelcontextprotocol/clientCapabilities"));
    const Value discovered = parsed(output[3])["result"];
    EXPECT_EQ(discovered["resultType"], "complete");
    EXPECT_EQ(discovered["supportedVersions"], parsed(R"(["2026-07-28","2025-11-25","2025-06-18"])"));
    EXPECT_EQ(discovered["capabilities"], parsed(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(discovered["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "kestrova-cli");
    const Value listed = parsed(output[4])["result"];
    EXPECT_EQ(listed["resultType"], "complete");
    EXPECT_EQ(listed["cacheScope"], "public");
    EXPECT_GT(listed["ttlMs"].get<double>(), 0);
    EXPECT_EQ(listed["tools"].size(), 40u);
}

// initialize answers the client's version when the server speaks it, else its newest handshake
// version; the session then needs no _meta.
TEST_F(ProtocolTest, TheHandshakeNegotiatesAVersionForTheSession) {
    const std::string hello = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")";
    const std::string rest = R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    for (const auto& [asked, answered] :
         std::vector<std::pair<std::string, std::string>>{{"2025-06-18", "2025-06-18"},
                                                          {"2025-11-25", "2025-11-25"},
                                                          {"2024-11-05", "2025-11-25"},
                                                          {"2026-07-28", "2025-11-25"}}) {
        SCOPED_TRACE(asked);
        const auto output = serve({hello + asked + rest, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"},
                                  {"mcp", "--domains", "shared"});
        ASSERT_EQ(output.size(), 2u);
        const Value result = parsed(output[0])["result"];
        EXPECT_EQ(result["protocolVersion"], answered);
        EXPECT_EQ(result["serverInfo"]["name"], "kestrova-cli");
        const Value listed = parsed(output[1])["result"];
        EXPECT_FALSE(listed.contains("resultType"));
        EXPECT_EQ(listed["tools"].size(), 2u);
    }
    const auto output = serve({R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"});
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(errorOf(output[0])["code"], -32602);
}

TEST_F(ProtocolTest, ToolCallsThatAreMalformedAreProtocolErrors) {
    const auto output = serve(
        {
            kInitialize,
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"editing_no_such_tool"}})",
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})",
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"shared_fetch_file","arguments":[1]}})",
            R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"next"}})",
            // fetch-file is not listed with --domains video
            R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"shared_fetch_file","arguments":{}}})",
        },
        {"mcp", "--domains", "video"});
    ASSERT_EQ(output.size(), 6u);
    EXPECT_EQ(errorOf(output[1]), parsed(R"({"code":-32602,"message":"Unknown tool: editing_no_such_tool"})"));
    for (std::size_t i = 2; i < 6; ++i) {
        SCOPED_TRACE(output[i]);
        EXPECT_EQ(parsed(output[i])["id"], static_cast<double>(i));
        EXPECT_EQ(errorOf(output[i])["code"], -32602);
    }
}

TEST_F(ProtocolTest, AStartThatCannotServeFailsBeforeReading) {
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"mcp", "--domains", "video,films"}, "unknown domain \"films\" for --domains"},
             {{"mcp", "--local", "--cloud"}, "`--local` 与 `--cloud` 不能同时使用"}}) {
        const auto run = testkit::runCli(args, sandbox_.env(), kInitialize + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr(message));
    }
}

// A fixed mode is a preference that can fall back to the other side, so every tool declares the
// documents of both: a local-first trim without ffmpeg but with a key answers as the cloud does.
TEST_F(ProtocolTest, AFixedModeDeclaresTheDocumentsOfItsFallbackToo) {
    for (const char* mode : {"--local", "--cloud"}) {
        SCOPED_TRACE(mode);
        const auto output = serve({kInitialize, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}, {"mcp", mode});
        ASSERT_EQ(output.size(), 2u);
        const Value tools = parsed(output[1])["result"]["tools"];
        const auto trim =
            std::ranges::find_if(tools, [](const Value& tool) { return tool["name"] == "editing_trim_video"; });
        ASSERT_NE(trim, tools.end());
        const Value& schema = (*trim)["outputSchema"];
        for (const char* member : {"video_url", "duration", "task_id"}) {
            EXPECT_TRUE(schema["properties"].contains(member)) << member;
        }
        EXPECT_EQ(schema.value("required", Value::array()), Value::array());  // no member is in all of them
    }
}

// Replies are matched by id, not by order: a call that waits for a slow download is answered
// after one sent later that finishes at once, and a cancelled call is not answered at all.
class CallOrderTest : public ProtocolTest {
protected:
    CallOrderTest() {
        files_.on("GET", "/slow.txt", [](const testkit::RecordedRequest&) {
            auto reply = testkit::Reply::text(200, "slow");
            reply.delay = 400ms;
            return reply;
        });
        files_.on("GET", "/stalled.txt", [](const testkit::RecordedRequest&) {
            auto reply = testkit::Reply::text(200, "never");
            reply.delay = 30s;
            return reply;
        });
        sandbox_.writeFile("local.txt", "here");
        std::filesystem::last_write_time(sandbox_.path("local.txt"),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    std::string fetch(const std::string& id, const std::string& url) const {
        return R"({"jsonrpc":"2.0","id":)" + id +
               R"(,"method":"tools/call","params":{"name":"shared_fetch_file","arguments":{"url":")" + url + R"("}}})";
    }

    testkit::LoopbackServer files_;
};

TEST_F(CallOrderTest, RepliesFollowTheCallsNotTheirOrder) {
    const auto output =
        serve({kInitialize, fetch("\"slow\"", files_.url("/slow.txt")), fetch("2", sandbox_.path("local.txt"))});
    ASSERT_EQ(output.size(), 3u);
    const Value local = parsed(output[1]);
    EXPECT_EQ(local["id"], 2);
    EXPECT_EQ(local["result"]["structuredContent"]["localPath"], sandbox_.path("local.txt"));
    // A file the call only named is no output of it: no link.
    EXPECT_EQ(local["result"]["content"].size(), 1u);
    const Value slow = parsed(output[2]);
    EXPECT_EQ(slow["id"], "slow");
    const std::string saved = slow["result"]["structuredContent"]["localPath"];
    EXPECT_EQ(testkit::readFile(saved), "slow");
    EXPECT_EQ(slow["result"]["content"][1], Value({{"type", "resource_link"},
                                                   {"uri", "file://" + saved},
                                                   {"name", "slow.txt"},
                                                   {"description", "localPath"},
                                                   {"size", 4}}));
}

TEST_F(CallOrderTest, ACancelledCallIsNotAnsweredAndAnIdInUseIsRefused) {
    const auto started = std::chrono::steady_clock::now();
    const auto output =
        serve({kInitialize, fetch("1", files_.url("/stalled.txt")), fetch("1", sandbox_.path("local.txt")),
               R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
               R"({"jsonrpc":"2.0","id":2,"method":"ping"})"});
    ASSERT_EQ(output.size(), 3u);
    EXPECT_EQ(errorOf(output[1]), parsed(R"({"code":-32600,"message":"Invalid Request: id 1 is already in use"})"));
    EXPECT_EQ(output[2], R"({"id":2,"jsonrpc":"2.0","result":{}})");
    // The stalled download was stopped at once, not at the end of its 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace kestrova
