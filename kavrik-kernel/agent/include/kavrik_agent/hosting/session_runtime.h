#pragma once
// SessionRuntime: the agent of one hosted session for one turn, as the
// hosted turn thread drives it (hosted_turn.h). The session agent factory
// builds a fresh one at the start of every turn (open_session_agent); the
// thread hands it the session's carried entries, runs the turn, takes the
// entries back and drops it.
//
// The entries are the part of the agent's turn state that must outlive the
// agent between the turns of a session (whether its SessionStart hooks
// ran, the optional tools it enabled, where its transcript stands). The
// host only carries them; what they hold is the agent's own.
//
// Threading: a runtime belongs to the thread that runs its turn. The
// shared entry list (SharedSessionEntries) is locked by its holder only
// while moving the list in or out.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/agent_session.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// One piece of an agent's turn state carried from one turn to the next.
struct SessionEntry {
  bool session_started = false;
  bool engine_warned = false;
  std::vector<std::string> enabled_tools;
  TranscriptCursor transcript;
};

using SessionEntries = std::vector<SessionEntry>;

// The entry list a session keeps between its turns.
struct SharedSessionEntries {
  std::mutex mutex;
  // Guarded by mutex.
  SessionEntries entries;
};

class SessionRuntime {
 public:
  virtual ~SessionRuntime() = default;

  // The opening conversation of the prompt text: the system message and
  // the user message.
  virtual std::vector<Message> initial_messages(const std::string& prompt) = 0;
  // Runs one turn over `messages` (ending with the user's message) under the
  // session's id; the conversation after the turn, or the loop's error.
  virtual tl::expected<std::vector<Message>, KernelError> run_turn(
      std::vector<Message> messages, const std::string& session_id) = 0;
  // Moves the entry list out, leaving it empty.
  virtual SessionEntries take_entries() = 0;
  // Replaces the entry list.
  virtual void put_entries(SessionEntries entries) = 0;
};

// The turn loop (run_agent_turn's shape); tests may put another in its
// place.
using SessionTurnRunner = std::function<tl::expected<std::vector<Message>, KernelError>(
    Agent& agent, std::vector<Message> messages, const std::string& session_id)>;

// The runtime over the turn's agent session (AgentSession::open_for_turn,
// named after the hosted session): its opening messages, then one turn of its
// turn loop with no time budget of its own.
std::unique_ptr<SessionRuntime> make_session_runtime(std::unique_ptr<AgentSession> session);

}  // namespace kavrik
