/*
 * Pins down three small pieces that need no runtime or clock: reading and writing duration text,
 * working out the wait before a retry and which failures deserve one, and printing JSON values as
 * text. Most checks run over tables of input and expected result, with the odd limits written out
 * one by one.
 */
#include "stenza/retry_policy.h"

#include <gtest/gtest.h>

#include "stenza/duration_text.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(DurationTextTest, ReadsAndWrites) {
  struct Case {
    const char* text;
    // Empty means that the text must be refused.
    std::optional<std::int64_t> millis;
  };
  // Exactly one unit is accepted, so PT1M30S is refused although it is valid ISO 8601. Days, lower
  // case and a point without digits on both sides are refused too. Parts of a millisecond are cut
  // off: 0.0004 s is 0.4 ms and reads as 0.
  const Case cases[] = {
      {"PT1.5S", 1500},          {"PT5M", 300000},        {"PT2H", 7200000},
      {"PT0.0004S", 0},          {"PT30S", 30000},        {"1s", std::nullopt},
      {"PT1M30S", std::nullopt}, {"pt1s", std::nullopt},  {"PT1D", std::nullopt},
      {"PT.5S", std::nullopt},   {"PT1.S", std::nullopt}, {"PTS", std::nullopt},
      {"P1D", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseDurationText(c.text);
    // Must be an ASSERT: if the text was read although it should be refused, the line below would
    // open an empty optional.
    ASSERT_EQ(parsed.has_value(), c.millis.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->count(), *c.millis);
    }
  }
  // From one second up the fraction is dropped, so 1500 ms does not survive being written and read
  // back. Shorter times keep their fraction, and minutes are written as seconds.
  EXPECT_EQ(durationText(milliseconds(1500)), "PT1S");
  EXPECT_EQ(durationText(milliseconds(300000)), "PT300S");
  EXPECT_EQ(durationText(milliseconds(500)), "PT0.5S");
  EXPECT_EQ(durationText(milliseconds(1)), "PT0.001S");
  EXPECT_EQ(durationText(milliseconds(0)), "PT0S");
  // A bare number is taken as milliseconds and cut, not rounded.
  EXPECT_EQ(readDuration(base::Json(2.9)).count(), 2);
}

TEST(RetryPolicyTest, BackoffFor) {
  // Attempts count from 0 and the wait is the base times attempt plus one: 2, 4, 6 and 8 seconds,
  // with the last two held to the cap of 5.
  RetryPolicy linear{5, BackoffStrategy::linear, seconds(2), seconds(5), std::nullopt};
  std::vector<std::int64_t> got;
  for (int a = 0; a < 4; ++a) got.push_back(linear.backoffFor(a).count());
  EXPECT_EQ(got, (std::vector<std::int64_t>{2000, 4000, 5000, 5000}));

  // The default doubles from one second. Attempt 5 would give 32 seconds and is held to 30.
  RetryPolicy defaults;
  got.clear();
  for (int a = 0; a < 8; ++a) got.push_back(defaults.backoffFor(a).count());
  EXPECT_EQ(got, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));

  RetryPolicy tiny{5, BackoffStrategy::exponential, milliseconds(1), milliseconds(INT64_MAX),
                   std::nullopt};
  // The doubling stops at 30 steps, so attempt 40 gives 2^30 ms. The cap is far above that and
  // plays no part here.
  EXPECT_EQ(tiny.backoffFor(40).count(), std::int64_t{1} << 30);

  RetryPolicy constant{5, BackoffStrategy::constant, seconds(3), seconds(3), std::nullopt};
  EXPECT_EQ(constant.backoffFor(9).count(), 3000);

  // A huge base must clamp to the cap rather than wrap around.
  RetryPolicy huge{5, BackoffStrategy::exponential, milliseconds(INT64_MAX / 2),
                   milliseconds(INT64_MAX), std::nullopt};
  // Half the largest value times 2^30 does not fit in 64 bits, so the overflow has to be caught
  // before or during the multiplication.
  EXPECT_EQ(huge.backoffFor(30).count(), INT64_MAX);
  // A negative cap yields zero.
  RetryPolicy negative{5, BackoffStrategy::constant, milliseconds(-20), milliseconds(-10),
                       std::nullopt};
  EXPECT_EQ(negative.backoffFor(0).count(), 0);
}

TEST(RetryPolicyTest, IsRetryable) {
  RetryPolicy defaults;
  // Goes through every known kind, so a newly added one fails here if the default policy retries
  // it and this list does not name it.
  for (auto name : failureKindNames()) {
    auto kind = *failureKindByName(name);
    bool transient =
        name == "timeout" || name == "unavailable" || name == "childFailed" || name == "internal";
    EXPECT_EQ(defaults.isRetryable(kind), transient) << name;
  }
  // A given list replaces the default one and does not add to it: "timeout" is no longer retried.
  RetryPolicy listed =
      RetryPolicy::fromMap(base::Json::parse(R"({"maxAttempts":3,"retryable":["denied"]})"));
  EXPECT_TRUE(listed.isRetryable(FailureKind::denied));
  EXPECT_FALSE(listed.isRetryable(FailureKind::timeout));
  EXPECT_EQ(failureKindByName("Timeout"), std::nullopt);
  EXPECT_EQ(printedForm(BackoffStrategy::linear), "BackoffStrategy.linear");
}

TEST(ValueTextTest, Forms) {
  struct Case {
    const char* json;
    const char* text;
  };
  // A whole number and a double stay distinct, 1 against 1.0. Doubles switch to an exponent at
  // 1e21 and below 0.000001, so 123e18 is written out in full. Strings lose their quotes, inside
  // lists as well, and so do map keys.
  const Case cases[] = {
      {"1", "1"},
      {"1.0", "1.0"},
      {"2.5", "2.5"},
      {"0.5", "0.5"},
      {"1e21", "1e+21"},
      {"1e-7", "1e-7"},
      {"123e18", "123000000000000000000.0"},
      {"0.000001", "0.000001"},
      {"-3.25", "-3.25"},
      {"null", "null"},
      {"true", "true"},
      {"\"x\"", "x"},
      {"[1,\"a\",null]", "[1, a, null]"},
      {R"({"a":1,"b":[2.0]})", "{a: 1, b: [2.0]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueText(base::Json::parse(c.json)), c.text) << c.json;
  }
}

}  // namespace
}  // namespace stenza
