#include "cloud/executor.hpp"

#include <ostream>

#include "catalog/constraints.hpp"
#include "cloud/api_info.hpp"
#include "cloud/client.hpp"
#include "cloud/media_inputs.hpp"
#include "cloud/polling.hpp"
#include "cloud/responses.hpp"
#include "output/document.hpp"
#include "support/text.hpp"

namespace kestrova::cloud {

namespace {

// Runs the call and gives the document to print; failures of the call itself become failure
// documents here.
Value runCloudCall(Context& ctx, const std::string& command, const Value& params, const CloudSettings& settings) {
    // Only split->request goes to the API; split->options stay here for the polling step.
    auto split = splitQueryTaskOptions(command, params);
    if (!split) return errorResponse(split.error(), "", "");
    const Client client = NewClient(ctx, settings);
    auto request = materializeCloudMediaInputs(ctx, client, command, split->request);
    if (!request) return errorResponse(request.error(), "", "");
    auto answer = client.Call(command, *request);
    // A failed call may not name the task, so the id is taken from the request; errorResponse
    // looks in the answer only when this one is empty.
    if (!answer) return errorResponse(answer.error(), extractTaskID(*request), "");
    if (command == kQueryTaskCommand) {
        answer = maybePollQueryTask(ctx, client, *request, std::move(*answer), split->options);
        if (!answer) return errorResponse(answer.error(), "", "");
    }
    return formatCommandResponse(command, *answer);
}

}  // namespace

std::string normalizeCommand(std::string_view name) { return catalog::normalizeCapabilityName(std::string(name)); }

Value normalizeParams(const Value& params) {
    Value normalized = Value::object();
    if (!params.is_object()) return normalized;
    for (const auto& [key, value] : params.items()) {
        // Keys that become equal overwrite each other: of "task-id" and "task_id", the one visited
        // later supplies the value.
        normalized[catalog::normalizeParamKey(key)] = value;
    }
    return normalized;
}

Status Execute(Context& ctx, const std::string& command, const Value& params, const CloudSettings& settings) {
    const output::DocumentWriter writer(ctx);
    if (trimSpace(settings.APIKey).empty()) {
        // Mode selection only asks whether a key is set, so a key of white space is refused here.
        Status written = writer.writeCloudResult(errorResponse(Error("cloud 执行需要配置 KESTROVA_API_KEY"), "", ""));
        if (!written && output::isBusinessFailure(written.error())) *ctx.streams.err << kCloudKeyHint << '\n';
        return written;
    }
    return writer.writeCloudResult(runCloudCall(ctx, normalizeCommand(command), normalizeParams(params), settings));
}

}  // namespace kestrova::cloud
