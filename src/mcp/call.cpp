#include "mcp/call.hpp"

#include <set>
#include <sstream>
#include <sys/stat.h>

#include "contract/binding.hpp"
#include "modes/dispatch.hpp"
#include "output/document.hpp"
#include "support/format.hpp"
#include "support/platform/platform.hpp"
#include "support/stoppable_call.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace kestrova::mcp {

namespace {

constexpr JsonOptions kCompact{false, false, false};

Value textBlock(std::string_view text) { return Value{{"type", "text"}, {"text", text}}; }

// The result of a call that failed before or while it ran.
Value failedResult(std::string_view message, std::string_view document = {}) {
    Value content = Value::array({textBlock(message)});
    if (!document.empty()) content.push_back(textBlock(document));
    return Value{{"content", std::move(content)}, {"isError", true}};
}

// The output files a document names: its top-level texts that are absolute paths of regular files
// written since `since`. A path that a cloud answer names, or an input a call only looked at, is
// not linked: a host may read what a link points to.
void appendResourceLinks(const Value& document, std::int64_t since, Value& content) {
    std::set<std::string_view> linked;
    for (const auto& [key, value] : document.items()) {
        const auto path = asString(value);
        if (!path || !path->starts_with('/') || !linked.insert(*path).second) continue;
        struct stat status{};
        if (::stat(std::string(*path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (platform::modificationTimeNanos(status) < since) continue;
        content.push_back(Value{{"type", "resource_link"},
                                {"uri", fileURI(*path)},
                                {"name", path->substr(path->rfind('/') + 1)},
                                {"description", key},
                                {"size", static_cast<std::int64_t>(status.st_size)}});
    }
}

struct Bound {
    Value params;
    std::string outputPath;
};

// The parameters as the flags would give them, with the output path taken out.
Result<Bound> bindToolArguments(const Tool& tool, const Value& arguments) {
    Value rest = arguments.is_object() ? arguments : Value::object();
    std::string outputPath;
    for (const std::string_view key : {kOutputPathArgument, std::string_view("output-path")}) {
        const auto found = rest.find(key);
        if (found == rest.end()) continue;
        if (!found->is_null()) {
            const auto text = asString(*found);
            if (!text) return fail(textf("%s 参数无效: 需要字符串", kOutputPathArgument));
            outputPath = std::string(*text);
        }
        rest.erase(found);
    }
    KESTROVA_TRY_ASSIGN(params, contract::bindArguments(*tool.meta, rest));
    return Bound{std::move(params), std::move(outputPath)};
}

}  // namespace

CallOutcome runToolCall(const Context& base, const Tool& tool, const Value& arguments, const modes::ModeOverride& mode,
                        const StopToken& stop, ProgressHook progress) {
    auto bound = bindToolArguments(tool, arguments);
    if (!bound) return {failedResult(bound.error().message()), ""};

    // The call's own streams: the document is read back from `out`; nothing reads a terminal.
    std::istringstream in;
    std::ostringstream out, err;
    // File times are a little coarser than the clock: a file the call wrote is never older than this.
    const std::int64_t started = (base.clock.now() - std::chrono::seconds(1)).time_since_epoch().count();
    StoppableCall call(base, stop);
    Context& ctx = call.context();
    ctx.streams = IOStreams{&in, &out, &err};
    ctx.progress = std::move(progress);
    Status dispatched = modes::Dispatch(ctx, *tool.meta, bound->params, {mode, bound->outputPath});
    if (!dispatched && !output::isBusinessFailure(dispatched.error())) {
        dispatched = output::DocumentWriter(ctx).writeError(dispatched.error());
    }
    CallOutcome outcome{std::nullopt, err.str()};
    if (stop.stopRequested()) return outcome;

    const std::string text(trimTrailingLineBreaks(out.str()));
    auto document = parseJson(text);
    if (!document || !document->is_object()) {
        // Only a failed write leaves no document: its error is what the caller can be told.
        outcome.result = failedResult(dispatched ? "the call wrote no result document" : dispatched.error().message());
    } else if (!dispatched) {
        outcome.result = failedResult(failureMessage(*document), text);
    } else {
        Value content = Value::array({textBlock(text)});
        appendResourceLinks(*document, started, content);
        outcome.result = Value{{"content", std::move(content)}, {"structuredContent", *document}, {"isError", false}};
    }
    if (!outcome.warnings.empty()) (*outcome.result)["content"].push_back(textBlock(trimSpace(outcome.warnings)));
    return outcome;
}

std::string failureMessage(const Value& document) {
    const Value* error = memberOf(document, "error");
    if (error == nullptr) return writeJson(document, kCompact).value_or("");
    if (auto text = asString(*error)) return std::string(*text);
    if (auto message = stringMember(*error, "message")) return std::string(*message);
    return writeJson(*error, kCompact).value_or("");
}

}  // namespace kestrova::mcp
