#pragma once
// The safety gate: for every tool call of the model, allow or refuse with a
// bracketed text that goes back to the model. File tools are checked on
// their path (outside the working directory, sensitive files, system
// folders, a declined write retried under another path); shell commands on
// what they run and write (dangerous operations, PowerShell download-and-
// execute, package removal, system changes, recursive deletes, write
// targets, paths outside the working directory). Some checks ask a person
// through the PermissionAsker; in an unattended run every question is
// refused. Calls the first layer allows pass the scope gate, which holds
// back code writes and builds under a tracker or docs instruction.
//
// An allow-all answer covers only the question it answered (that tool and
// that kind of question); writes to sensitive files and system folders stay
// refused whatever was answered before.
//
// Threading: one gate per agent, used from the thread that runs the turn;
// a question blocks that thread until the asker returns.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/scope/request_scope.h"

namespace kavrik {

// A write a person declined: its file name, the resolved path, and the turns
// since (0 in the turn it was declined).
struct DeclinedWrite {
  std::string file_name;
  std::string path;
  std::uint8_t age = 0;

  bool operator==(const DeclinedWrite&) const = default;
};

// The user's instruction of the turn and its scope class.
struct ScopeContext {
  std::string instruction;
  ScopeClass scope_class = ScopeClass::Mixed;
};

// How the gate checks a call's path argument: not at all, as a read
// (outside the working directory, sensitive files), or as a write (also
// system folders and a declined write retried under another path).
enum class GatePath : std::uint8_t { none, read, write };

// What the gate reads of one prepared tool call. The path check is a fact
// of the tool, taken from its row of the tool table.
struct GateCall {
  std::string tool;
  // The path argument of a path tool; empty otherwise.
  std::string path;
  // The command of run_bash; empty otherwise.
  std::string command;
  GatePath path_check = GatePath::none;
};

// The answer of ask_or_refuse.
struct AskOutcome {
  bool allowed = false;
  bool allow_all = false;
  // For a refusal: whether a person declined (rather than nobody there).
  bool by_user = false;
  // For a refusal: its text.
  std::string text;
};

// How many turns a declined write is remembered (its own and five more).
inline constexpr std::uint8_t kDeclinedWriteTurns = 6;

class SafetyGate {
 public:
  // The asker must outlive the gate.
  SafetyGate(SafetyPolicy policy, PermissionAsker& asker, EnvLookup env = process_env());

  // The per-turn update: the turn's scope (none when the scope gate is off),
  // the mode, the scope allowance cleared, declined writes aged by one and
  // those of age 6 or more forgotten.
  void start_turn(std::optional<ScopeContext> scope, ScopeGateMode mode);

  // Puts a question to a person, or refuses when the run is unattended.
  AskOutcome ask_or_refuse(std::string_view tool, std::string_view path,
                           const std::filesystem::path& workdir, std::string_view action,
                           std::string_view object);
  // A write to `resolved` of a file name a person declined elsewhere: the
  // refusal text, or none when the write may go on.
  std::optional<std::string> substitute_check(std::string_view tool, const std::string& resolved,
                                              const std::filesystem::path& workdir);
  void record_declined_write(const std::string& path);
  void forget_declined_path(const std::string& path);
  // Remembers an allow-all answer to one kind of question (its action).
  void allow_tool_for_session(std::string_view tool, std::string_view action);
  bool session_allows(std::string_view tool, std::string_view action) const;

  // Sets last_outcome to the refusal and gives its verdict.
  SafetyVerdict refuse(bool by_user, RefusalKind kind, std::string text);

  const SafetyPolicy& policy() const { return policy_; }
  // Adds a folder that counts as inside from now on (the launch folder).
  void allow_dir(std::string dir) { policy_.allowed_dirs.push_back(std::move(dir)); }
  const EnvLookup& env() const { return env_; }
  PermissionAsker& asker() { return asker_; }

  // The outcome of the latest check; ok unless it refused.
  ToolOutcome last_outcome = ToolOutcome::ok();
  std::vector<DeclinedWrite> declined_writes;
  std::vector<std::string> would_ask_notes;
  std::optional<ScopeContext> scope;
  ScopeGateMode scope_mode = ScopeGateMode::On;
  bool scope_allowed_this_turn = false;

 private:
  SafetyPolicy policy_;
  PermissionAsker& asker_;
  EnvLookup env_;
  // (tool, action) pairs a person allowed for the session.
  std::set<std::pair<std::string, std::string>> session_allowed_;
};

// The per-turn update of what tool execution reads, run once at each turn's
// set-up: the scope installed when the scope gate is active for the turn
// (none otherwise), the scope allowance cleared, and the remembered declined
// writes aged (saturating at 255) with those above 5 dropped.
void age_tracker_entries(SafetyGate& gate, std::optional<ScopeContext> scope, bool scope_active,
                         ScopeGateMode mode);

// The whole check of one call: the first layer, then the scope gate.
SafetyVerdict safety_gate(SafetyGate& gate, const GateCall& call,
                          const std::filesystem::path& workdir);

// The first layer for run_bash.
SafetyVerdict check_shell_command(SafetyGate& gate, std::string_view command,
                                  const std::filesystem::path& workdir);

}  // namespace kavrik
