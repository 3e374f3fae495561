/*
 * Wraps one agent as a session runtime: it makes the opening messages, runs a turn and carries the
 * agent's session state in and out. State is put in before a turn and taken out after it, so a new
 * runtime can go on where the last one stopped.
 */
#include "kavrik_coding/session_runtime.h"

#include <utility>

#include "kavrik_agent/agent/opening_prompt.h"
#include "kavrik_agent/agent/turn_loop.h"

namespace kavrik::coding {
namespace {

class AgentSessionRuntime final : public SessionRuntime {
 public:
  AgentSessionRuntime(Agent agent, EnvLookup env, SessionTurnRunner run_turn)
      : agent_(std::move(agent)), env_(std::move(env)), run_turn_(std::move(run_turn)) {}

  std::vector<Message> initial_messages(const std::string& prompt) override {
    return opening_messages(agent_, prompt, env_);
  }

  tl::expected<std::vector<Message>, KernelError> run_turn(std::vector<Message> messages,
                                                           const std::string& session_id) override {
    // An injected runner takes the place of the normal turn loop when one was given.
    if (run_turn_) return run_turn_(agent_, std::move(messages), session_id);
    return run_agent_turn(agent_, std::move(messages), session_id, std::nullopt);
  }

  SessionEntries take_entries() override {
    SessionEntries entries;
    entries.push_back(SessionEntry{agent_.session_started, agent_.engine_warned,
                                   std::move(agent_.tools.enabled_tools), agent_.transcript});
    // A moved-from container has no promised content, so it is cleared to leave the agent with a
    // known empty set.
    agent_.tools.enabled_tools.clear();
    return entries;
  }

  // The last entry supplies the state. With no entries the agent keeps what it was built with, as
  // on a session's first turn.
  void put_entries(SessionEntries entries) override {
    if (entries.empty()) return;
    SessionEntry& entry = entries.back();
    agent_.session_started = entry.session_started;
    agent_.engine_warned = entry.engine_warned;
    agent_.tools.enabled_tools = std::move(entry.enabled_tools);
    agent_.transcript = std::move(entry.transcript);
  }

 private:
  Agent agent_;
  EnvLookup env_;
  SessionTurnRunner run_turn_;
};

}  // namespace

std::unique_ptr<SessionRuntime> make_session_runtime(Agent agent, EnvLookup env,
                                                     SessionTurnRunner run_turn) {
  return std::make_unique<AgentSessionRuntime>(std::move(agent), std::move(env),
                                               std::move(run_turn));
}

}  // namespace kavrik::coding
