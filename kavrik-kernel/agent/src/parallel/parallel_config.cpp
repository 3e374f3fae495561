/*
 * Builds the settings for parallel runs out of loosely typed input. from_json starts from the
 * defaults and apply_env from an existing config, and both pass their pairs to set_key, which
 * finds the field for a key and converts the value with the reader for that field's type. A reader
 * that can make nothing of a value returns none, and the field keeps what it had. The remaining
 * functions take a snapshot of the environment, answer questions about nesting depth and the off
 * switch from such a snapshot, and merge and compile the command rules.
 */
#include "kavrik_agent/parallel/parallel_config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <base/text.h>

#include "kavrik_conversation/text/unicode_space.h"

// POSIX leaves it to the program to declare this variable. It must stay outside the namespace,
// where it would name a different variable.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kavrik {

namespace {

using base::Json;

// Unlike the other readers this one has an answer for each value, so a flag is always overwritten:
// null, 0, an empty array and unknown words such as "enabled" all give false.
bool parallel_read_flag(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const std::string word = base::asciiLower(trim_space(value.get_ref<const std::string&>()));
    return word == "1" || word == "on" || word == "yes" || word == "true";
  }
  return !value.empty();
}

// Numbers, arrays and objects become their JSON text, so 8 reads as "8". Only null gives none.
std::optional<std::string> parallel_read_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::optional<double> parallel_read_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  // Settings from the environment arrive as strings, so numbers have to be accepted in that form
  // too.
  if (value.is_string()) return parallel_number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::uint64_t> parallel_read_count(const Json& value) {
  // Taken before the detour through double, which cannot hold every 64-bit integer:
  // 9007199254740993 would come back as 9007199254740992.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  const std::optional<double> number = parallel_read_number(value);
  // Negative values, infinities and NaN are refused instead of clamped, so "-1" leaves the field
  // as it was.
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  const double truncated = std::trunc(*number);
  // The constant is 2 to the power of 64. Converting a double that large to uint64_t is undefined,
  // so such values become the maximum; smaller ones lose their fraction, as 3.9 gives 3.
  if (truncated >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(truncated);
}

// Null and an empty string give an empty list, which clears the field, while a number or an object
// gives none and leaves it alone. "a, ,b" becomes a and b. Array elements are taken as they are,
// neither trimmed nor split.
std::optional<std::vector<std::string>> parallel_read_text_list(const Json& value) {
  std::vector<std::string> list;
  if (value.is_null()) return list;
  if (value.is_string()) {
    std::string_view rest = value.get_ref<const std::string&>();
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = trim_space(rest.substr(0, comma));
      if (!piece.empty()) list.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return list;
  }
  if (!value.is_array()) return std::nullopt;
  for (const Json& element : value) {
    if (std::optional<std::string> text = parallel_read_text(element)) {
      list.push_back(std::move(*text));
    }
  }
  return list;
}

// The comma always separates, so a pattern containing one must be given as an array element: the
// string "a{1,2}" would turn into the two rules "a{1" and "2}".
void parallel_rules_from_text(std::string_view text, std::vector<CommandRule>& rules) {
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_space(text.substr(0, comma));
    if (!piece.empty()) rules.push_back(CommandRule::deny(std::string(piece), "user_rule"));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

// An absent member and a null one look the same to the caller, which then applies its default.
std::optional<std::string> parallel_rule_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return parallel_read_text(*it);
}

// Accepts null, a comma-separated string, or an array mixing plain patterns and objects. Elements
// of other types, blank strings and objects without a pattern are skipped, and the rest of the
// list still counts.
std::optional<std::vector<CommandRule>> parallel_read_rule_list(const Json& value) {
  std::vector<CommandRule> rules;
  if (value.is_null()) return rules;
  if (value.is_string()) {
    parallel_rules_from_text(value.get_ref<const std::string&>(), rules);
    return rules;
  }
  if (!value.is_array()) return std::nullopt;
  for (const Json& element : value) {
    if (element.is_string()) {
      const std::string_view piece = trim_space(element.get_ref<const std::string&>());
      if (!piece.empty()) rules.push_back(CommandRule::deny(std::string(piece), "user_rule"));
      continue;
    }
    if (!element.is_object()) continue;
    std::optional<std::string> pattern = parallel_rule_member(element, "pattern");
    if (!pattern || pattern->empty()) continue;
    // {"pattern": "curl", "severity": null} becomes a rule with severity "deny" and an empty
    // reason.
    rules.push_back(CommandRule{std::move(*pattern),
                                parallel_rule_member(element, "severity").value_or("deny"),
                                parallel_rule_member(element, "reason").value_or("")});
  }
  return rules;
}

// Members that are not numbers are dropped. If nothing remains the result is none, so an empty
// object cannot wipe the current map; otherwise the new map replaces the old one as a whole,
// without merging.
std::optional<std::map<std::string, double>> parallel_read_number_map(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, double> map;
  for (const auto& [key, member] : value.items()) {
    if (const std::optional<double> number = parallel_read_number(member)) map[key] = *number;
  }
  if (map.empty()) return std::nullopt;
  return map;
}

// The one place where "unreadable means unchanged" is carried out. An empty list is still a value
// and does overwrite the field.
template <typename T, typename Reader>
void parallel_store(T& field, const Json& value, Reader reader) {
  if (auto read = reader(value)) field = std::move(*read);
}

void parallel_set_text_key(ParallelConfig& config, std::string_view key, const Json& value) {
  const std::optional<std::string> text = parallel_read_text(value);
  if (!text) return;
  const std::string trimmed(trim_space(*text));
  // The model name may be set to an empty string; only null leaves it unchanged.
  if (key == "child_model") {
    config.child_model = trimmed;
    return;
  }
  // The directory name has to remain relative and must not climb upwards, so a leading slash or
  // ".." anywhere, even inside "a..b", keeps the previous name.
  if (trimmed.empty() || trimmed.front() == '/' || trimmed.find("..") != std::string::npos) {
    return;
  }
  config.dispatch_dirname = trimmed;
}

}  // namespace

