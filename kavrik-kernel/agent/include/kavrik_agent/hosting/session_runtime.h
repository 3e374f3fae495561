#pragma once
// SessionRuntime: the agent of one hosted session for one turn, as the
// hosted turn thread drives it (hosted_turn.h). The session agent factory
// builds a fresh one at the start of every turn (open_session_agent); the
// thread hands it the session's carry (session_carry.h), runs the turn,
// takes the carry back and drops it. The host only holds the carry; what
// it holds is the agent's own.
//
// Threading: a runtime belongs to the thread that runs its turn.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent_session.h"
#include "kavrik_agent/agent/run_steps.h"
#include "kavrik_agent/agent/session_carry.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

class SessionRuntime {
 public:
  virtual ~SessionRuntime() = default;

  // The opening conversation of the prompt text: the system message and
  // the user message.
  virtual std::vector<Message> initial_messages(const std::string& prompt) = 0;
  // Runs one turn over `messages` (ending with the user's message) under the
  // session's id; the conversation after the turn, or the loop's error.
  virtual tl::expected<std::vector<Message>, KernelError> run_turn(
      std::vector<Message> messages) = 0;
  // Moves the carry out of the agent.
  virtual SessionCarry take_carry() = 0;
  // Puts the carry into the agent in place of its own.
  virtual void put_carry(SessionCarry carry) = 0;
};

// The runtime over the turn's agent session (AgentSession::open_for_turn,
// named after the hosted session): its opening messages, then one turn of its
// turn loop with no time budget of its own.
std::unique_ptr<SessionRuntime> make_session_runtime(std::unique_ptr<AgentSession> session);

// The runtime of a host whose every turn is a task (the web chat's): the
// session's opening messages, then its turn as AgentSession::run_task carries
// it, with `budget` in place of the agent's when there is one.
std::unique_ptr<SessionRuntime> make_task_runtime(std::unique_ptr<AgentSession> session,
                                                  std::optional<ChosenBudget> budget);

}  // namespace kavrik
