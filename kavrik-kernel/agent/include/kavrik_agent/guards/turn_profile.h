#pragma once
// How much of the turn loop's machinery a turn switches on: the turn
// profile (which system prompt identity, which finish gates a `finish` call
// must pass, and the optional behaviours), its one-line description for the
// trace, and the tool categories a user instruction asks for.
//
// Threading: plain values and pure functions, safe from any thread.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace kavrik {

// The finish gates a `finish` call must pass, as a 16-bit set. Bits 0 to 9
// name the gates in the order they are checked; bits 10 to 15 name none.
struct FinishGateSet {
  enum Gate : std::uint16_t {
    delivery = 1u << 0,
    tests = 1u << 1,
    claims = 1u << 2,
    claimed_files = 1u << 3,
    named_files = 1u << 4,
    named_writes = 1u << 5,
    plan_files = 1u << 6,
    plan_sync = 1u << 7,
    re_read = 1u << 8,
    wrap_up = 1u << 9,
  };
  static constexpr std::uint16_t kNone = 0;
  static constexpr std::uint16_t kAll = 1023;
  static constexpr std::uint16_t kAllButNamedWrites = 991;

  std::uint16_t bits = 0;

  bool has(Gate gate) const { return (bits & gate) != 0; }
  friend bool operator==(const FinishGateSet&, const FinishGateSet&) = default;
};

// "none" for 0, "all" for 1023, "all but named writes" for 991, otherwise
// the names of bits 0 to 9 that are set, in bit order, joined by `separator`
// (empty when none of them is set).
std::string finish_gate_text(FinishGateSet gates, std::string_view separator = "+");

// Which system prompt a turn builds: the task agent with its identity text
// (which may hold the placeholders "{PLATFORM_LINE}" and "{USER_HOME}"), the
// conversational assistant, or a sub-agent doing one file task.
struct PromptIdentity {
  enum class Kind { task, chat, child };
  Kind kind = Kind::task;
  // The identity text of a task identity; empty otherwise. Static text.
  std::string_view text;

  friend bool operator==(const PromptIdentity&, const PromptIdentity&) = default;
};

// The per-policy switches of a turn; a plain value copied per turn.
struct TurnProfile {
  PromptIdentity identity;
  // "coding", "general", "unattended" or "child".
  std::string_view name;
  FinishGateSet finish_gates;
  // A plain-text reply (and repeated empty replies) ends the turn.
  bool text_ends_turn = false;
  // decide_intent is consulted; when off the turn's intent is task.
  bool classify_intent = false;
  // The final intent sets the turn mode; when off every turn is a task.
  bool intent_routing = false;
  // Parallel dispatch to sub-agents may run.
  bool dispatch = false;
  // The scope gate may extract the request's scope.
  bool scope_gate = false;
  // The circling checkpoint is active.
  bool checkpoint = false;

  friend bool operator==(const TurnProfile&, const TurnProfile&) = default;
};

// The profile a sub-agent's turns use in place of the policy's: identity
// child, name "child", gates delivery+tests+claims+claimed files+wrap-up
// (527), every flag off.
TurnProfile child_turn_profile();

// "{name}: text ends turn {on|off}, finish gates {gate text}, intent routing
// {..}, dispatch {..}, scope gate {..}, checkpoint {..}".
std::string describe_turn_profile(const TurnProfile& profile);

// The tool groups an instruction asks for, from plain substring tests on
// its lower-cased text: a set of "code", "files", "mcp", "memory", "web"
// (in that order), never empty. "code" brings "files"; an instruction with
// no cue gets "code", "files" and "web".
std::set<std::string> task_tool_categories(std::string_view text);

}  // namespace kavrik
