#include "local/frame.hpp"

#include "local/media.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

// Whether the output of `plan`, as the enriched `result` describes it, has the length of a right
// result: the duration that the result probe read is measured against the plan's own check.
Status checkedLength(const FFmpegPlan& plan, const Value& result, CallSupport& call) {
    const auto seconds = numberMember(result, "duration");
    if (!plan.checkLength || !seconds) return {};
    return plan.checkLength(*seconds, call);
}

Result<Value> runPlan(BuildPlanFunc build, const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(plan, build(params, call));
    for (;;) {
        // The whitelist is checked where ffmpeg is started, before anything runs.
        KESTROVA_TRY_ASSIGN(output, call.runFFmpeg(withIndexFirst(plan.Args)));
        Value result = plan.Result.is_null() ? Value::object() : plan.Result;
        const std::string_view printed = trimSpace(output);
        if (!printed.empty() && result.is_object() && result.empty()) result["ffmpeg_output"] = std::string(printed);
        Status enriched = enrichMediaResult(result, call);
        if (!enriched) return fail(plan.whenEmpty ? plan.whenEmpty(call) : enriched.error());
        Status right = checkedLength(plan, result, call);
        if (right) return result;
        if (!plan.fallback) return fail(right.error());
        KESTROVA_TRY_ASSIGN(instead, plan.fallback(call));
        plan = std::move(instead);
    }
}

}  // namespace

Result<Value> runHandler(const Handler& handler, const Value& params, CallSupport& call) {
    if (const auto* build = std::get_if<BuildPlanFunc>(&handler)) return runPlan(*build, params, call);
    return std::get<HandlerFunc>(handler)(params, call);
}

}  // namespace kestrova::local
