/*
 * Reads the environment variables that steer a run into one typed settings value, and holds the
 * strict number parsers behind it. A numeric variable is trimmed, parsed as a whole and then
 * stored, skipped when unset or blank, or turned into a config error that quotes the raw text. The
 * first bad number ends the read, so the order of the reads decides which error is reported. The
 * slim output choice is worked out once the context size and its own switch are both known.
 */
#include "kavrik_cli/run_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <base/text.h>
#include <fmt/format.h>

#include <kavrik_conversation/text/unicode_space.h>

namespace kavrik::cli {
namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kInvalidFloat = "invalid float literal";
// Inclusive: with the switch unset, a context of 32768 gives slim output and 32769 does not.
constexpr std::uint32_t kSlimContextLimit = 32768;

// The value of a numeric variable, trimmed, with the raw value for the
// error text; none when unset or blank.
struct NumericValue {
  std::string raw;
  std::string trimmed;
};

std::optional<NumericValue> numeric_value(const EnvLookup& env, const std::string& name) {
  auto raw = env(name);
  if (!raw) return std::nullopt;
  std::string trimmed(trim_space(*raw));
  if (trimmed.empty()) return std::nullopt;
  return NumericValue{std::move(*raw), std::move(trimmed)};
}

KernelError settings_error(const std::string& name, const NumericValue& value,
                           const std::string& reason) {
  return KernelError::config(fmt::format("{}={}: {}", name, value.raw, reason));
}

// Has three outcomes: an error, an empty optional for an unset or blank variable, or a value
// inside T's range. For an unsigned T a minus sign counts as an invalid digit, so -5 fails for
// AGENT_CTX but is accepted for AGENT_NUMPREDICT.
template <typename T>
tl::expected<std::optional<T>, KernelError> integer_setting(const EnvLookup& env,
                                                            const std::string& name) {
  const auto value = numeric_value(env, name);
  if (!value) return std::optional<T>{};
  const auto number =
      read_decimal_integer(value->trimmed, std::numeric_limits<T>::is_signed,
                           static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                           static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
  if (!number) return tl::unexpected(settings_error(name, *value, number.error()));
  // An unsigned 64-bit value above the int64 maximum arrives as a negative number with the same
  // bits, and the cast restores it: -1 becomes 18446744073709551615.
  return std::optional<T>(static_cast<T>(*number));
}

tl::expected<std::optional<double>, KernelError> float_setting(const EnvLookup& env,
                                                               const std::string& name) {
  const auto value = numeric_value(env, name);
  if (!value) return std::optional<double>{};
  const auto number = read_decimal_float(value->trimmed);
  if (!number) return tl::unexpected(settings_error(name, *value, number.error()));
  return std::optional<double>(*number);
}

// The view borrows the string, so its source must outlive it. The callers parse within the same
// full expression that holds the temporary returned by env.
std::optional<std::string_view> as_view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// Splits at commas, trims and drops empty pieces: "a, ,b," gives a and b. Order and duplicates are
// kept.
std::vector<std::string> ablation_names(const std::optional<std::string>& value) {
  std::vector<std::string> names;
  if (!value) return names;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim_space(rest.substr(0, comma));
    if (!piece.empty()) names.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

// Beyond the float's range the value becomes an infinity of its sign.
float to_float(double value) {
  // Casting a finite double outside the float range is undefined in C++, so such values are
  // replaced first; 1e39 becomes infinity. Infinities and NaN go through the plain cast.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    return value < 0 ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

}  // namespace

tl::expected<std::int64_t, std::string> read_decimal_integer(std::string_view text, bool is_signed,
                                                             std::int64_t min, std::uint64_t max) {
  if (text.empty()) return tl::unexpected(std::string(kEmptyInteger));
  bool negative = false;
  if (text.front() == '+' || (is_signed && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string(kInvalidDigit));
  }
  std::uint64_t magnitude = 0;
  // The flag lets the scan go on after an overflow, so a bad character further on still decides
  // the error: 99999999999999999999x is an invalid digit, not too large.
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(std::string(kInvalidDigit));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. With
    // 1844674407370955161 read so far, a next digit 5 still fits 64 bits and a 6 sets the flag.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // Negating the int64 minimum directly would overflow, so one is added before the negation and
    // again after it. For int32 this gives 2147483647 + 1 = 2147483648.
    const auto limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (overflow || magnitude > limit) return tl::unexpected(std::string(kTooSmall));
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  if (overflow || magnitude > max) return tl::unexpected(std::string(kTooLarge));
  return static_cast<std::int64_t>(magnitude);
}

// The sign is taken off first because from_chars refuses a leading plus, and it is applied at the
// end to words and digits alike. A second sign, as in +-5, is an invalid literal.
tl::expected<double, std::string> read_decimal_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::string lower = base::asciiLower(text);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Digits must start the text: from_chars would take "inf…" forms and
    // "nan(…)" that the words above already cover.
    if (text.empty() ||
        !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
      return tl::unexpected(std::string(kInvalidFloat));
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The whole text must be consumed, so 1.5x and 1e fail. This check can come before the range
    // error because from_chars moves stop past the number in that case too.
    if (stop != end) return tl::unexpected(std::string(kInvalidFloat));
    if (error == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero, as strtod has it.
      value = std::strtod(std::string(text).c_str(), nullptr);
    } else if (error != std::errc()) {
      return tl::unexpected(std::string(kInvalidFloat));
    }
  }
  return negative ? -value : value;
}

tl::expected<RunEnvSettings, KernelError> read_run_env_settings(
    const EnvLookup& env,
    const std::function<std::optional<std::string>(const std::string&)>& raw_system_file) {
  RunEnvSettings settings;
  const auto context = integer_setting<std::uint32_t>(env, "AGENT_CTX");
  if (!context) return tl::unexpected(context.error());
  if (*context) settings.context_size = **context;
  settings.slim_switch =
      parse_switch_setting("AGENT_SLIM_OUTPUT", as_view(env("AGENT_SLIM_OUTPUT")));
  const auto budget = float_setting(env, "AGENT_TIME_BUDGET_SEC");
  if (!budget) return tl::unexpected(budget.error());
  settings.time_budget_sec = *budget;
  const auto predict = integer_setting<std::int32_t>(env, "AGENT_NUMPREDICT");
  if (!predict) return tl::unexpected(predict.error());
  if (*predict) settings.num_predict = **predict;
  settings.temperature = parse_temperature_setting(as_view(env("AGENT_TEMP")));
  settings.think = parse_think_switch(as_view(env("AGENT_THINK")));
  // A given callback replaces env for this variable; when it returns nothing, env is not asked.
  const auto system_file =
      raw_system_file ? raw_system_file("AGENT_SYSTEM_FILE") : env("AGENT_SYSTEM_FILE");
  if (system_file && !system_file->empty()) settings.system_file = *system_file;
  settings.slim_output = settings.slim_switch == SwitchSetting::unset
                             ? settings.context_size <= kSlimContextLimit
                             : settings.slim_switch == SwitchSetting::on;
  const auto keep_alive = env("AGENT_KEEPALIVE");
  // Tested for blankness but stored untrimmed, spaces included.
  if (keep_alive && !is_blank(*keep_alive)) settings.keep_alive = *keep_alive;
  settings.unattended = env("AGENT_UNATTENDED") == "1";
  settings.ablation = ablation_names(env("AGENT_ABLATION"));
  settings.child_sandbox = env("AGENT_CHILD_SANDBOX") == "1";
  const auto scale = float_setting(env, "AGENT_SLEEP_SCALE");
  if (!scale) return tl::unexpected(scale.error());
  if (*scale) settings.sleep_scale = to_float(**scale);
  const auto prune = integer_setting<std::size_t>(env, "AGENT_PRUNE_KEEP");
  if (!prune) return tl::unexpected(prune.error());
  settings.prune_keep = *prune;
  return settings;
}

}  // namespace kavrik::cli
