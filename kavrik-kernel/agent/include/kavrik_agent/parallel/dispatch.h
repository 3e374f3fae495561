#pragma once
// Dispatch planning: whether the open items of the plan go to child agents
// that run a small model side by side, and which. Silent pre-checks first
// (a sub-agent, the kill switch, a conversation already dispatched or too
// short, dispatching off), then the gates (nesting depth, child model, plan
// size, classification, capacity), each with its reason; when every gate
// passes the dispatchable items go to the execution step. The planner never
// fails: its outputs are the conversation it returns and the events it
// emits.
//
// Threading: runs on the turn loop's thread and blocks it, the capacity
// probe's network call included. The setup is only read.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/parallel/parallel_config.h"
#include "kavrik_agent/parallel/plan_file.h"
#include "kavrik_agent/parallel/probe.h"
#include "kavrik_agent/parallel/trigger.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/process/child_hooks.h"

namespace kavrik {

// The text that begins the user message a dispatch adds once it ran.
inline constexpr std::string_view kParallelDispatchMark = "[parallel-dispatch]";

// Asks for the capacity plan of a child model under the settings.
using CapacityPlanner =
    std::function<CapacityPlan(std::string_view child_model, const ParallelConfig& settings)>;

// What every agent holds for dispatching, built with the agent.
struct DispatchSetup {
  // The parallel settings, the agent's own copy.
  ParallelConfig config;
  // The model server's base URL; the production capacity probes ask it.
  std::string server_url;
  // The program each child runs; none: this program.
  std::optional<std::string> child_program;
  // The environment snapshot taken when the agent was built: the kill
  // switch and the depth are read from it, and children start from a copy.
  std::map<std::string, std::string> env;
  // The agent's cancel flag; every child run watches it.
  CancelFlag cancel;
  // Replaces probe_dispatch_capacity when set.
  CapacityPlanner probe;
  // Replaces the built-in child launcher when set.
  std::optional<ChildHooks> launcher;
  // This agent was itself built as a sub-agent.
  bool child_mode = false;
};

// A log line or a phase record (a JSON object with "phase").
struct DispatchEvent {
  std::variant<std::string, base::Json> value;

  static DispatchEvent line(std::string text) { return DispatchEvent{std::move(text)}; }
  static DispatchEvent phase(base::Json record) { return DispatchEvent{std::move(record)}; }
};

using DispatchEmit = std::function<void(DispatchEvent)>;

// The planning decision.
struct DispatchOutcome {
  // True only when every gate passed.
  bool dispatch = false;
  // Exactly one reason on every path.
  std::vector<std::string> reasons;
  // Once the probe was asked.
  std::optional<CapacityPlan> capacity;
  // The dispatchable items and the held-back ones, each in plan order.
  std::vector<PlanItem> items;
  std::vector<SkippedItem> held;
};

// The gates, in order, over the plan file "todo.json" of `plan_dir`.
// Precondition: the silent pre-checks have passed.
DispatchOutcome plan_dispatch(const DispatchSetup& setup, const std::filesystem::path& plan_dir);

// The conversation to go on with: unchanged when a silent pre-check holds
// (nothing emitted) or a gate fails ("[parallel] not dispatching: ..."
// emitted); after "[parallel] triggered: ..." the execution step's result.
std::vector<Message> plan_parallel_dispatch(std::vector<Message> messages,
                                            const DispatchSetup& setup,
                                            const std::filesystem::path& workdir,
                                            const std::filesystem::path& plan_dir,
                                            const DispatchEmit& emit);

// Runs the dispatchable items on children (dispatch_jobs.h), hands the
// phase records to `emit` once the last child has ended, copies the
// outputs back, marks their plan items done and adds the one
// "[parallel-dispatch]" summary message when there is something to say.
std::vector<Message> execute_parallel_dispatch(
    std::vector<Message> messages, const std::vector<PlanItem>& items, std::string_view child_model,
    const std::filesystem::path& workdir, const std::filesystem::path& plan_dir,
    std::uint64_t depth, const DispatchSetup& setup, const DispatchEmit& emit);

}  // namespace kavrik
