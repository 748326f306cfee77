#include "catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <type_traits>

namespace kestrova::catalog {
namespace {

// Finds an entry by exact name and returns a pointer into the list itself, not to a copy; the
// grouping test relies on that to compare addresses. An unknown name gives nullptr.
const CapabilityMeta* listed(std::string_view name) {
    const auto& all = capabilityList();
    const auto found = std::ranges::find(all, name, &CapabilityMeta::Name);
    return found == all.end() ? nullptr : &*found;
}

std::vector<std::string> namesOf(std::span<const CapabilityMeta> capabilities) {
    std::vector<std::string> names;
    for (const auto& meta : capabilities) names.emplace_back(meta.Name);
    return names;
}

std::vector<std::string> namesOf(const CapabilityGroup& capabilities) {
    std::vector<std::string> names;
    for (const CapabilityMeta* meta : capabilities) names.emplace_back(meta->Name);
    return names;
}

std::string shapeOf(const ParamMeta& param) {
    std::string shape(param.Type);
    if (param.Type == "array") shape += "<" + std::string(param.ItemType) + ">";
    return shape + (param.JSONEncoded ? " JSON" : "");
}

ParamMeta optionalString(std::string_view name, std::string_view flagName, std::string_view description) {
    ParamMeta param;
    param.Name = name;
    param.FlagName = flagName;
    param.Description = description;
    param.Type = "string";
    return param;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// A record's list views a static array; one made from a temporary array would dangle, so it does
// not compile.
static_assert(std::is_constructible_v<StaticList<std::string_view>, const std::string_view (&)[2]>);
static_assert(!std::is_constructible_v<StaticList<std::string_view>, std::string_view (&&)[2]>);
static_assert(!std::is_assignable_v<StaticList<ParamMeta>&, ParamMeta (&&)[1]>);

TEST(CatalogTable, StoredEntriesAreConsistent) {
    // The tool names that readiness admits; any other dependency would never be satisfied.
    const std::set<std::string, std::less<>> allowedDeps{
        "ffmpeg",    "ffprobe", "openh264",     "h264_videotoolbox", "demuxer",    "libmp3lame",
        "prores_ks", "libass",  "libfreetype",  "libfontconfig",     "libfribidi", "libharfbuzz",
        "zlib",      "libpng",  "libjpeg-turbo"};
    const std::set<std::string, std::less<>> outputTypes{"video", "audio", "file", "query-task"};
    std::set<std::string, std::less<>> domains;
    for (const auto& domain : generatedDomains()) domains.emplace(domain.Name);
    EXPECT_EQ(domains.size(), 5u);

    ASSERT_EQ(generatedCapabilities().size(), 40u);
    std::set<std::string_view> names;
    for (const CapabilityMeta& meta : generatedCapabilities()) {
        SCOPED_TRACE(meta.Name);
        EXPECT_TRUE(names.insert(meta.Name).second) << "duplicate name";
        EXPECT_TRUE(domains.contains(meta.Domain));
        EXPECT_FALSE(meta.DisplayName.empty());
        EXPECT_FALSE(meta.Description.empty());
        EXPECT_NE(meta.Description.back(), '\n');
        EXPECT_TRUE(outputTypes.contains(meta.OutputType));
        EXPECT_FALSE(meta.CloudOnly);
        EXPECT_TRUE(meta.ModeLabel.empty());
        EXPECT_EQ(meta.LocalSource, meta.LocalSupported ? "generated" : "");
        EXPECT_EQ(meta.AsyncQueryCommand, meta.Async ? "query-task" : "");
        const bool ffmpegCapability = meta.LocalSupported && meta.Name != "fetch-file";
        EXPECT_EQ(meta.LocalLimitations.size(), ffmpegCapability ? 1u : 0u);
        EXPECT_EQ(meta.LocalDeps.empty(), !ffmpegCapability);
        for (const auto& dep : meta.LocalDeps) EXPECT_TRUE(allowedDeps.contains(dep)) << dep;
    }
}

TEST(CatalogTable, ParametersAreWellFormed) {
    // Parameters the cloud side uploads when they name a local file (plus the overlay image).
    const std::set<std::string_view> mediaInputs{"video_url", "video_urls",   "audio_url",    "audio_urls",
                                                 "image_url", "subtitle_url", "sub_image_url"};
    for (const CapabilityMeta& meta : generatedCapabilities()) {
        std::set<std::string_view> names;
        for (const ParamMeta& param : meta.Params) {
            SCOPED_TRACE(std::string(meta.Name) + " " + std::string(param.Name));
            EXPECT_TRUE(names.insert(param.Name).second) << "duplicate parameter";
            EXPECT_TRUE(std::ranges::all_of(param.Name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
            std::string flag(param.Name);
            std::ranges::replace(flag, '_', '-');
            EXPECT_EQ(param.FlagName, flag);

            const std::string shape = shapeOf(param);
            EXPECT_TRUE((std::set<std::string>{"string", "number", "integer", "boolean", "array<string>", "object JSON",
                                               "array<object> JSON"}
                             .contains(shape)))
                << shape;
            if (param.HasDefault && !param.Enum.empty()) {
                EXPECT_NE(std::ranges::find(param.Enum, param.DefaultValue), param.Enum.end()) << param.DefaultValue;
            }
            if (!param.HasDefault) {
                EXPECT_TRUE(param.DefaultValue.empty());
            }

            ASSERT_FALSE(param.Description.empty());
            EXPECT_NE(param.Description.back(), '\n');
            EXPECT_LE(occurrences(param.Description, "\n"), 3u) << "at most four lines";
            if (mediaInputs.contains(param.Name)) {
                EXPECT_NE(param.Description.find("公网 HTTP/HTTPS URL 或本地文件路径"), std::string_view::npos);
            }
            if (shape == "array<string>") {
                EXPECT_NE(param.Description.find("逗号"), std::string_view::npos) << "say how to pass a list";
            }
        }
    }
    const auto& overlayParams = listed("add-image-to-video")->Params;
    ASSERT_GT(overlayParams.size(), 4u);
    const ParamMeta& posX = overlayParams[4];
    EXPECT_EQ(posX.Name, "sub_image_pos_x");
    EXPECT_EQ(posX.FlagName, "sub-image-pos-x");
}

TEST(CatalogTable, ParameterShapeCounts) {
    std::map<std::string, int> counts;
    for (const CapabilityMeta& meta : generatedCapabilities()) {
        for (const ParamMeta& param : meta.Params) ++counts[shapeOf(param)];
    }
    // The whole map is compared, so an unforeseen shape fails as an extra key even if the listed
    // counts are right. The counts add up to 208 parameters.
    const std::map<std::string, int> want{{"string", 150},          {"number", 20}, {"boolean", 14},
                                          {"array<string>", 10},    {"integer", 6}, {"object JSON", 5},
                                          {"array<object> JSON", 3}};
    EXPECT_EQ(counts, want);
}

TEST(CatalogTable, CommonPairEndsEveryCloudServedList) {
    const ParamMeta callbackArgs = optionalString("callback_args", "callback-args", "可选，回调参数");
    const ParamMeta clientToken =
        optionalString("client_token", "client-token", "可选，用于幂等，默认幂等，用户可根据需求进行调整");
    int withPair = 0;
    for (const CapabilityMeta& meta : generatedCapabilities()) {
        SCOPED_TRACE(meta.Name);
        const auto& params = meta.Params;
        const auto isCommon = [](const ParamMeta& p) { return p.Name == "callback_args" || p.Name == "client_token"; };
        if (meta.Name == "fetch-file" || meta.Name == "query-task") {
            EXPECT_TRUE(std::ranges::none_of(params, isCommon));
            continue;
        }
        ASSERT_GE(params.size(), 3u);
        EXPECT_EQ(params[params.size() - 2], callbackArgs);
        EXPECT_EQ(params[params.size() - 1], clientToken);
        EXPECT_EQ(std::ranges::count_if(params, isCommon), 2);
        ++withPair;
    }
    EXPECT_EQ(withPair, 38);
}

TEST(CatalogTable, TransitionsNameEveryIdExactlyOnce) {
    for (const char* name : {"concat-video", "image-to-video"}) {
        SCOPED_TRACE(name);
        const auto& params = listed(name)->Params;
        const auto transitions = std::ranges::find(params, "transitions", &ParamMeta::Name);
        ASSERT_NE(transitions, params.end());
        EXPECT_EQ(transitions->Enum.size(), 12u);
        EXPECT_EQ(std::set<std::string_view>(transitions->Enum.begin(), transitions->Enum.end()).size(), 12u);
        for (const auto& id : transitions->Enum) EXPECT_EQ(occurrences(transitions->Description, id), 1u) << id;
    }
}

TEST(CatalogTable, DescriptionLinesAreJoinedByLineBreaks) {
    EXPECT_EQ(listed("fade-video-audio")->Description,
              "对输入视频的声轨实现淡入淡出效果。\n输出 mp4，分辨率与原片一致。");
    // Three line breaks make four lines, the most that a parameter description may have as well.
    EXPECT_EQ(occurrences(listed("mix-audio")->Description, "\n"), 3u);
}

TEST(CatalogListing, DomainsAreSortedByName) {
    EXPECT_EQ(generatedDomains().front().Name, "video");
    std::vector<std::string_view> names;
    for (const auto& domain : domainList()) names.push_back(domain.Name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"audio", "editing", "image", "shared", "video"}));
}

TEST(CatalogListing, CapabilitiesAreSortedAndGroupedByDomain) {
    const auto names = namesOf(capabilityList());
    ASSERT_EQ(names.size(), 40u);
    EXPECT_TRUE(std::ranges::is_sorted(names));
    EXPECT_NE(names, namesOf(generatedCapabilities())) << "the listing must not depend on the stored order";

    std::size_t total = 0;
    for (const auto& [domain, group] : capabilitiesByDomain()) {
        SCOPED_TRACE(domain);
        EXPECT_TRUE(std::ranges::is_sorted(namesOf(group)));
        for (const CapabilityMeta* meta : group) {
            EXPECT_EQ(meta->Domain, domain);
            // Compares addresses, not contents: a group holding copies of the entries would fail.
            EXPECT_EQ(meta, listed(meta->Name)) << "groups point at the entries of capabilityList";
        }
        // The lookup by domain must return the very group held in the map.
        EXPECT_EQ(&capabilitiesInDomain(domain), &group);
        total += group.size();
    }
    // Together with the domain check in the loop, the total shows that no capability is lost or
    // listed twice in the grouping.
    EXPECT_EQ(total, 40u);
    EXPECT_EQ(capabilitiesByDomain().size(), 5u);
    EXPECT_EQ(namesOf(capabilitiesInDomain("shared")), (std::vector<std::string>{"fetch-file", "query-task"}));
    const auto editing = namesOf(capabilitiesInDomain("editing"));
    ASSERT_FALSE(editing.empty());
    EXPECT_EQ(editing.front(), "add-image-to-video");
    EXPECT_EQ(editing.back(), "trim-video");
    EXPECT_TRUE(capabilitiesInDomain("no-such-domain").empty());
    // Asked after the lookup above on purpose: looking up an unknown domain must not add an empty
    // group to the map, as operator[] would.
    EXPECT_FALSE(capabilitiesByDomain().contains("no-such-domain"));
}

TEST(CatalogListing, ModeLabelCounts) {
    std::map<std::string_view, int> counts;
    for (const auto& meta : capabilityList()) ++counts[meta.ModeLabel];
    EXPECT_EQ(counts, (std::map<std::string_view, int>{
                          {"local only", 1}, {"cloud only", 1}, {"cloud + local", 18}, {"cloud", 20}}));
}

TEST(CatalogListing, RuntimeConstraintsShapeTheSpecialEntries) {
    const CapabilityMeta* query = listed("query-task");
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->ModeLabel, "cloud only");
    EXPECT_TRUE(query->CloudOnly);
    EXPECT_FALSE(query->LocalSupported);
    EXPECT_TRUE(query->LocalSource.empty());
    EXPECT_TRUE(query->LocalDeps.empty());

    const CapabilityMeta* fetch = listed("fetch-file");
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(fetch->ModeLabel, "local only");
    EXPECT_FALSE(fetch->CloudOnly);
    EXPECT_TRUE(fetch->LocalSupported);
    EXPECT_EQ(fetch->LocalSource, "generated");
    EXPECT_TRUE(fetch->LocalDeps.empty());

    const CapabilityMeta* concat = listed("concat-video");
    ASSERT_NE(concat, nullptr);
    EXPECT_EQ(concat->ModeLabel, "cloud + local");
    EXPECT_TRUE(std::ranges::equal(concat->LocalDeps, std::vector<std::string_view>{"ffmpeg", "demuxer"}));
}

TEST(ApplyCapabilityConstraints, ReplacesOnlyTheRuntimeFields) {
    CapabilityMeta stored;
    stored.Name = "query-task";
    stored.DisplayName = "查询任务";
    stored.Domain = "shared";
    stored.ModeLabel = "kept";
    stored.LocalSupported = true;
    stored.LocalSource = "generated";
    static constexpr std::string_view deps[] = {"ffmpeg"};
    static constexpr std::string_view limitations[] = {"note"};
    static const ParamMeta params[] = {optionalString("task_id", "task-id", "id")};
    stored.LocalDeps = deps;
    stored.LocalLimitations = limitations;
    stored.Async = true;
    stored.Params = params;
    const CapabilityMeta out = applyCapabilityConstraints(stored);
    EXPECT_TRUE(out.CloudOnly);
    EXPECT_FALSE(out.LocalSupported);
    EXPECT_TRUE(out.LocalSource.empty());
    EXPECT_TRUE(out.LocalDeps.empty());
    EXPECT_EQ(out.ModeLabel, "kept");
    EXPECT_EQ(out.LocalLimitations, stored.LocalLimitations);
    EXPECT_EQ(out.Params, stored.Params);
    EXPECT_EQ(out.DisplayName, stored.DisplayName);
    EXPECT_TRUE(out.Async);
}

TEST(CapabilityInvocation, NamesDomainAndCapabilityOrFallsBackToTheName) {
    const struct {
        std::string name;
        std::string want;
    } cases[] = {
        {"query-task", "kestrova-cli shared query-task"},
        {"trim-video", "kestrova-cli editing trim-video"},
        {"no-such-tool", "kestrova-cli no-such-tool"},
        {"Query_Task", "kestrova-cli Query_Task"},  // only an exact name matches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A known name gets its domain put in front, as "trim-video" becomes "editing trim-video";
        // an unknown one is passed through unchanged instead of failing.
        EXPECT_EQ(capabilityInvocationByName(c.name), c.want);
    }
}

TEST(CapabilityDisplayName, TrimsAndFallsBackToTheName) {
    const struct {
        std::string displayName;
        std::string want;
    } cases[] = {{" 查询任务\t", "查询任务"}, {" \n ", "query-task"}, {"", "query-task"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayName);
        CapabilityMeta meta;
        meta.Name = "query-task";
        meta.DisplayName = c.displayName;
        EXPECT_EQ(capabilityDisplayName(meta), c.want);
    }
}

}  // namespace
}  // namespace kestrova::catalog
