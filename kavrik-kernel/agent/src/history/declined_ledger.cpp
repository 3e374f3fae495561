/*
 * Rewrites earlier turns in which the user declined a tool call, so that the history states the
 * refusal. reattribute_declined_writes cuts the messages at the user turn starts, copies turns
 * without a decline unchanged and sends the others through rebuild_turn. That function drops the
 * replies and finish calls that follow the first decline and closes the turn with a user message
 * naming the declined calls. The last turn is copied as it stands, and the result is nullopt when
 * no earlier turn holds a decline.
 */
#include "kavrik_agent/history/declined_ledger.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>

#include <fmt/format.h>

#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {
namespace {

// The shorter prefix also matches results that start with kDeclinedCall. It finds the decline
// point; the longer one decides whether the call is named in the ledger line.
constexpr std::string_view kDeclinedResult = "[safety gate: the user declined";
constexpr std::string_view kDeclinedCall = "[safety gate: the user declined this call";
// The order is the priority: a call with both a path and a command is described by its path.
constexpr std::array<const char*, 3> kTargetKeys = {"path", "command", "url"};

// The role test keeps a user or assistant message that merely quotes the marker from counting as a
// decline.
bool starts_trimmed(const Message& message, std::string_view prefix) {
  return message.role == Role::Tool && trim_space_start(message.content).starts_with(prefix);
}

// "{name} {first of path, command, url that is a string}", trimmed.
std::string call_description(const ToolCall& call) {
  std::string value;
  if (call.function.arguments.is_object()) {
    for (const char* key : kTargetKeys) {
      const auto found = call.function.arguments.find(key);
      if (found != call.function.arguments.end() && found->is_string()) {
        value = found->get<std::string>();
        break;
      }
    }
  }
  // Trimming removes the blank left when no target was found. The std::string is built before the
  // joined temporary dies, so the trimmed view does not dangle.
  return std::string(trim_space(call.function.name + " " + value));
}

// True for an empty call list as well, so rebuild_turn tests for that case first.
bool only_finish_calls(const Message& message) {
  return std::all_of(
      message.tool_calls.begin(), message.tool_calls.end(),
      [](const ToolCall& call) { return is_tool(call.function.name, ToolName::finish); });
}

// Copies the turn messages[begin, end) up to its decline point and appends
// the ledger line.
void rebuild_turn(const std::vector<Message>& messages, std::size_t begin, std::size_t end,
                  std::size_t number, std::vector<Message>& out) {
  // The search has no end check: the caller must pass a range that holds a decline.
  std::size_t decline = begin;
  while (!starts_trimmed(messages[decline], kDeclinedResult)) ++decline;
  const std::size_t i = decline - begin;

  // Results are paired with calls by order, oldest first, not by an id. The pointers refer into
  // messages, which must not change meanwhile.
  std::deque<const ToolCall*> pending;
  std::vector<std::string> targets;
  std::size_t finish_results_to_drop = 0;
  for (std::size_t at = begin; at < end; ++at) {
    const Message& message = messages[at];
    const std::size_t j = at - begin;
    switch (message.role) {
      case Role::System:
        out.push_back(message);
        break;
      case Role::User:
        // User messages that follow the decline within the same turn are left out.
        if (j <= i) out.push_back(message);
        break;
      case Role::Assistant: {
        // Calls are queued even when their message is dropped below; otherwise later results would
        // be paired with the wrong calls.
        for (const ToolCall& call : message.tool_calls) pending.push_back(&call);
        if (j <= i) {
          out.push_back(message);
        } else if (message.tool_calls.empty()) {
          // A reply after the decline that calls nothing is the false claim.
        } else if (only_finish_calls(message)) {
          // The message goes, so the results of its calls must go too, or they would answer calls
          // that are no longer in the history.
          finish_results_to_drop += message.tool_calls.size();
        } else {
          out.push_back(message);
        }
        break;
      }
      case Role::Tool: {
        const ToolCall* call = nullptr;
        if (!pending.empty()) {
          call = pending.front();
          pending.pop_front();
        }
        if (call != nullptr && starts_trimmed(message, kDeclinedCall)) {
          std::string target = call_description(*call);
          // A call declined twice with the same target is named once.
          if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
            targets.push_back(std::move(target));
          }
        }
        // The counter is zero until a finish-only message has been dropped, so finish results seen
        // before that are kept.
        if (finish_results_to_drop > 0 && call != nullptr &&
            is_tool(call->function.name, ToolName::finish)) {
          --finish_results_to_drop;
        } else {
          out.push_back(message);
        }
        break;
      }
    }
  }
  // Two targets read "write a.txt, then write b.txt"; with no call identified the line says "a
  // write".
  const std::string named =
      targets.empty() ? "a write" : fmt::format("{}", fmt::join(targets, ", then "));
  out.push_back(
      Message::user(fmt::format("{} turn {}: {} was declined by the user; no file was written.",
                                kLedgerMark, number, named)));
}

}  // namespace

std::optional<std::vector<Message>> reattribute_declined_writes(
    const std::vector<Message>& messages) {
  const std::vector<std::size_t> starts = user_turn_starts(messages);
  // With fewer than two user turns there is no earlier turn to rewrite.
  if (starts.size() < 2) return std::nullopt;
  // A decline in an earlier turn is rare, and every request asks: the copy
  // is made only when there is one.
  const auto declined_at =
      std::find_if(messages.begin() + static_cast<std::ptrdiff_t>(starts.front()),
                   messages.begin() + static_cast<std::ptrdiff_t>(starts.back()),
                   [](const Message& message) { return starts_trimmed(message, kDeclinedResult); });
  // The search range ends at the start of the last turn, so that position means nothing was found.
  if (declined_at == messages.begin() + static_cast<std::ptrdiff_t>(starts.back())) {
    return std::nullopt;
  }
  // Messages ahead of the first user turn are kept unchanged.
  std::vector<Message> out(messages.begin(),
                           messages.begin() + static_cast<std::ptrdiff_t>(starts.front()));
  // Each rebuilt turn adds one ledger message at most, so this bound avoids a reallocation.
  out.reserve(messages.size() + starts.size());
  for (std::size_t turn = 0; turn + 1 < starts.size(); ++turn) {
    const std::size_t begin = starts[turn];
    const std::size_t end = starts[turn + 1];
    const bool declined = std::any_of(
        messages.begin() + static_cast<std::ptrdiff_t>(begin),
        messages.begin() + static_cast<std::ptrdiff_t>(end),
        [](const Message& message) { return starts_trimmed(message, kDeclinedResult); });
    if (!declined) {
      out.insert(out.end(), messages.begin() + static_cast<std::ptrdiff_t>(begin),
                 messages.begin() + static_cast<std::ptrdiff_t>(end));
      continue;
    }
    // Turns are numbered from 1 in the ledger line, so index 0 is reported as turn 1.
    rebuild_turn(messages, begin, end, turn + 1, out);
  }
  // The last turn is still in progress for this purpose: a decline inside it stays as it is.
  out.insert(out.end(), messages.begin() + static_cast<std::ptrdiff_t>(starts.back()),
             messages.end());
  return out;
}

}  // namespace kavrik
