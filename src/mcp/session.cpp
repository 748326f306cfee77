#include "mcp/session.hpp"

#include <algorithm>

#include "build/version.hpp"
#include "support/format.hpp"

namespace kestrova::mcp {

namespace {

constexpr std::string_view kModernVersion = "2026-07-28";
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// How long a client may keep what discovery tells: it changes only with the program.
constexpr int kDiscoveryTtlMs = 3'600'000;

const char* const kInstructions =
    "Media tools of kestrova-cli: video, audio, image and editing capabilities, each run on this machine "
    "with ffmpeg or in the Kestrova cloud (the tool description says where it can run). Inputs and outputs "
    "are file paths or URLs; a result names its output files by path (and as resource links) and never "
    "inlines them. A cloud call that runs as a task returns its task_id: call shared_query_task with it, "
    "and poll_complete true to wait for the end.";

bool isHandshakeVersion(std::string_view version) {
    const auto& versions = supportedVersions();
    return version != kModernVersion && std::ranges::find(versions, version) != versions.end();
}

Value capabilities() { return Value{{"tools", {{"listChanged", false}}}}; }

}  // namespace

const std::vector<std::string>& supportedVersions() {
    static const std::vector<std::string> versions{std::string(kModernVersion), "2025-11-25", "2025-06-18"};
    return versions;
}

Value serverInfo() { return Value{{"name", "kestrova-cli"}, {"title", "Kestrova CLI"}, {"version", build::Version}}; }

std::variant<Value, Refused> Session::initialize(const Request& request) {
    const auto requested = stringMember(request.params, "protocolVersion");
    if (!requested) return Refused{request.id, kInvalidParams, "Invalid params: protocolVersion is required"};
    const std::string version(isHandshakeVersion(*requested) ? *requested : supportedVersions()[1]);
    initialized_ = true;
    return Value{{"protocolVersion", version},
                 {"capabilities", capabilities()},
                 {"serverInfo", serverInfo()},
                 {"instructions", kInstructions}};
}

std::variant<Era, Refused> Session::eraOf(const Request& request) const {
    const Value* meta = objectMember(request.params, "_meta");
    const Value* version = meta != nullptr ? memberOf(*meta, kVersionKey) : nullptr;
    if (version == nullptr) {
        if (initialized_) return Era::Legacy;
        return Refused{request.id, kInvalidParams,
                       textf("Invalid params: _meta[%q] is required (or open the session with initialize)",
                             kVersionKey)};
    }
    const auto text = asString(*version);
    const auto& versions = supportedVersions();
    if (!text || std::ranges::find(versions, *text) == versions.end()) {
        Refused refused{request.id, kUnsupportedProtocolVersion, "Unsupported protocol version"};
        refused.data = Value{{"supported", versions}, {"requested", text ? Value(*text) : *version}};
        return refused;
    }
    // A handshake version named per request is served as its era is, without the handshake.
    if (isHandshakeVersion(*text)) return Era::Legacy;
    if (objectMember(*meta, kCapabilitiesKey) == nullptr) {
        return Refused{request.id, kInvalidParams, textf("Invalid params: _meta[%q] is required", kCapabilitiesKey)};
    }
    return Era::Modern;
}

Value Session::complete(Era era, Value result) {
    if (era == Era::Legacy) return result;
    result["resultType"] = "complete";
    result["_meta"][std::string(kServerInfoKey)] = serverInfo();
    return result;
}

Value Session::discovery() {
    return complete(Era::Modern, Value{{"supportedVersions", supportedVersions()},
                                       {"capabilities", capabilities()},
                                       {"instructions", kInstructions},
                                       {"ttlMs", kDiscoveryTtlMs},
                                       {"cacheScope", "public"}});
}

}  // namespace kestrova::mcp
