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

  tl::expected<std::vector<Message>, KernelError> run_turn(std::vector<Message> messages) override {
    session_->set_conversation(std::move(messages));
    if (auto ran = session_->run_turn(std::nullopt); !ran) {
      return tl::unexpected(std::move(ran.error()));
    }
    return session_->take_conversation();
  }

  SessionCarry take_carry() override { return take_session_carry(session_->agent()); }

  void put_carry(SessionCarry carry) override {
    put_session_carry(session_->agent(), std::move(carry));
  }

 private:
  std::unique_ptr<AgentSession> session_;
};

}  // namespace

std::unique_ptr<SessionRuntime> make_session_runtime(std::unique_ptr<AgentSession> session) {
  return std::make_unique<AgentSessionRuntime>(std::move(session));
}

}  // namespace kavrik
