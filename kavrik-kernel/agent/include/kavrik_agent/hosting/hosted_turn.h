#pragma once
// One turn of a hosted session, on a turn thread of its own.
//
// run_hosted_turn is the body of that thread: it takes the session's
// carried entries into a fresh session agent, runs the turn, puts the
// entries back and sends TurnDone as the channel's last message.
// start_hosted_turn starts it for a session claimed from the registry
// (hosted_sessions.h), with the links to the host that the host made for
// the turn.
//
// Threading: run_hosted_turn runs on the turn thread (start_turn_thread)
// and shares only the channel and the entry list, whose lock it holds only
// while moving the list. start_hosted_turn may be called from any thread.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/hosting/hosted_sessions.h"
#include "kavrik_agent/hosting/session_agent_factory.h"
#include "kavrik_agent/hosting/session_runtime.h"
#include "kavrik_agent/hosting/turn_channel.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// What a turn moves into its turn thread.
struct HostedTurnInputs {
  SessionTurnSpec spec;
  // The session's conversation; empty for its first turn.
  std::vector<Message> history;
  std::string prompt;
  std::string session_id;
  std::shared_ptr<const SessionAgentFactory> agents;
  std::shared_ptr<SharedSessionEntries> entries;
  TurnSender sender;
};

// Runs one turn: opens the session agent (a failure becomes the outcome and
// leaves the entries as they were), moves the entries in, runs the turn
// over the history and the prompt as a new user message (or, for a first
// turn, over the opening messages of the prompt), moves the entries
// back, drops the agent and sends TurnDone. An exception of the turn
// becomes an Aborted outcome; nothing leaves this function.
void run_hosted_turn(HostedTurnInputs inputs) noexcept;

// What the host gives one turn of a claimed session besides the session.
struct HostedTurnStart {
  // Required.
  std::shared_ptr<const SessionAgentFactory> agents;
  std::string model;
  // The agent home's "sessions" folder.
  std::filesystem::path sessions_dir;
  // The user's message of the turn.
  std::string prompt;
  // The host's ends of the turn; each may be empty or null (see
  // SessionTurnSpec). `sender` gets TurnDone.
  TurnEventSink events;
  std::shared_ptr<PermissionAsker> asker;
  std::shared_ptr<FileAccess> file_access;
  TurnSender sender;
};

// Starts run_hosted_turn for the claimed session on a turn thread named
// `thread_name`, over a copy of the claim's history; false when the thread
// cannot be started (the sender is then dropped unused, which ends the
// channel without TurnDone).
bool start_hosted_turn(std::string_view thread_name, const ClaimedSession& claim,
                       HostedTurnStart start);

}  // namespace kavrik
