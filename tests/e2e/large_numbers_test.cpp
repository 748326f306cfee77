// Whole numbers beyond 2^53 through the built binary: a double in its shortest digits both in the
// request body and in the document, and an integer flag exactly as typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"

namespace kestrova {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(LargeNumbers, DoublesAreWrittenInTheirShortestFormAndIntegerFlagsExactly) {
    testkit::FakeCloud cloud;
    testkit::CloudUser user{cloud.endpoint()};
    user.writeEnvCache();

    const auto submitted = user.run({"video", "enhance-video", "--video-url", "https://media.test/v.mp4", "--fps",
                                     "12345678901234567891", "--resolution-limit", "9007199254740993"});
    EXPECT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    const auto requests = cloud.requestsTo("/api/v1/tools/enhance-video");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].body, HasSubstr(R"("fps":12345678901234567000)"));
    EXPECT_THAT(requests[0].body, HasSubstr(R"("resolution_limit":9007199254740993)"));
    EXPECT_THAT(requests[0].body, Not(HasSubstr("12345678901234567168")));

    cloud.scriptTask("t-big", {testkit::Reply::text(200, R"({"task_id":"t-big","status":"completed",
        "result":{"duration":1.2345678901234567e19,"frames":2e21,"size":9007199254740993}})",
                                                    "application/json")});
    const auto queried = user.run({"shared", "query-task", "--task-id", "t-big"});
    EXPECT_EQ(queried.status, 0) << queried.err;
    EXPECT_THAT(queried.out, HasSubstr("\"duration\": 12345678901234567000,\n"));
    EXPECT_THAT(queried.out, HasSubstr("\"frames\": 2e+21,\n"));
    // Read as a double like every decoded number, so the nearest one: 2^53.
    EXPECT_THAT(queried.out, HasSubstr("\"size\": 9007199254740992,\n"));
}

}  // namespace
}  // namespace kestrova
