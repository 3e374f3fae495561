/*
 * Moves the session values that must outlast one agent out of it and into another, with a locked
 * holder to keep them in between.
 */
#include "kavrik_agent/agent/session_carry.h"

#include <utility>

#include "kavrik_agent/agent/agent.h"

namespace kavrik {

SessionCarry take_session_carry(Agent& agent) {
  // The enabled tools are moved out, leaving the agent's set empty; the other values are copied.
  SessionCarry carry{agent.session_started, agent.engine_warned,
                     std::exchange(agent.tools.enabled_tools, {}), agent.transcript};
  return carry;
}

void put_session_carry(Agent& agent, SessionCarry carry) {
  agent.session_started = carry.session_started;
  agent.engine_warned = carry.engine_warned;
  agent.tools.enabled_tools = std::move(carry.enabled_tools);
  agent.transcript = std::move(carry.transcript);
}

SessionCarry SharedSessionCarry::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(carry_, {});
}

void SharedSessionCarry::keep(SessionCarry carry) {
  const std::lock_guard lock(mutex_);
  carry_ = std::move(carry);
}

}  // namespace kavrik
