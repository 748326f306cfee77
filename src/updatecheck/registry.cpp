/*
 * Finds the registry address and asks it for the package's latest version. fetchLatestVersion gets
 * the address from npmRegistry, which starts npm only when both environment variables are blank,
 * then sends one HTTP request and hands the body to versionMember. Each step returns a Result, and
 * the first failure ends the chain.
 */
#include "updatecheck/registry.hpp"

#include <algorithm>

#include "support/format.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kestrova::updatecheck {

namespace {

bool isHTTPAddress(std::string_view text) {
    const std::string lower = asciiLower(text.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// npm may print warnings around the value (both streams arrive together): the value is the
// first line that is an http(s) address.
Result<std::string> registryFromOutput(std::string_view output) {
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = trimSpace(output.substr(0, end));
        if (isHTTPAddress(line)) return std::string(line);
        // A last line without a line break has end equal to the size, so end + 1 would go past the
        // view; the cap empties it and ends the loop.
        output.remove_prefix(std::min(end + 1, output.size()));
    }
    return fail("npm config get registry: no registry address in its output");
}

Result<std::string> askNpmForRegistry(Context& ctx, std::chrono::milliseconds limit) {
    const ProcessOutcome outcome = ctx.runner.run({"npm", {"config", "get", "registry"}, ctx.env.entries(), limit});
    if (!outcome.ok()) return fail(errorf("npm config get registry: %w", *outcome.failure));
    return registryFromOutput(outcome.output);
}

Result<std::string> versionMember(std::string_view body) {
    KESTROVA_TRY_ASSIGN(document, parseJson(body, JsonNumbers::Record));
    KESTROVA_TRY(checkRecordValue(document, "updatecheck.latestRelease"));
    std::string version;
    // Leaves `version` empty when the member is absent, which latestFrom later turns into "empty
    // latest version".
    KESTROVA_TRY(RecordDecoder(document, "latestRelease").read("version", version));
    return version;
}

}  // namespace

Result<std::string> npmRegistry(Context& ctx, std::chrono::milliseconds limit) {
    std::string_view registry = ctx.env.trimmed("npm_config_registry");
    if (registry.empty()) registry = ctx.env.trimmed("NPM_CONFIG_REGISTRY");
    std::string found;
    if (!registry.empty()) {
        found = registry;
    } else {
        KESTROVA_TRY_ASSIGN(asked, askNpmForRegistry(ctx, limit));
        found = std::move(asked);
    }
    while (found.ends_with('/')) found.pop_back();
    // Every trailing slash is gone here, because fetchLatestVersion puts its own "/" before the
    // package name.
    return found;
}

Result<std::string> fetchLatestVersion(Context& ctx, std::chrono::milliseconds limit) {
    const TimePoint start = ctx.clock.now();
    KESTROVA_TRY_ASSIGN(registry, npmRegistry(ctx, limit));
    // What asking npm took comes off the request's share; a request always gets a moment.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock.now() - start);
    http::Request request;
    request.url = registry + "/" + std::string(kPackageName) + "/latest";
    // With a limit of 5000 ms and 1200 ms spent on npm, the request gets 3800 ms; with all 5000 ms
    // spent it gets 1 ms, never zero or a negative value.
    request.timeout = std::max(limit - spent, std::chrono::milliseconds(1));
    KESTROVA_TRY_ASSIGN(response, ctx.http.send(request));
    if (response.status != 200) return fail(textf("registry status %d", response.status));
    return versionMember(response.body);
}

}  // namespace kestrova::updatecheck
