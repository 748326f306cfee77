#include "catalog/constraints.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrova::catalog {
namespace {

// Tabs and newlines count as blanks at the ends, so a name made of blanks alone comes out empty,
// just like an empty one.
TEST(NormalizeCapabilityName, TrimsTurnsUnderscoresIntoHyphensAndLowerCases) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"trim-video", "trim-video"},
        {"  Fetch_File \t\n", "fetch-file"},
        {"QUERY_TASK", "query-task"},
        {"Add_Image-To_Video", "add-image-to-video"},
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalizeCapabilityName(c.in), c.want);
    }
}

TEST(ApplyRuntimeConstraints, OverridesTheCatalogAndLabelsTheResult) {
    static constexpr std::string_view ffmpeg[] = {"ffmpeg"};
    static constexpr std::string_view ffmpegAndProbe[] = {"ffmpeg", "ffprobe"};
    const struct {
        const char* what;
        CapabilityRuntimeMeta in;
        bool cloudOnly;
        bool localSupported;
        std::string localSource;
        std::vector<std::string_view> localDeps;
        std::string label;
    } cases[] = {
        {"fetch-file in any spelling is local only, whatever it says",
         {" Fetch_File ", "shared", "d", true, false, "", ffmpeg},
         false,
         true,
         "generated",
         {},
         "local only"},
        {"query-task loses a stored local side",
         {"Query_Task", "shared", "d", false, true, "generated", ffmpegAndProbe},
         true,
         false,
         "",
         {},
         "cloud only"},
        {"cloud-only wins over local support",
         {"enhance-video", "video", "d", true, true, "generated", ffmpeg},
         true,
         false,
         "",
         {},
         "cloud only"},
        {"a local-capable entry passes unchanged",
         {"trim-video", "editing", "d", false, true, "generated", ffmpeg},
         false,
         true,
         "generated",
         {"ffmpeg"},
         "cloud + local"},
        {"a cloud entry passes unchanged",
         {"separate-voice", "audio", "d", false, false, "", {}},
         false,
         false,
         "",
         {},
         "cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CapabilityRuntimeMeta out = ApplyRuntimeConstraints(c.in);
        EXPECT_EQ(out.Name, c.in.Name);
        EXPECT_EQ(out.Domain, c.in.Domain);
        EXPECT_EQ(out.Description, c.in.Description);
        EXPECT_EQ(out.CloudOnly, c.cloudOnly);
        EXPECT_EQ(out.LocalSupported, c.localSupported);
        EXPECT_EQ(out.LocalSource, c.localSource);
        EXPECT_TRUE(std::ranges::equal(out.LocalDeps, c.localDeps));
        EXPECT_EQ(ApplyRuntimeConstraints(out), out) << "applying twice must equal applying once";
        EXPECT_EQ(ModeLabel(c.in), c.label);
        EXPECT_EQ(ModeLabel(out), c.label);
    }
}

}  // namespace
}  // namespace kestrova::catalog
