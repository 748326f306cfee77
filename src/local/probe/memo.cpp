#include "local/probe/memo.hpp"

#include <sys/stat.h>

#include "config/config.hpp"
#include "local/admission/policy.hpp"
#include "support/format.hpp"
#include "support/platform/platform.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kestrova::local::probe {

namespace {

constexpr const char* kIdentityVariables[] = {"PATH", "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR", "LD_LIBRARY_PATH"};
constexpr const char* kIdentityPrograms[] = {"ffmpeg", "ffprobe", "pkg-config"};

// `searchFolders` is kept so that a later check can look at the same folders without running
// pkg-config for its built-in path.
struct Memo {
    std::vector<std::string> searchFolders;
    std::vector<std::string> identity;
    ToolStatuses tools;
};

std::string timeText(std::int64_t nanos) { return textf("%d.%09d", nanos / 1'000'000'000, nanos % 1'000'000'000); }

std::string fileFacts(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return "unreadable";
    return textf("dev=%d ino=%d size=%d mtime=%s ctime=%s", status.st_dev, status.st_ino, status.st_size,
                 timeText(platform::modificationTimeNanos(status)), timeText(platform::changeTimeNanos(status)));
}

// Blank pieces are dropped and the order is kept: "/a: :/b" appends "/a" and "/b".
void appendFolders(std::vector<std::string>& folders, std::string_view list) {
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view folder = trimSpace(list.substr(0, colon));
        if (!folder.empty()) folders.emplace_back(folder);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
}

std::vector<std::string> stringList(const Value* list) {
    std::vector<std::string> items;
    if (list == nullptr) return items;
    // An item without a string value becomes "", which equals no fact of probeIdentity, so such an
    // identity cannot match.
    for (const Value& item : *list) items.emplace_back(asString(item).value_or(""));
    return items;
}

Value toolsToJson(const ToolStatuses& tools) {
    Value entries = Value::object();
    for (const auto& [name, status] : tools) {
        // Unavailable tools are stored with their reasons too, so a missing tool is not probed
        // again until a fact changes.
        entries[name] = {{"available", status.Available}, {"version", status.Version}, {"reason", status.Reason}};
    }
    return entries;
}

// A memo holds one well-formed entry for every allow-listed tool; anything else is ignored.
std::optional<ToolStatuses> toolsFromJson(const Value* entries) {
    if (entries == nullptr) return std::nullopt;
    ToolStatuses tools;
    for (const std::string& name : admission::AllowedDependencyNames()) {
        const Value* entry = objectMember(*entries, name);
        const auto available = entry ? boolMember(*entry, "available") : std::nullopt;
        const auto version = entry ? stringMember(*entry, "version") : std::nullopt;
        const auto reason = entry ? stringMember(*entry, "reason") : std::nullopt;
        // One incomplete entry rejects the whole memo, so a name newly added to the allow-list
        // brings a full probe.
        if (!available || !version || !reason) return std::nullopt;
        tools[name] = ToolStatus{*available, std::string(*version), std::string(*reason)};
    }
    return tools;
}

std::optional<Memo> loadMemo(const std::string& home) {
    auto document = config::readJsonFile(probeMemoFile(home));
    if (!document || !*document) return std::nullopt;
    const Value& memo = **document;
    auto tools = toolsFromJson(objectMember(memo, "tools"));
    if (!tools || !arrayMember(memo, "identity") || !arrayMember(memo, "search_folders")) return std::nullopt;
    return Memo{stringList(arrayMember(memo, "search_folders")), stringList(arrayMember(memo, "identity")),
                std::move(*tools)};
}

void saveMemo(const std::string& home, const Memo& memo) {
    const Value document = {{"search_folders", memo.searchFolders},
                            {"identity", memo.identity},
                            {"tools", toolsToJson(memo.tools)}};
    // Only the next call's speed depends on it: a memo that cannot be written is no error.
    (void)config::WriteJSONAtomic(probeMemoFile(home), document);
}

}  // namespace

std::string probeMemoFile(const std::string& home) { return config::ConfigDir(home) + "/probe_memo.json"; }

std::vector<std::string> pkgConfigSearchFolders(Context& ctx) {
    std::vector<std::string> folders;
    appendFolders(folders, ctx.env.get("PKG_CONFIG_PATH"));
    appendFolders(folders, ctx.env.get("PKG_CONFIG_LIBDIR"));
    const auto pkgConfig = ctx.runner.lookPath("pkg-config", ctx.env.get("PATH"));
    if (!pkgConfig) return folders;
    const ProcessOutcome builtIn =
        ctx.runner.run(ProcessSpec{*pkgConfig, {"--variable", "pc_path", "pkg-config"}, ctx.env.entries()});
    // When pkg-config fails to answer, the folders of the two variables still stand.
    if (builtIn.ok()) appendFolders(folders, trimSpace(builtIn.output));
    return folders;
}

std::vector<std::string> probeIdentity(Context& ctx, const std::vector<std::string>& searchFolders) {
    std::vector<std::string> facts;
    for (const char* program : kIdentityPrograms) {
        const auto path = ctx.runner.lookPath(program, ctx.env.get("PATH"));
        facts.push_back(path ? textf("%s %s %s", program, *path, fileFacts(*path)) : textf("%s not found", program));
    }
    for (const char* name : kIdentityVariables) {
        const auto value = ctx.env.lookup(name);
        // An unset variable and an empty one are different facts: "PATH unset" and "PATH=".
        facts.push_back(value ? textf("%s=%s", name, *value) : textf("%s unset", name));
    }
    for (const std::string& folder : searchFolders) facts.push_back(textf("folder %s %s", folder, fileFacts(folder)));
    return facts;
}

Result<EnvCache> refreshEnvCacheRenewingMemo(Context& ctx, const std::string& home, ToolProber& prober) {
    Memo memo{pkgConfigSearchFolders(ctx), {}, {}};
    memo.identity = probeIdentity(ctx, memo.searchFolders);
    auto cache = RefreshEnvCache(ctx, home, prober);
    KESTROVA_TRY(cache);
    memo.tools = cache->Tools;
    saveMemo(home, memo);
    return cache;
}

Result<EnvCache> refreshEnvCacheFromMemo(Context& ctx, const std::string& home) {
    if (auto memo = loadMemo(home); memo && memo->identity == probeIdentity(ctx, memo->searchFolders)) {
        return refreshEnvCacheWith(ctx, home, [&] { return memo->tools; });
    }
    ToolProber prober(ctx.runner, ctx.env);
    return refreshEnvCacheRenewingMemo(ctx, home, prober);
}

}  // namespace kestrova::local::probe
