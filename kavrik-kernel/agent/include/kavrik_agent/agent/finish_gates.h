#pragma once
// How a turn ends. A `finish` call passes the finish gates in their order
// (delivery, tests, claims, claimed files, named files, named writes, plan
// files, plan sync, re-read), the Stop hook and the wrap-up request before
// "===== TASK COMPLETE =====" ends the turn; each gate lets the finish
// through once it has rejected it its number of times. A reply without
// calls is an empty reply (nudges, context resets, the Aborted error after
// three resets), a repeat, a question's answer, a reported follow-up, a
// text-only streak, or a text that ends the turn under the profile. The
// iteration cap ends the turn with "max-iter".
//
// Threading: use from the thread that runs the turn.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik {

// Handles a reply without tool calls (already in the conversation).
TurnStep handle_text_reply(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
                           const Message& reply);

// Emits "===== MAX ITERATIONS =====" and TurnLimit; the turn ends "max-iter".
TurnStep iteration_cap_exit(const TurnEventSink& sink);

// The user message that replaces the turn after repeated empty replies.
std::string empty_reset_text(std::string_view task, std::string_view plan, std::string_view files);

// True when the plan has as many items as the snapshot, each with the same
// text and done flag, and the progress count equals the snapshot's.
bool plan_unchanged(const std::vector<TodoItem>& items, std::uint64_t progress,
                    const std::vector<TodoItem>& snapshot, std::uint64_t snapshot_progress);

}  // namespace kavrik
