/*
 * Checks how run settings given as text are read: the API timeout, the switches and the
 * temperature. Bad text raises no error but falls back to a default, to unset or, for the think
 * switch, to off. A log capture shows which switch and temperature values also draw a warning.
 */
#include "kavrik_conversation/config/run_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/log.h>

namespace kavrik {
namespace {

// Only a positive whole number counts, with spaces around it and one plus sign allowed, so " +90 "
// gives 90. Zero, a fraction or a number too large for 64 bits gives 240.
TEST(RunSwitchesTest, ApiTimeout) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 240}, {"", 240},  {"abc", 240}, {"0", 240},
      {"-5", 240},         {"+", 240}, {"-", 240},   {"99999999999999999999999", 240},
      {" +90 ", 90},       {"15", 15}, {"+-5", 240}, {"1.5", 240}};
  for (const auto& [value, seconds] : cases) {
    std::map<std::string, std::string> env;
    // Without a value the variable stays out of the map, which keeps unset apart from empty.
    if (value) env["AGENT_APITIMEOUT"] = *value;
    EXPECT_EQ(api_timeout_secs(fixed_env(env)), seconds) << value.value_or("<unset>");
  }
}

TEST(RunSwitchesTest, SwitchWords) {
  base::LogCapture capture;
  EXPECT_EQ(parse_switch_setting("AGENT_SLIM_OUTPUT", " Yes "), SwitchSetting::on);
  EXPECT_EQ(parse_switch_setting("AGENT_SLIM_OUTPUT", "off"), SwitchSetting::off);
  EXPECT_EQ(parse_switch_setting("AGENT_SLIM_OUTPUT", "  "), SwitchSetting::unset);
  EXPECT_EQ(parse_switch_setting("AGENT_SLIM_OUTPUT", std::nullopt), SwitchSetting::unset);
  // This must come before the bad word below, as it shows that blank and missing values are
  // silent.
  EXPECT_TRUE(capture.entries().empty());
  EXPECT_EQ(parse_switch_setting("AGENT_SLIM_OUTPUT", " 2 "), SwitchSetting::unset);
  EXPECT_TRUE(capture.contains(
      "kavrik.config",
      "AGENT_SLIM_OUTPUT=2 is not a switch word (1/0, on/off, yes/no, true/false); ignored"));
}

// An unknown word turns thinking off, where parse_switch_setting would report unset; empty text is
// unset in both.
TEST(RunSwitchesTest, ThinkAndTemperature) {
  base::LogCapture capture;
  EXPECT_EQ(parse_think_switch("maybe"), SwitchSetting::off);
  EXPECT_TRUE(capture.contains(
      "kavrik.config",
      "AGENT_THINK=maybe is not a switch word (1/0, on/off, yes/no, true/false); read as off"));
  EXPECT_EQ(parse_think_switch(""), SwitchSetting::unset);
  EXPECT_EQ(parse_think_switch("TRUE"), SwitchSetting::on);
  EXPECT_EQ(parse_temperature_setting(" 0.2 "), 0.2f);
  EXPECT_EQ(parse_temperature_setting("1e-1"), 0.1f);
  EXPECT_EQ(parse_temperature_setting(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_temperature_setting("warm"), std::nullopt);
  EXPECT_TRUE(capture.contains("kavrik.config", "AGENT_TEMP=warm is not a number; ignored"));
}

}  // namespace
}  // namespace kavrik
