/*
 * Tests how agent_env_settings turns environment variables into a settings record: the defaults,
 * the trimming and parsing of each value, and what happens to malformed ones. Most cases go
 * through settings_of, which fixes the model, directory and policy and supplies the variables from
 * a map, so they do not depend on the real environment. Two kinds of failure are kept apart: an
 * unreadable number in the settings that require one ends the build with an error, while a bad
 * temperature or switch word is logged and the build goes on.
 */
#include "kavrik_agent/agent/agent_env_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <base/log.h>

namespace kavrik {
namespace {

// The path lookup is left empty here, and AGENT_SYSTEM_FILE is then taken from the map like the
// other variables, as the tests below show.
tl::expected<AgentEnvSettings, KernelError> settings_of(std::map<std::string, std::string> vars) {
  return agent_env_settings("qwen3:8b", "/work/task", turn_policy_for("general"),
                            AgentEnvSource{fixed_env(std::move(vars)), {}});
}

TEST(AgentEnvSettingsTest, DefaultsWithNothingSet) {
  const auto settings = settings_of({});
  // Stops the test on failure, because reading the value of a result that holds an error is
  // undefined behaviour.
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->ctx, 131072u);
  // Slim output follows from the context size when its switch is not set, and the default of
  // 131072 is far above the largest slim size of 32768.
  EXPECT_FALSE(settings->slim_output);
  EXPECT_EQ(settings->time_budget_secs, std::nullopt);
  EXPECT_EQ(settings->num_predict, 8192);
  EXPECT_EQ(settings->keep_alive, "30m");
  EXPECT_FALSE(settings->unattended);
  EXPECT_TRUE(settings->ablations.empty());
  EXPECT_FALSE(settings->child_sandbox);
  EXPECT_EQ(settings->sleep_scale, 1.0F);
  EXPECT_EQ(settings->prune_keep, std::nullopt);
  EXPECT_EQ(settings->system_file, std::nullopt);
}

TEST(AgentEnvSettingsTest, ValuesAsTheRunReadsThem) {
  auto settings = settings_of({{"AGENT_CTX", " 4096 "}});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->ctx, 4096u);
  EXPECT_TRUE(settings->slim_output);
  // One above the largest slim size; the table further down checks 32768 itself, so the two pin
  // the limit from both sides.
  settings = settings_of({{"AGENT_CTX", "32769"}});
  EXPECT_FALSE(settings->slim_output);
  // 4096 alone would turn slim output on, so the result shows that the switch overrides the size.
  settings = settings_of({{"AGENT_CTX", "4096"}, {"AGENT_SLIM_OUTPUT", "off"}});
  EXPECT_FALSE(settings->slim_output);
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
  // A negative count is valid here, whereas AGENT_CTX refuses "-1" as an invalid digit.
  EXPECT_EQ(settings->num_predict, -1);
  // Only the exact text "1" turns this on; "true" does not, unlike for the settings that read
  // switch words.
  EXPECT_FALSE(settings->unattended);
  EXPECT_TRUE(settings->child_sandbox);
  // The list is split at commas, each part is trimmed and blank parts are dropped, so " a, ,b,"
  // leaves two names.
  EXPECT_EQ(settings->ablations, (std::vector<std::string>{"a", "b"}));
  // A value of nothing but spaces counts as not set and gives the default. A value with content is
  // kept as it is, leading space included, as the " 5m" case shows.
  EXPECT_EQ(settings->keep_alive, "30m");
  EXPECT_EQ(settings->time_budget_secs, 5400.0);
  EXPECT_EQ(settings->sleep_scale, 0.5F);
  EXPECT_EQ(settings->prune_keep, 12u);
  EXPECT_EQ(settings->system_file, std::filesystem::path("/tmp/system.md"));
  EXPECT_EQ(settings_of({{"AGENT_KEEPALIVE", " 5m"}})->keep_alive, " 5m");
  EXPECT_TRUE(settings_of({{"AGENT_UNATTENDED", "1"}})->unattended);
}

