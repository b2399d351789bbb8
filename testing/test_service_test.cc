/*
 * Checks the test service and the helpers that reach it, over real HTTP. A test scripts an answer
 * or sends a request under its own tag, then reads back what the service recorded for that tag and
 * compares method, path and body. Because records are looked up by a unique tag, a test can count
 * its own requests exactly.
 */
#include "testing/test_service.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace testing_support {
namespace {

nlohmann::json RecordedWithTag(const std::string& tag) {
  ControlResponse response = ControlGet("/__requests?tag=" + tag);
  EXPECT_EQ(response.status, 200);
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw;
  // callers therefore check is_array() before they index.
  return nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
}

TEST(TestServiceTest, MissingVariableFailsTheTest) {
  // The macro swallows the expected failure and passes only when exactly one nonfatal failure with
  // this text is raised, so the inner comparison with "" has to hold.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ServiceUrl("QX_TEST_VARIABLE_THAT_IS_NEVER_SET"), ""),
                          "QX_TEST_VARIABLE_THAT_IS_NEVER_SET is not set");
}

TEST(TestServiceTest, UniqueTagsDiffer) {
  EXPECT_NE(UniqueTag("t"), UniqueTag("t"));
  EXPECT_TRUE(UniqueTag("prefix").starts_with("prefix-"));
}

TEST(TestServiceTest, UrlsNameLocalhost) {
  EXPECT_TRUE(ServiceUrl("QX_TEST_URL").starts_with("https://localhost:"));
  EXPECT_TRUE(ServiceUrl("QX_TEST_PLAIN_URL").starts_with("http://localhost:"));
  EXPECT_TRUE(ServiceUrl("QX_TEST_PROXY").starts_with("http://127.0.0.1:"));
}

TEST(TestServiceTest, RouteAnswersLaterRequestsAndTheyAreRecorded) {
  ControlResponse added = ControlPost("/__route?path=/support/routed",
                                      R"({"status": 201, "body": "routed answer"})");
  ASSERT_EQ(added.status, 200) << added.body;

  const std::string tag = UniqueTag("support-route");
  // The scripted route takes precedence over the query: status=500 is asked for, yet the route's
  // 201 comes back.
  ControlResponse routed = ControlGet("/support/routed?status=500&tag=" + tag);
  EXPECT_EQ(routed.status, 201);
  EXPECT_EQ(routed.body, "routed answer");

  nlohmann::json recorded = RecordedWithTag(tag);
  ASSERT_TRUE(recorded.is_array()) << recorded.dump();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["method"], "GET");
  EXPECT_EQ(recorded[0]["path"], "/support/routed");
}

TEST(TestServiceTest, PostedBodyArrivesUnchanged) {
  const std::string tag = UniqueTag("support-post");
  ControlResponse posted = ControlPost("/support/upload?body=stored&tag=" + tag, "payload");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "stored");

  nlohmann::json recorded = RecordedWithTag(tag);
  ASSERT_TRUE(recorded.is_array() && recorded.size() == 1) << recorded.dump();
  EXPECT_EQ(recorded[0]["method"], "POST");
  EXPECT_EQ(recorded[0]["body_b64"], "cGF5bG9hZA==");  // "payload"
}

TEST(TestServiceTest, ServiceAnswersQueryBehaviours) {
  struct Case {
    const char* target;
    int status;
    std::string body;
  };
  // The second body is built with an explicit length of 3 because it starts with a NUL byte; as a
  // plain literal it would become an empty string.
  const Case cases[] = {
      {"/support/x?status=404&body=gone", 404, "gone"},
      {"/support/x?size=3", 200, std::string("\x00\x01\x02", 3)},
      {"/__sha512?size=0", 200,
       "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
  };
  for (const Case& c : cases) {
    ControlResponse response = ControlGet(c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

}  // namespace
}  // namespace testing_support