// Reads a whole string as a number, with spaces around it and one sign allowed. Infinity and NaN
// are valid results here; parallel_read_count turns them away afterwards.
std::optional<double> parallel_number_text(std::string_view raw) {
  std::string_view text = trim_space(raw);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign is already taken off, so another one, as in "+-5", makes the text invalid.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const std::string lower = base::asciiLower(text);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // from_chars knows spellings of infinity and NaN of its own; requiring a digit or a point limits
  // those to the words handled above.
  if (!base::isAsciiDigit(text.front()) && text.front() != '.') return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Text left over spoils the number: "600s" stops at the s, and "0x10" stops after the 0.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as a float parser does.
    value = std::strtod(std::string(text).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Each table pairs key names with pointers to members of one type, so a new setting of a known
// type needs only a row in the matching table. Names are compared exactly, and a key found nowhere
// is ignored without notice.
void ParallelConfig::set_key(std::string_view key, const Json& value) {
  struct FlagKey {
    std::string_view name;
    bool ParallelConfig::*field;
  };
  struct CountKey {
    std::string_view name;
    std::uint64_t ParallelConfig::*field;
  };
  struct NumberKey {
    std::string_view name;
    double ParallelConfig::*field;
  };
  struct ListKey {
    std::string_view name;
    std::vector<std::string> ParallelConfig::*field;
  };
  static constexpr FlagKey kFlags[] = {
      {"enabled", &ParallelConfig::enabled},
      {"allow_parent_eviction", &ParallelConfig::allow_parent_eviction},
      {"allow_overwrite_existing", &ParallelConfig::allow_overwrite_existing},
      {"child_allow_commands", &ParallelConfig::child_allow_commands},
      {"retry_on_severe", &ParallelConfig::retry_on_severe}};
  static constexpr CountKey kCounts[] = {
      {"child_ctx", &ParallelConfig::child_ctx},
      {"min_pending_items", &ParallelConfig::min_pending_items},
      {"min_dispatchable", &ParallelConfig::min_dispatchable},
      {"hard_cap", &ParallelConfig::hard_cap},
      {"max_retries", &ParallelConfig::max_retries},
      {"max_depth", &ParallelConfig::max_depth},
      {"max_denies_per_child", &ParallelConfig::max_denies_per_child}};
  static constexpr NumberKey kNumbers[] = {
      {"ram_reserve_bytes", &ParallelConfig::ram_reserve_bytes},
      {"runtime_overhead_bytes", &ParallelConfig::runtime_overhead_bytes},
      {"process_overhead_bytes", &ParallelConfig::process_overhead_bytes},
      {"per_task_timeout_s", &ParallelConfig::per_task_timeout_s},
      {"verify_timeout_s", &ParallelConfig::verify_timeout_s},
      {"poll_interval_s", &ParallelConfig::poll_interval_s},
      {"audit_poll_interval_s", &ParallelConfig::audit_poll_interval_s},
      {"ram_utilization_cap", &ParallelConfig::ram_utilization_cap},
      {"bytes_per_param", &ParallelConfig::bytes_per_param},
      {"weight_overhead", &ParallelConfig::weight_overhead},
      {"max_child_params_b", &ParallelConfig::max_child_params_b}};
  static constexpr ListKey kLists[] = {
      {"child_allowed_tools", &ParallelConfig::child_allowed_tools},
      {"core_system_dir_patterns", &ParallelConfig::core_system_dir_patterns},
      {"sensitive_dir_patterns", &ParallelConfig::sensitive_dir_patterns},
      {"system_dir_patterns", &ParallelConfig::system_dir_patterns},
      {"read_allow_patterns", &ParallelConfig::read_allow_patterns},
      {"veto_patterns", &ParallelConfig::veto_patterns},
      {"simple_patterns", &ParallelConfig::simple_patterns}};

  for (const FlagKey& entry : kFlags) {
    if (entry.name == key) {
      // Assigned directly, as the flag reader has no "unreadable" result: a null here switches the
      // flag off.
      this->*entry.field = parallel_read_flag(value);
      return;
    }
  }
  for (const CountKey& entry : kCounts) {
    if (entry.name == key) return parallel_store(this->*entry.field, value, parallel_read_count);
  }
  for (const NumberKey& entry : kNumbers) {
    if (entry.name == key) return parallel_store(this->*entry.field, value, parallel_read_number);
  }
  for (const ListKey& entry : kLists) {
    if (entry.name == key) {
      return parallel_store(this->*entry.field, value, parallel_read_text_list);
    }
  }
  if (key == "child_model" || key == "dispatch_dirname") {
    return parallel_set_text_key(*this, key, value);
  }
  if (key == "dangerous_command_patterns") {
    return parallel_store(dangerous_command_patterns, value, parallel_read_rule_list);
  }
  if (key == "extra_dangerous_command_patterns") {
    return parallel_store(extra_dangerous_command_patterns, value, parallel_read_rule_list);
  }
  // Last in the chain; any other key falls through and changes nothing.
  if (key == "kv_bytes_per_1k_token") {
    parallel_store(kv_bytes_per_1k_token, value, parallel_read_number_map);
  }
}

// Anything but an object gives the plain defaults. The order of the members does not matter,
// because no two keys write the same field.
ParallelConfig ParallelConfig::from_json(const Json& parallel) {
  ParallelConfig config = parallel_defaults();
  if (!parallel.is_object()) return config;
  for (const auto& [key, value] : parallel.items()) config.set_key(key, value);
  return config;
}

// Returns a changed copy and leaves this config alone. Applied to the result of from_json, it lets
// the environment win over the file settings.
ParallelConfig ParallelConfig::apply_env(const std::map<std::string, std::string>& env) const {
  static constexpr std::pair<std::string_view, std::string_view> kVariables[] = {
      {"AGENT_PARALLEL_MODEL", "child_model"},
      {"AGENT_PARALLEL_CTX", "child_ctx"},
      {"AGENT_PARALLEL_MIN_ITEMS", "min_pending_items"},
      {"AGENT_PARALLEL_MIN_DISPATCH", "min_dispatchable"},
      {"AGENT_PARALLEL_MAX", "hard_cap"},
      {"AGENT_PARALLEL_TIMEOUT", "per_task_timeout_s"},
      {"AGENT_PARALLEL_DEPTH", "max_depth"}};
  ParallelConfig config = *this;
  for (const auto& [variable, key] : kVariables) {
    const auto it = env.find(std::string(variable));
    // A variable set to nothing counts as unset, so it cannot blank out the configured model.
    if (it == env.end() || it->second.empty()) continue;
    // Wrapped as a JSON string, the value takes the same path as a configured one:
    // AGENT_PARALLEL_MAX=4 sets hard_cap to 4, while "many" leaves it as it was.
    config.set_key(key, Json(it->second));
  }
  return config;
}

ParallelConfig parallel_defaults() { return ParallelConfig{}; }

// Copies names and values, so later changes to the environment do not show in the result. No other
// thread may modify the environment during the walk.
std::map<std::string, std::string> parallel_env() {
  std::map<std::string, std::string> snapshot;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first '=', so "A=b=c" yields A with the value "b=c". If a name occurs twice,
    // emplace keeps the first entry.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    snapshot.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return snapshot;
}

std::uint64_t parallel_depth(const std::map<std::string, std::string>& env) {
  // The returned view points into the map's own string, not into a temporary, and stays valid as
  // long as `env` does.
  auto trimmed_value = [&](const char* name) -> std::string_view {
    const auto it = env.find(name);
    return it == env.end() ? std::string_view() : trim_space(it->second);
  };
  std::string_view text = trimmed_value("PELLIMAR_DEPTH");
  // The second name is consulted only if the first is absent or blank. A first value that is
  // present but malformed gives 0 without a look at the second.
  if (text.empty()) text = trimmed_value("OSTRAVEL_DEPTH");
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !base::isAsciiDigit(text.front())) return 0;
  std::uint64_t depth = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, depth);
  // The digits must fill the whole text and fit 64 bits: "+2" gives 2, while "2a" and an
  // overflowing number give 0.
  if (ec != std::errc() || ptr != end) return 0;
  return depth;
}