TEST(AgentEnvSettingsTest, AnUnreadableNumberStopsTheRunWithItsName) {
  struct Case {
    std::map<std::string, std::string> vars;
    // The whole expected message, which quotes the raw value with its spaces. It also labels the
    // case when an assertion fails.
    std::string text;
  };
  // The range cases sit just outside the limits: 4294967296 is 2^32, one more than an unsigned
  // 32-bit number holds, and -2147483649 is one below the signed 32-bit minimum. The case with a
  // valid AGENT_CTX shows that a good value does not hide a bad one read later.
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
      {{{"AGENT_CTX", " 12k"}}, "config: AGENT_CTX= 12k: invalid digit found in string"},
      {{{"AGENT_NUMPREDICT", "99999999999"}},
       "config: AGENT_NUMPREDICT=99999999999: number too large to fit in target type"},
      {{{"AGENT_CTX", "4096"}, {"AGENT_PRUNE_KEEP", "many"}},
       "config: AGENT_PRUNE_KEEP=many: invalid digit found in string"},
      // The first in reading order wins.
      {{{"AGENT_PRUNE_KEEP", "x"}, {"AGENT_CTX", "y"}},
       "config: AGENT_CTX=y: invalid digit found in string"},
  };
  for (const Case& c : cases) {
    const auto settings = settings_of(c.vars);
    // The error may be read only from a failed result, hence an assertion that ends the test here
    // instead of an expectation.
    ASSERT_FALSE(settings) << c.text;
    EXPECT_EQ(settings.error().text(), c.text);
  }
}

TEST(AgentEnvSettingsTest, TheRecordCarriesTheHostsValuesAndNoSkills) {
  // Has to exist before the settings are built, since the last check relies on it having seen
  // everything logged during the build.
  base::LogCapture capture;
  const auto settings = settings_of({});
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->model, "qwen3:8b");
  EXPECT_EQ(settings->workdir, "/work/task");
  EXPECT_EQ(settings->policy.profile.name, "general");
  EXPECT_TRUE(settings->policy.skills.empty());
  EXPECT_EQ(settings->state_dir, std::nullopt);
  EXPECT_EQ(settings->max_iterations, 200u);
  EXPECT_EQ(settings->temperature, std::nullopt);
  EXPECT_EQ(settings->think, std::nullopt);
  // Stays empty although slim_output itself has a value, which keeps "not set" distinct from a
  // switch set to off.
  EXPECT_EQ(settings->slim_output_setting, std::nullopt);
  EXPECT_TRUE(capture.entries().empty());
}

TEST(AgentEnvSettingsTest, NumbersSwitchesAndTextsAsTheHostsReadThem) {
  struct Case {
    std::map<std::string, std::string> vars;
    // A predicate instead of an expected value, so that one table can check members of different
    // types.
    std::function<bool(const AgentEnvSettings&)> holds;
    std::string what;
  };
  // Comparing an optional with a plain value is false when it is empty, so slim_output_setting ==
  // false holds only for a switch that was set to off, and think == true only for one set to on. A
  // time budget of 0 or below is not an error but means no budget. 0.25 is exact in binary, which
  // makes the equality check on the temperature sound.
  const Case cases[] = {
      {{{"AGENT_CTX", "32768"}}, [](const auto& s) { return s.slim_output; }, "32768 is slim"},
      {{{"AGENT_CTX", " 16384 "}}, [](const auto& s) { return s.ctx == 16384u; }, "trimmed ctx"},
      {{{"AGENT_CTX", "+4096"}}, [](const auto& s) { return s.ctx == 4096u; }, "plus sign"},
      {{{"AGENT_CTX", "8192"}, {"AGENT_SLIM_OUTPUT", "off"}},
       [](const auto& s) { return !s.slim_output && s.slim_output_setting == false; },
       "the switch wins"},
      {{{"AGENT_NUMPREDICT", "0"}}, [](const auto& s) { return s.num_predict == 0; }, "zero"},
      {{{"AGENT_TIME_BUDGET_SEC", "0"}},
       [](const auto& s) { return !s.time_budget_secs; },
       "no budget at 0"},
      {{{"AGENT_TIME_BUDGET_SEC", "-5"}},
       [](const auto& s) { return !s.time_budget_secs; },
       "no budget below 0"},
      {{{"AGENT_TIME_BUDGET_SEC", "90"}},
       [](const auto& s) { return s.time_budget_secs == 90.0; },
       "90 seconds"},
      {{{"AGENT_UNATTENDED", " 1"}}, [](const auto& s) { return !s.unattended; }, "only 1"},
      {{{"AGENT_CHILD_SANDBOX", "yes"}},
       [](const auto& s) { return !s.child_sandbox; },
       "only 1 for the sandbox"},
      {{{"AGENT_ABLATION", " , ,"}}, [](const auto& s) { return s.ablations.empty(); }, "empty"},
      {{{"AGENT_KEEPALIVE", "10m "}},
       [](const auto& s) { return s.keep_alive == "10m "; },
       "keep-alive as set"},
      {{{"AGENT_TEMP", "0.25"}}, [](const auto& s) { return s.temperature == 0.25F; }, "temp"},
      {{{"AGENT_THINK", "on"}}, [](const auto& s) { return s.think == true; }, "think on"},
      {{{"AGENT_SYSTEM_FILE", ""}}, [](const auto& s) { return !s.system_file; }, "empty path"},
  };
  for (const Case& c : cases) {
    const auto settings = settings_of(c.vars);
    // A failed build ends the whole loop, while a failed predicate below is reported and the
    // remaining cases still run.
    ASSERT_TRUE(settings) << c.what << ": " << settings.error().text();
    EXPECT_TRUE(c.holds(*settings)) << c.what;
  }
}

