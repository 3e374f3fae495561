#pragma once
// ParallelConfig: every setting of the parallel sub-agents, assembled in
// three layers, each over the one before: the built-in defaults
// (parallel_defaults), the `parallel` object of config.json (from_json, one
// member at a time in the file's order) and seven environment variables
// (apply_env over a parallel_env snapshot). No value of the `parallel`
// object is ever reported as malformed: an unknown key is ignored and a
// value that cannot be read leaves the setting as it was.
//
// Also here: the nesting depth and the kill switch read from an environment
// snapshot, the command rules of a sub-agent as written in the settings
// (the built-in list and the compiled form the child gate tests), and the
// fallback of an empty pattern list to its built-in list.
//
// Threading: plain values and pure functions, safe from any thread;
// parallel_env reads the process environment.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/parallel/parallel_lists.h"
#include "kavrik_tools/safety/command_rule.h"

namespace kavrik {

// A fresh list of a built-in list's entries.
template <std::size_t N>
std::vector<std::string> parallel_list(const std::array<std::string_view, N>& entries) {
  return std::vector<std::string>(entries.begin(), entries.end());
}

// The settings of the parallel sub-agents; a copy is a deep copy.
struct ParallelConfig {
  bool enabled = false;
  bool allow_parent_eviction = false;
  bool allow_overwrite_existing = false;
  bool child_allow_commands = false;
  bool retry_on_severe = false;
  // Empty: not configured.
  std::string child_model;
  // Never empty, never begins with "/", never contains "..".
  std::string dispatch_dirname = "_dispatch";
  std::uint64_t child_ctx = 8192;
  std::uint64_t min_pending_items = 6;
  std::uint64_t min_dispatchable = 2;
  std::uint64_t hard_cap = 2;
  std::uint64_t max_retries = 1;
  std::uint64_t max_depth = 1;
  std::uint64_t max_denies_per_child = 3;
  double ram_reserve_bytes = 1610612736.0;
  double runtime_overhead_bytes = 858993459.0;
  double process_overhead_bytes = 214748365.0;
  double per_task_timeout_s = 900.0;
  double verify_timeout_s = 300.0;
  double poll_interval_s = 0.5;
  double audit_poll_interval_s = 5.0;
  double ram_utilization_cap = 0.7;
  double bytes_per_param = 1000000000.0;
  double weight_overhead = 1.25;
  double max_child_params_b = 8.0;
  // Key-value cache bytes per 1000 tokens, by model size in billions.
  std::map<std::string, double> kv_bytes_per_1k_token = {
      {"2.5", 67108864.0}, {"4.5", 157286400.0}, {"8.0", 262144000.0}};
  std::vector<std::string> child_allowed_tools = parallel_list(kDefaultChildTools);
  // Empty stands for the built-in list of each.
  std::vector<std::string> core_system_dir_patterns;
  std::vector<std::string> sensitive_dir_patterns;
  std::vector<std::string> system_dir_patterns;
  // Taken as configured; no built-in list.
  std::vector<std::string> read_allow_patterns;
  std::vector<std::string> veto_patterns = parallel_list(kDefaultVetoPatterns);
  std::vector<std::string> simple_patterns = parallel_list(kDefaultSimplePatterns);
  // Empty stands for the built-in rules.
  std::vector<CommandRule> dangerous_command_patterns;
  std::vector<CommandRule> extra_dangerous_command_patterns;

  // Applies one member of the `parallel` object (exact, case-sensitive
  // key) read by the key's kind; unknown keys and unreadable values change
  // nothing. Never reports anything.
  void set_key(std::string_view key, const base::Json& value);

  // The defaults with every member of `parallel` applied in the object's
  // order; anything but an object gives the defaults.
  static ParallelConfig from_json(const base::Json& parallel);

  // The seven AGENT_PARALLEL_* variables of the snapshot, in table order,
  // each applied as a JSON string when its value has at least one
  // character. An empty snapshot changes nothing.
  ParallelConfig apply_env(const std::map<std::string, std::string>& env) const;

  friend bool operator==(const ParallelConfig&, const ParallelConfig&) = default;
};

// The settings with their built-in defaults (dispatching off).
ParallelConfig parallel_defaults();

// A snapshot of the process environment, taken afresh on every call.
std::map<std::string, std::string> parallel_env();

// A numeric text as the settings read it: trimmed, then a decimal number
// with optional sign, fraction and exponent, or inf, infinity and nan in any
// letter case; none for anything else.
std::optional<double> parallel_number_text(std::string_view text);

// The nesting depth of the running process: PELLIMAR_DEPTH, or
// OSTRAVEL_DEPTH when the first is missing or blank, trimmed and read as an
// unsigned decimal with an optional "+"; anything else (a sign "-", another
// character, a number beyond the range) and no variable give 0.
std::uint64_t parallel_depth(const std::map<std::string, std::string>& env);

// True when AGENT_PARALLEL, trimmed and in any letter case, is "0", "no",
// "off" or "false": no dispatch whatever the settings say. Any other value,
// or none, switches nothing on.
bool parallel_kill_switch(const std::map<std::string, std::string>& env);

// A copy of the configured list when it has an entry, else a fresh list of
// the built-in entries.
template <std::size_t N>
std::vector<std::string> patterns_or_default(const std::vector<std::string>& configured,
                                             const std::array<std::string_view, N>& defaults) {
  if (!configured.empty()) return configured;
  return parallel_list(defaults);
}

// The 41 built-in command rules of a sub-agent, in their fixed order.
std::vector<CommandRule> default_command_rules();

// The settings' rule list (the built-in rules when the settings name
// none), followed by the extra rules.
std::vector<CommandRule> default_command_rules(const ParallelConfig& config);

// default_command_rules(config) compiled, order kept; a rule whose pattern
// does not compile is left out without a message.
std::vector<CompiledCommandRule> effective_command_rules(const ParallelConfig& config);

}  // namespace kavrik
