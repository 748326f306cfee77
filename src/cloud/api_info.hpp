#pragma once

#include <map>
#include <string>
#include <string_view>

#include "catalog/constraints.hpp"

namespace kestrova::cloud {

// One API of the cloud: its method and its path, which may hold placeholders such as {task_id}.
struct APIInfo {
    std::string Method;
    std::string Path;
};

using catalog::kQueryTaskCommand;
inline constexpr std::string_view kSyncToolsPrefix = "/api/v1/tools-sync/";

// Command name -> API, for every capability of the catalog but the local-only one: asynchronous
// tools under /api/v1/tools/, synchronous ones under /api/v1/tools-sync/, and the task query.
const std::map<std::string, APIInfo, std::less<>>& apiInfoRegistry();

// The registry's entry for `command`, nullptr when it has none.
const APIInfo* findAPIInfo(std::string_view command);

// The command answers at once (its path lies under /api/v1/tools-sync/).
bool isSyncCommand(std::string_view command);

}  // namespace kestrova::cloud
