/*
 * Runs parseDuration over a table of texts and compares the minutes it answers, where nullopt
 * stands for a text that is refused.
 */
#include "corvanta_core/ops/duration.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// The two upper limits agree at 36500 days, which is 52560000 minutes: 5214 weeks makes 52557120
// and fits, 5215 weeks makes 52567200 and is refused.
TEST(DurationTest, ReadsWholeNumbersOfUnits) {
  const struct {
    const char* text;
    std::optional<std::int64_t> minutes;
  } cases[] = {
      {"90 min", 90},
      {"2h", 120},
      {" 1 Week ", 10080},
      {"3 days", 4320},
      {"1 m", 1},
      {"007 hrs", 420},
      {"1.5 hours", std::nullopt},
      {"0 days", std::nullopt},
      {"days", std::nullopt},
      {"3", std::nullopt},
      {"3 fortnights", std::nullopt},
      {"-2 days", std::nullopt},
      {"2 days later", std::nullopt},
      {"until due_date", std::nullopt},
      // A hundred years is the longest wait; beyond it nothing overflows.
      {"5214 weeks", 5214 * 10080},
      {"5215 weeks", std::nullopt},
      {"36500 days", 36500 * 1440},
      {"36501 days", std::nullopt},
      {"99999999999999999999 minutes", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDuration(c.text), c.minutes) << c.text;
  }
}

}  // namespace
}  // namespace corvanta