TEST(AgentEnvSettingsTest, MalformedWordsAreLoggedAndTheBuildGoesOn) {
  base::LogCapture capture;
  const auto settings = settings_of({{"AGENT_TEMP", "warm"}, {"AGENT_THINK", "maybe"}});
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->temperature, std::nullopt);
  // A malformed switch word is read as off, not as unset, whereas the malformed temperature above
  // leaves its setting empty.
  EXPECT_EQ(settings->think, false);
  EXPECT_TRUE(capture.contains("kavrik.config", "AGENT_TEMP=warm is not a number; ignored"));
  EXPECT_TRUE(capture.contains(
      "kavrik.config",
      "AGENT_THINK=maybe is not a switch word (1/0, on/off, yes/no, true/false); read as off"));
}

TEST(AgentEnvSettingsTest, AFailedNumberStopsTheReadingAfterTheWarningsBeforeIt) {
  base::LogCapture capture;
  // The three bad values show the reading order: the switch is read first and logs its warning,
  // the time budget then ends the build, and the temperature is never reached.
  const auto settings = settings_of({{"AGENT_SLIM_OUTPUT", "maybe"},
                                     {"AGENT_TIME_BUDGET_SEC", "ninety"},
                                     {"AGENT_TEMP", "warm"}});
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().text(), "config: AGENT_TIME_BUDGET_SEC=ninety: invalid float literal");
  EXPECT_TRUE(capture.contains("kavrik.config", "AGENT_SLIM_OUTPUT=maybe is not a switch word"));
  // Searches for the bare variable name, so that no message about it, however worded, goes
  // unnoticed.
  EXPECT_FALSE(capture.contains("kavrik.config", "AGENT_TEMP"));
}

TEST(AgentEnvSettingsTest, ThePathVariableIsReadThroughThePathLookup) {
  // A path's bytes need not be UTF-8.
  const EnvLookup path_env = [](const std::string& name) -> std::optional<std::string> {
    // The byte 0xff never occurs in valid UTF-8, so the value survives only if it is passed on
    // without being checked or converted as text.
    if (name == "AGENT_SYSTEM_FILE") return std::string("/bytes\xff");
    return std::nullopt;
  };
  // Both lookups know the variable, with different values; getting "/bytes\xff" and not "/text"
  // proves that the path lookup takes precedence.
  const auto settings =
      agent_env_settings("m", "/w", turn_policy_for("coding"),
                         AgentEnvSource{fixed_env({{"AGENT_SYSTEM_FILE", "/text"}}), path_env});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->system_file, std::filesystem::path("/bytes\xff"));
  EXPECT_EQ(settings->policy.profile.name, "coding");
}

TEST(AgentEnvSettingsTest, FloatsTakeExponentsAndTheNamedValues) {
  EXPECT_EQ(read_decimal_float("1e3"), 1000.0);
  EXPECT_EQ(read_decimal_float(".5"), 0.5);
  EXPECT_EQ(read_decimal_float("-INF"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_decimal_float("Infinity"), std::numeric_limits<double>::infinity());
  // Not-a-number is unequal even to itself, so an equality check would fail here.
  EXPECT_TRUE(std::isnan(*read_decimal_float("nan")));
  // A number too large for a double is not refused but becomes infinity, unlike the integer
  // settings, where overflow is an error.
  EXPECT_EQ(read_decimal_float("1e999"), std::numeric_limits<double>::infinity());
  // The whole text has to be one number: "1.5.2" is not read as 1.5 with the rest ignored.
  EXPECT_FALSE(read_decimal_float("1.5.2"));
  EXPECT_FALSE(read_decimal_float("--1"));
  EXPECT_FALSE(read_decimal_float(""));
  // 1e60 fits a double but exceeds the largest float, about 3.4e38, so infinity arises only when
  // the value is narrowed for the setting.
  EXPECT_EQ(settings_of({{"AGENT_SLEEP_SCALE", "1e60"}})->sleep_scale,
            std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace kavrik
