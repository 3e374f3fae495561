/*
 * Turns setting texts into typed values: a time-out in seconds, an on/off/unset switch and a
 * temperature. Text is trimmed first, and absent or blank text counts as not set. The parsers
 * differ on text they can't read: the time-out quietly takes its default, the temperature and the
 * general switch warn and stay unset, and the think switch warns and turns off.
 */
#include "kavrik_conversation/config/run_switches.h"

#include <charconv>
#include <cmath>
#include <string>

#include <base/log.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::string_view kSwitchWords = "(1/0, on/off, yes/no, true/false)";

std::shared_ptr<spdlog::logger> log() { return base::logger("kavrik.config"); }

std::optional<bool> switch_word(std::string_view trimmed) { return parse_bool_word(trimmed); }

}  // namespace

std::uint64_t api_timeout_secs(const EnvLookup& env) {
  const std::optional<std::string> value = env("AGENT_APITIMEOUT");
  if (!value) return kDefaultApiTimeoutSecs;
  std::string_view digits = trim_space(*value);
  // from_chars takes no leading plus, so one is removed: "+30" gives 30, while "++30" still fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // The end check turns down trailing text such as "30s"; zero counts as unreadable too.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      seconds == 0) {
    return kDefaultApiTimeoutSecs;
  }
  return seconds;
}

SwitchSetting parse_switch_setting(std::string_view name, std::optional<std::string_view> value) {
  if (!value) return SwitchSetting::unset;
  const std::string_view trimmed = trim_space(*value);
  if (trimmed.empty()) return SwitchSetting::unset;
  if (const std::optional<bool> word = switch_word(trimmed)) {
    return *word ? SwitchSetting::on : SwitchSetting::off;
  }
  log()->warn("{}={} is not a switch word {}; ignored", name, trimmed, kSwitchWords);
  return SwitchSetting::unset;
}

std::optional<float> parse_temperature_setting(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_space(*value);
  if (trimmed.empty()) return std::nullopt;
  std::string_view digits = trimmed;
  // The plus stays in front of a minus, so "+-1" fails instead of being read as -1.
  if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  float temperature = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), temperature);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    log()->warn("AGENT_TEMP={} is not a number; ignored", trimmed);
    return std::nullopt;
  }
  return temperature;
}

SwitchSetting parse_think_switch(std::optional<std::string_view> value) {
  if (!value) return SwitchSetting::unset;
  const std::string_view trimmed = trim_space(*value);
  if (trimmed.empty()) return SwitchSetting::unset;
  if (const std::optional<bool> word = switch_word(trimmed)) {
    return *word ? SwitchSetting::on : SwitchSetting::off;
  }
  log()->warn("AGENT_THINK={} is not a switch word {}; read as off", trimmed, kSwitchWords);
  // Unlike parse_switch_setting, a present but unknown word counts as a choice here: off, not
  // unset.
  return SwitchSetting::off;
}

}  // namespace kavrik
