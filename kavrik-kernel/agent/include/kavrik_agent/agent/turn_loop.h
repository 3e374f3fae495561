#pragma once
// run_agent_turn: carries one user request of a session from the moment
// the host has appended the user's message to the conversation until the
// turn ends. It prepares the turn (tool face, trace lines, turn profile,
// decider, system prompt, tool categories, parallel dispatch), then sends
// the conversation to the model server once per iteration, runs the
// reply's tool calls and stops at a finish, a text ending, the iteration
// cap, a cancel, a read time-out or a model server that failed for good.
// Every exit flushes the usage records and saves the session.
//
// Threading: blocks the calling thread for the whole turn; the agent's sink
// is called on that thread only. The agent's cancel flag is the one value
// another thread may touch (a host sets it); the loop only reads it, at the
// start of every iteration and after a failed model call, and never clears
// it.
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

// Runs one turn. `conversation` ends with the user's new message; `session`
// names the session whose files are written (none: nothing is written under
// the sessions folder); `time_budget_secs` overrides the agent's budget for
// this turn. Returns the updated conversation (also for a cancelled turn, an
// exhausted iteration cap, a read time-out and a turn ended by a guard), or
// the Ollama error when the model server failed for good (a client error no
// repair helps, an unreachable engine kavrik may not start, back-off given
// up), the Aborted error after ineffective context resets, or the
// ChildTerminated error when a sub-agent broke its sandbox. The
// conversation is saved before an error is returned.
tl::expected<std::vector<Message>, KernelError> run_agent_turn(
    Agent& agent, std::vector<Message> conversation, const std::optional<std::string>& session,
    std::optional<double> time_budget_secs);

}  // namespace kavrik
