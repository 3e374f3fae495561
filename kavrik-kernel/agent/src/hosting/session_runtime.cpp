#include "kavrik_agent/hosting/session_runtime.h"

#include <utility>

namespace kavrik {
namespace {

class AgentSessionRuntime final : public SessionRuntime {
 public:
  explicit AgentSessionRuntime(std::unique_ptr<AgentSession> session)
      : session_(std::move(session)) {}

  std::vector<Message> initial_messages(const std::string& prompt) override {
    return session_->opening_messages(prompt);
  }

  tl::expected<std::vector<Message>, KernelError> run_turn(std::vector<Message> messages,
                                                           const std::string&) override {
    session_->set_conversation(std::move(messages));
    if (auto ran = session_->run_turn(std::nullopt); !ran) {
      return tl::unexpected(std::move(ran.error()));
    }
    return session_->take_conversation();
  }

  SessionEntries take_entries() override {
    Agent& agent = session_->agent();
    SessionEntries entries;
    entries.push_back(SessionEntry{agent.session_started, agent.engine_warned,
                                   std::move(agent.tools.enabled_tools), agent.transcript});
    agent.tools.enabled_tools.clear();
    return entries;
  }

  void put_entries(SessionEntries entries) override {
    if (entries.empty()) return;
    Agent& agent = session_->agent();
    SessionEntry& entry = entries.back();
    agent.session_started = entry.session_started;
    agent.engine_warned = entry.engine_warned;
    agent.tools.enabled_tools = std::move(entry.enabled_tools);
    agent.transcript = std::move(entry.transcript);
  }

 private:
  std::unique_ptr<AgentSession> session_;
};

}  // namespace

std::unique_ptr<SessionRuntime> make_session_runtime(std::unique_ptr<AgentSession> session) {
  return std::make_unique<AgentSessionRuntime>(std::move(session));
}

}  // namespace kavrik
