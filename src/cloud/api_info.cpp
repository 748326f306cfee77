#include "cloud/api_info.hpp"

#include "catalog/catalog.hpp"

namespace kestrova::cloud {

namespace {

constexpr std::string_view kAsyncToolsPrefix = "/api/v1/tools/";

}  // namespace

const std::map<std::string, APIInfo, std::less<>>& apiInfoRegistry() {
    // The catalog says which capabilities the cloud serves and which of them answer with a task.
    static const auto registry = [] {
        std::map<std::string, APIInfo, std::less<>> entries;
        for (const catalog::CapabilityMeta& meta : catalog::capabilityList()) {
            if (meta.Name == kQueryTaskCommand) {
                entries.emplace(meta.Name, APIInfo{"GET", "/api/v1/tasks/{task_id}"});
            } else if (!catalog::isLocalOnly(meta)) {
                const std::string_view prefix = meta.Async ? kAsyncToolsPrefix : kSyncToolsPrefix;
                entries.emplace(meta.Name, APIInfo{"POST", std::string(prefix).append(meta.Name)});
            }
        }
        return entries;
    }();
    return registry;
}

const APIInfo* findAPIInfo(std::string_view command) {
    const auto& registry = apiInfoRegistry();
    const auto found = registry.find(command);
    // The pointer stays valid because the static map is not changed after it is built.
    return found == registry.end() ? nullptr : &found->second;
}

// False for an unknown command and for the task query, whose path starts with /api/v1/tasks/.
bool isSyncCommand(std::string_view command) {
    const APIInfo* info = findAPIInfo(command);
    return info != nullptr && info->Path.starts_with(kSyncToolsPrefix);
}

}  // namespace kestrova::cloud
