// batch_tools: several calls in one. Every item passes the checks of a
// single call: the turn's availability check, the intake and its gates,
// the hooks around it; each item's outcome is kept.

#include <algorithm>
#include <optional>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/tools/tool_aliases.h"
#include "kavrik_tools/tools/tool_executor.h"
#include "kavrik_tools/tools/tool_runner.h"
#include "tools/call_steps.h"
#include "tools/tool_arms.h"

namespace kavrik::detail {
namespace {

// text stays unset until the item has an answer. The outcome starts as an error, so an item that
// never gets one counts as failed.
struct BatchSlot {
  std::optional<std::string> text;
  ToolOutcome outcome = ToolOutcome::error();
  bool network = false;
};

struct NetworkItem {
  std::size_t index = 0;
  StartedCall started;
};

// calls and slots run in parallel by index. The second item, for read_file, is headed "### [2]
// read_file". Each text is cut on its own, so a long one does not use up the room of the others.
std::string batch_answer(const std::vector<BatchCall>& calls, const std::vector<BatchSlot>& slots) {
  std::string answer;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) {
      answer += "\n\n";
    }
    answer +=
        "### [" + std::to_string(i + 1) + "] " + (calls[i].tool.empty() ? "?" : calls[i].tool);
    answer += "\n";
    answer += slots[i].text ? truncate_chars(*slots[i].text, kBatchBlockChars) : "(failed)";
  }
  return answer;
}

// Runs the network items on threads and finishes each on this thread.
void run_network_items(ToolContext& context, const std::vector<BatchCall>& calls,
                       std::vector<NetworkItem>& items, std::vector<BatchSlot>& slots) {
  std::vector<std::pair<std::size_t, PreparedCall>> prepared;
  prepared.reserve(items.size());
  for (const NetworkItem& item : items) {
    // The call is copied, as finish_tool_call still needs item.started afterwards.
    prepared.emplace_back(item.index, item.started.call);
  }
  // Sized and indexed by slot, not by position in items: with network calls at 0 and 2 of three,
  // entry 1 stays empty.
  std::vector<std::optional<ToolResult>> results(slots.size());
  for (auto& [index, result] : run_network_results(context, prepared)) {
    results[index] = std::move(result);
  }
  for (NetworkItem& item : items) {
    // The slot keeps no text, which batch_answer shows as "(failed)".
    if (!results[item.index]) {
      continue;
    }
    ToolResult finished = finish_tool_call(context, item.started, calls[item.index].args,
                                           std::move(*results[item.index]));
    slots[item.index].text = std::move(finished.text);
    slots[item.index].outcome = finished.outcome;
  }
}

}  // namespace

// A batch that is not well formed fails the call; the text tells the
// model how to call again.
ToolResult run_batch_tools(ToolContext& context, prepared::BatchTools& call) {
  if (call.calls.empty()) {
    return ToolResult::error(
        "[batch_tools: a calls array is required, of the form [{tool, args}, ...]]");
  }
  std::vector<BatchCall>& calls = call.calls;
  // Calls past the limit are dropped here, so they neither run nor appear in the answer.
  calls.resize(std::min(calls.size(), kBatchCallLimit));
  // Checked for the whole batch before any item starts, so a refused batch has run nothing.
  if (std::any_of(calls.begin(), calls.end(), [](const BatchCall& item) {
        return is_tool(item.tool, ToolName::batch_tools);
      })) {
    return ToolResult::error("[batch_tools: nested batch_tools is not allowed]");
  }
  std::vector<BatchSlot> slots(calls.size());
  std::vector<NetworkItem> network;
  // The first pass settles refusals and starts the network items; the others wait for the last
  // pass. A network item listed last therefore runs before a plain one listed first.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string_view canonical = canonical_tool_name(calls[i].tool);
    if (context.availability_check) {
      if (auto refusal = context.availability_check(canonical)) {
        // The set text also keeps the last pass from running the item. Its outcome stays at the
        // initial error.
        slots[i].text = std::move(*refusal);
        continue;
      }
    }
    if (!is_network_tool_name(canonical)) {
      continue;
    }
    // Set before the start, so that a network item left without a result is not run again below.
    slots[i].network = true;
    auto started = start_tool_call(context, calls[i].tool, calls[i].args);
    if (!started) {
      slots[i].text = std::move(started.error().text);
      slots[i].outcome = started.error().outcome;
      continue;
    }
    network.push_back({i, std::move(*started)});
  }
  if (!network.empty()) {
    run_network_items(context, calls, network, slots);
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (slots[i].text || slots[i].network) {
      continue;
    }
    ToolResult result = run_tool_road(context, calls[i].tool, calls[i].args);
    slots[i].text = std::move(result.text);
    slots[i].outcome = result.outcome;
  }
  // Cleared only after the items have run with this same context, so the list ends up with one
  // outcome for each slot, in order.
  context.batch_outcomes.clear();
  ToolResult answer = ToolResult::ok(batch_answer(calls, slots));
  for (const BatchSlot& slot : slots) {
    context.batch_outcomes.push_back(slot.outcome);
    // The first refusal becomes the outcome of the batch; errors do not. Items that end ok, error
    // and refused for scope give a scope refusal, while ok and error alone leave the answer ok.
    if (slot.outcome.is_refused() && !answer.outcome.is_refused()) {
      answer.outcome = slot.outcome;
    }
  }
  context.outcome = answer.outcome;
  return answer;
}

}  // namespace kavrik::detail
