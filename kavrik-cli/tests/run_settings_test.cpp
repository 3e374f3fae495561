/*
 * Checks how AGENT_* variables become run settings and how float text is parsed. settings_of turns
 * a map literal into an environment and hands it to read_run_env_settings, so each case states its
 * whole input. The result holds either the settings or an error whose text is compared word for
 * word. The last test mostly calls read_decimal_float directly, where a failed parse is an empty
 * result.
 */
#include "kavrik_cli/run_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavrik::cli {
namespace {

tl::expected<RunEnvSettings, KernelError> settings_of(std::map<std::string, std::string> vars) {
  return read_run_env_settings(fixed_env(std::move(vars)));
}

TEST(RunSettingsTest, DefaultsWithNothingSet) {
  const auto settings = settings_of({});
  // The error is only streamed when the assertion fails, which is exactly when there is one; past
  // this line -> has a value to reach.
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->context_size, 131072u);
  EXPECT_FALSE(settings->slim_output);
  EXPECT_EQ(settings->time_budget_sec, std::nullopt);
  EXPECT_EQ(settings->num_predict, 8192);
  EXPECT_EQ(settings->keep_alive, "30m");
  EXPECT_FALSE(settings->unattended);
  EXPECT_TRUE(settings->ablation.empty());
  EXPECT_FALSE(settings->child_sandbox);
  EXPECT_EQ(settings->sleep_scale, 1.0F);
  EXPECT_EQ(settings->prune_keep, std::nullopt);
  EXPECT_EQ(settings->system_file, std::nullopt);
}

TEST(RunSettingsTest, ValuesAsTheRunReadsThem) {
  auto settings = settings_of({{"AGENT_CTX", " 4096 "}});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->context_size, 4096u);
  // With AGENT_SLIM_OUTPUT unset the context size decides: 4096 turns slim output on, 32769 and
  // the default 131072 leave it off. An explicit "off" wins over the small context.
  EXPECT_TRUE(settings->slim_output);
  settings = settings_of({{"AGENT_CTX", "32769"}});
  EXPECT_FALSE(settings->slim_output);
  settings = settings_of({{"AGENT_CTX", "4096"}, {"AGENT_SLIM_OUTPUT", "off"}});
  EXPECT_FALSE(settings->slim_output);
  // " a, ,b," splits at its commas into " a", " ", "b" and "", and trimming and dropping the
  // blanks leaves a and b. An all-blank keep-alive falls back to "30m", while " 5m" further down
  // keeps its space.
  settings = settings_of({{"AGENT_NUMPREDICT", "-1"},
                          {"AGENT_UNATTENDED", "true"},
                          {"AGENT_CHILD_SANDBOX", "1"},
                          {"AGENT_ABLATION", " a, ,b,"},
                          {"AGENT_KEEPALIVE", "   "},
                          {"AGENT_TIME_BUDGET_SEC", "5400"},
                          {"AGENT_SLEEP_SCALE", "+0.5"},
                          {"AGENT_PRUNE_KEEP", "+12"},
                          {"AGENT_SYSTEM_FILE", "/tmp/system.md"}});
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->num_predict, -1);
  // The word "true" does not switch this on; "1" does, as the last line of the test shows.
  EXPECT_FALSE(settings->unattended);
  EXPECT_TRUE(settings->child_sandbox);
  EXPECT_EQ(settings->ablation, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(settings->keep_alive, "30m");
  EXPECT_EQ(settings->time_budget_sec, 5400.0);
  EXPECT_EQ(settings->sleep_scale, 0.5F);
  EXPECT_EQ(settings->prune_keep, 12u);
  EXPECT_EQ(settings->system_file, std::filesystem::path("/tmp/system.md"));
  EXPECT_EQ(settings_of({{"AGENT_KEEPALIVE", " 5m"}})->keep_alive, " 5m");
  EXPECT_TRUE(settings_of({{"AGENT_UNATTENDED", "1"}})->unattended);
}

TEST(RunSettingsTest, AnUnreadableNumberStopsTheRunWithItsName) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string text;
  };
  // The limits are probed one step outside: 4294967296 is 2^32, and -2147483649 is one below the
  // smallest 32-bit signed value. The message repeats the raw value, so " 1h" keeps its space.
  const Case cases[] = {
      {{{"AGENT_CTX", "abc"}}, "config: AGENT_CTX=abc: invalid digit found in string"},
      {{{"AGENT_CTX", "-1"}}, "config: AGENT_CTX=-1: invalid digit found in string"},
      {{{"AGENT_CTX", "4294967296"}},
       "config: AGENT_CTX=4294967296: number too large to fit in target type"},
      {{{"AGENT_NUMPREDICT", "-2147483649"}},
       "config: AGENT_NUMPREDICT=-2147483649: number too small to fit in target type"},
      {{{"AGENT_TIME_BUDGET_SEC", " 1h"}},
       "config: AGENT_TIME_BUDGET_SEC= 1h: invalid float literal"},
      {{{"AGENT_SLEEP_SCALE", "0x10"}}, "config: AGENT_SLEEP_SCALE=0x10: invalid float literal"},
      {{{"AGENT_PRUNE_KEEP", "+"}}, "config: AGENT_PRUNE_KEEP=+: invalid digit found in string"},
      // The first in reading order wins.
      {{{"AGENT_PRUNE_KEEP", "x"}, {"AGENT_CTX", "y"}},
       "config: AGENT_CTX=y: invalid digit found in string"},
  };
  for (const Case& c : cases) {
    const auto settings = settings_of(c.vars);
    ASSERT_FALSE(settings) << c.text;
    EXPECT_EQ(settings.error().text(), c.text);
  }
}

TEST(RunSettingsTest, FloatsTakeExponentsAndTheNamedValues) {
  EXPECT_EQ(read_decimal_float("1e3"), 1000.0);
  EXPECT_EQ(read_decimal_float(".5"), 0.5);
  EXPECT_EQ(read_decimal_float("-INF"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_decimal_float("Infinity"), std::numeric_limits<double>::infinity());
  // NaN is unequal to itself, so EXPECT_EQ could not check this one.
  EXPECT_TRUE(std::isnan(*read_decimal_float("nan")));
  EXPECT_EQ(read_decimal_float("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_FALSE(read_decimal_float("1.5.2"));
  EXPECT_FALSE(read_decimal_float("--1"));
  EXPECT_FALSE(read_decimal_float(""));
  // 1e60 fits a double but exceeds the largest float, about 3.4e38, so the setting becomes
  // infinity and not an error.
  EXPECT_EQ(settings_of({{"AGENT_SLEEP_SCALE", "1e60"}})->sleep_scale,
            std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace kavrik::cli
