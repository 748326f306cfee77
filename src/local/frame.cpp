/*
 * Picks the way to run a call from the kind of handler held in the variant. For a plan, control
 * goes from the builder to ffmpeg and then to the ffprobe check of the output, and the first
 * failure ends the call.
 */
#include "local/frame.hpp"

#include "local/media.hpp"
#include "support/text.hpp"

namespace kestrova::local {

namespace {

Result<Value> runPlan(BuildPlanFunc build, const Value& params, CallSupport& call) {
    KESTROVA_TRY_ASSIGN(plan, build(params, call));
    // The whitelist is checked where ffmpeg is started, before anything runs.
    KESTROVA_TRY_ASSIGN(output, call.runFFmpeg(withIndexFirst(std::move(plan.Args))));
    Value result = plan.Result.is_null() ? Value::object() : std::move(plan.Result);
    const std::string_view printed = trimSpace(output);
    if (!printed.empty() && result.is_object() && result.empty()) result["ffmpeg_output"] = std::string(printed);
    Status enriched = enrichMediaResult(result, call);
    // The plan's explanation replaces the probe's error and is asked for only after the run, so it
    // may probe the input itself.
    if (!enriched) return fail(plan.WhenEmpty ? plan.WhenEmpty(call) : enriched.error());
    return result;
}

}  // namespace

Result<Value> runHandler(const Handler& handler, const Value& params, CallSupport& call) {
    if (const auto* build = std::get_if<BuildPlanFunc>(&handler)) return runPlan(*build, params, call);
    return std::get<HandlerFunc>(handler)(params, call);
}

}  // namespace kestrova::local
