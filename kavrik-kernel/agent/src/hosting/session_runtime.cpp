/*
 * Puts an AgentSession behind the SessionRuntime interface, so a caller runs plain turns and tasks
 * in the same way. Both make functions build the same class and differ in the task flag and the
 * budget. Messages are moved into the session, the turn runs on them and the resulting
 * conversation is moved out again. The carry goes to and from the session's agent.
 */
#include "kavrik_agent/hosting/session_runtime.h"

#include <utility>

namespace kavrik {
namespace {

class AgentSessionRuntime final : public SessionRuntime {
 public:
  // A task runtime's turns run as tasks (AgentSession::run_task) under
  // `budget`; the others' as plain turns with no budget of their own.
  AgentSessionRuntime(std::unique_ptr<AgentSession> session, bool task,
                      std::optional<ChosenBudget> budget)
      : session_(std::move(session)), task_(task), budget_(std::move(budget)) {}

  std::vector<Message> initial_messages(const std::string& prompt) override {
    return session_->opening_messages(prompt);
  }

  // On failure only the error comes back; a caller that needs the earlier messages has to keep its
  // own copy.
  tl::expected<std::vector<Message>, KernelError> run_turn(std::vector<Message> messages) override {
    tl::expected<void, KernelError> ran;
    if (task_) {
      ran = session_->run_task(std::move(messages), budget_);
    } else {
      // A plain turn works on the conversation held by the session, so it is set first; run_task
      // is handed the messages directly.
      session_->set_conversation(std::move(messages));
      ran = session_->run_turn(std::nullopt);
    }
    if (!ran) return tl::unexpected(std::move(ran.error()));
    return session_->take_conversation();
  }

  SessionCarry take_carry() override { return take_session_carry(session_->agent()); }

  void put_carry(SessionCarry carry) override {
    put_session_carry(session_->agent(), std::move(carry));
  }

 private:
  // Owned here alone: destroying the runtime destroys the session.
  std::unique_ptr<AgentSession> session_;
  bool task_;
  // Read only when task_ is true; an empty value is passed on to run_task.
  std::optional<ChosenBudget> budget_;
};

}  // namespace

std::unique_ptr<SessionRuntime> make_session_runtime(std::unique_ptr<AgentSession> session) {
  return std::make_unique<AgentSessionRuntime>(std::move(session), false, std::nullopt);
}

std::unique_ptr<SessionRuntime> make_task_runtime(std::unique_ptr<AgentSession> session,
                                                  std::optional<ChosenBudget> budget) {
  return std::make_unique<AgentSessionRuntime>(std::move(session), true, std::move(budget));
}

}  // namespace kavrik