// True means parallel runs are switched off. Only the four words below do that; an unset or blank
// variable, or any other text, does not.
bool parallel_kill_switch(const std::map<std::string, std::string>& env) {
  const auto it = env.find("AGENT_PARALLEL");
  if (it == env.end()) return false;
  const std::string word = base::asciiLower(trim_space(it->second));
  return word == "0" || word == "no" || word == "off" || word == "false";
}

// A configured list replaces the built-in rules, and an empty one brings them back; the extra
// rules are appended in either case. With 2 configured and 1 extra rule the result has 3, and with
// only the extra one it is the built-in set plus 1.
std::vector<CommandRule> default_command_rules(const ParallelConfig& config) {
  std::vector<CommandRule> rules = config.dangerous_command_patterns.empty()
                                       ? default_command_rules()
                                       : config.dangerous_command_patterns;
  rules.insert(rules.end(), config.extra_dangerous_command_patterns.begin(),
               config.extra_dangerous_command_patterns.end());
  return rules;
}

std::vector<CompiledCommandRule> effective_command_rules(const ParallelConfig& config) {
  std::vector<CompiledCommandRule> compiled;
  // The loop owns the temporary list, so each rule can be moved into the compiler. A rule that
  // yields no compiled form is left out, and the others keep their order.
  for (CommandRule& rule : default_command_rules(config)) {
    if (auto ready = compile_command_rule(std::move(rule))) compiled.push_back(std::move(*ready));
  }
  return compiled;
}

}  // namespace kavrik
