#pragma once
// One turn of a hosted session, on a turn thread of its own.
//
// A host claims the session from its registry (hosted_sessions.h), makes
// the turn's request from the claim (hosted_turn_of), adds its own ends
// (model, sessions folder, events, asker, file access, the channel's
// sender) and starts it with start_hosted_turn. run_hosted_turn is the
// body of that thread: it opens a fresh session agent, moves the session's
// carry into it (session_carry.h), runs the turn, moves the carry back and
// sends TurnDone as the channel's last message.
//
// Threading: run_hosted_turn runs on the turn thread (start_turn_thread)
// and shares only the channel and the carry, whose lock the carry holds
// only while it moves. start_hosted_turn may be called from any thread.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/agent/session_carry.h"
#include "kavrik_agent/hosting/hosted_sessions.h"
#include "kavrik_agent/hosting/session_agent_factory.h"
#include "kavrik_agent/hosting/turn_channel.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// Everything one turn of a session takes into its turn thread.
struct HostedTurn {
  // What the turn's agent is built from: the session's parts and the
  // host's ends (each end may be empty or null, see SessionTurnSpec).
  SessionTurnSpec spec;
  // The session's conversation; empty for its first turn.
  std::vector<Message> history;
  // The user's message of the turn.
  std::string prompt;
  // The session's carry; null: the turn starts with none and keeps none.
  std::shared_ptr<SharedSessionCarry> carry;
  // Required.
  std::shared_ptr<const SessionAgentFactory> agents;
  // Gets TurnDone.
  TurnSender sender;
};

// The turn of a claimed session: its working folder, id, stop flag, MCP
// servers and offline switch (in the turn's SessionTurnSpec), a copy of its
// conversation, and its carry. The host's ends are left for the host to fill.
HostedTurn hosted_turn_of(const ClaimedSession& claim);

// Runs one turn: opens the session agent (a failure becomes the outcome and
// leaves the carry as it was), moves the carry in, runs the turn over the
// history and the prompt as a new user message (or, for a first turn, over
// the opening messages of the prompt), moves the carry back, drops the
// agent and sends TurnDone. An exception of the turn becomes an Aborted
// outcome; nothing leaves this function.
void run_hosted_turn(HostedTurn turn) noexcept;

// Starts run_hosted_turn on a turn thread named `thread_name`; false when
// the thread cannot be started (the sender is then dropped unused, which
// ends the channel without TurnDone).
bool start_hosted_turn(std::string_view thread_name, HostedTurn turn);

}  // namespace kavrik
