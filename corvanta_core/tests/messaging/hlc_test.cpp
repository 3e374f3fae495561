/*
 * Pins the text form of message stamps and ids, because both are sorted as plain text. A stamp
 * joins a padded time, a padded counter and an origin, and nextHlc derives a new one from the last
 * stamp and the wall clock.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "base/clock.h"
#include "corvanta_core/messaging/message.h"

namespace corvanta {
namespace {

TEST(HlcTest, StampsArePaddedSoThatTextOrderIsClockOrder) {
  EXPECT_EQ(hlcStamp(5, 3, "O"), "000000000000005-00003-O");
  EXPECT_LT(hlcStamp(9, 99, "b"), hlcStamp(10, 0, "a"));
  EXPECT_LT(hlcStamp(10, 9, "b"), hlcStamp(10, 10, "a"));
}

TEST(HlcTest, NextStampFollowsTheWallClockOrCountsOn) {
  struct Case {
    std::optional<std::string> last;
    std::int64_t wall;
    const char* expected;
  };
  // The wall clock wins only when it is ahead: 7 after 5 restarts the counter, while 7 after 9
  // keeps 9 and counts 3 up to 4. A missing or unreadable counter is taken as 0 and gives 00001.
  const Case cases[] = {
      {std::nullopt, 7, "000000000000007-00000-O"},
      {"000000000000005-00003-X", 7, "000000000000007-00000-O"},
      {"000000000000007-00003-X", 7, "000000000000007-00004-O"},
      {"000000000000009-00003-X", 7, "000000000000009-00004-O"},
      {"abc-00003-X", 7, "000000000000007-00000-O"},
      {"000000000000009", 7, "000000000000009-00001-O"},
      {"000000000000009-x-X", 7, "000000000000009-00001-O"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextHlc(c.last, c.wall, "O"), c.expected) << c.last.value_or("none");
  }
}

TEST(HlcTest, IdsAreVersionSevenAndSortByTime) {
  base::ManualClock clock;
  const std::string first = newId(clock);
  // One millisecond is enough to order two ids.
  clock.advance(std::chrono::milliseconds(1));
  const std::string second = newId(clock);
  for (const std::string& id : {first, second}) {
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-') << id;
    EXPECT_EQ(id[14], '7') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (std::isxdigit(c) && !std::isupper(c))) << id;
  }
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace corvanta
