// The schema checker itself: records that the protocol refuses are caught.
#include "support/acp_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik::coding::testing {
namespace {

using base::Json;

// The problem is only the start of the first message found, so a checker may add detail after it.
struct Case {
  std::string record;
  std::string problem;
};

TEST(AcpSchemaTest, FindsWhatTheProtocolRefuses) {
  // The second record has acceptable members in the wrong order. The others have an unknown
  // status, or lack a plan entry's status, a notice's title or a diff's new text.
  const std::vector<Case> cases = {
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"c","status":"done"})",
       "$: matches none of oneOf"},
      {R"({"sessionUpdate":"tool_call_update","status":"completed","toolCallId":"c"})",
       "$: member toolCallId comes after status"},
      {R"({"sessionUpdate":"plan","entries":[{"content":"a","priority":"medium"}]})",
       "$: matches none of oneOf"},
      {R"({"sessionUpdate":"notice","severity":"info"})", "$: matches none of oneOf"},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"c","content":[{"type":"diff","path":"/a"}]})",
       "$: matches none of oneOf"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = session_update_problems(Json::parse(c.record));
    // front() on an empty vector is undefined, so an accepted record must stop the test here.
    ASSERT_FALSE(found.empty()) << c.record;
    EXPECT_TRUE(found.front().starts_with(c.problem)) << found.front();
  }
  // The same members as the second case, with toolCallId ahead of status, pass: only the order
  // differed.
  EXPECT_EQ(session_update_problems(Json::parse(
                R"({"sessionUpdate":"tool_call_update","toolCallId":"c","status":"completed"})")),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrik::coding::testing
