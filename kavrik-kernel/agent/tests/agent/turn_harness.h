#pragma once
// TurnHarness: an agent over a scripted backend (or any backend) in a
// temporary work folder with a manual clock, pauses scaled to nothing, and
// a sink that keeps every event, for the turn loop's scenario tests.
//
// Threading: use from the test's thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <base/clock.h>
#include <base/testing/temp_dir.h>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/turn_loop.h"
#include "kavrik_agent/guards/turn_policy.h"
#include "support/scripted_backend.h"

namespace kavrik::testing {

class TurnHarness {
 public:
  // A scripted backend and the given policy ("coding", "general", or any
  // other word for the unattended policy).
  explicit TurnHarness(std::string_view policy = "coding")
      : TurnHarness(std::make_unique<ScriptedBackend>(), policy) {}

  TurnHarness(std::unique_ptr<ModelBackend> backend, std::string_view policy) {
    scripted_ = dynamic_cast<ScriptedBackend*>(backend.get());
    AgentEnvSettings settings;
    settings.model = "m";
    settings.workdir = folder_.path().string();
    settings.policy = turn_policy_for(policy);
    settings.sleep_scale = 0.0F;
    settings.ctx = 100000;
    agent_ = std::make_unique<Agent>(std::move(settings), std::move(backend));
    agent_->home_dir = folder_ / "home";
    agent_->sessions_dir = folder_ / "home" / "sessions";
    agent_->tools.clock = clock_;
    agent_->sink = [this](TurnEvent event) { events_.push_back(std::move(event)); };
  }

  Agent& agent() { return *agent_; }
  ScriptedBackend& backend() { return *scripted_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  base::ManualClock& clock() { return *clock_; }
  const std::vector<TurnEvent>& events() const { return events_; }

  tl::expected<std::vector<Message>, KernelError> run(
      std::vector<Message> conversation, const std::optional<std::string>& session = std::nullopt,
      std::optional<double> budget = std::nullopt) {
    return run_agent_turn(*agent_, std::move(conversation), session, budget);
  }

  // The texts of the Line events, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const TurnEvent& event : events_) {
      if (const auto* line = std::get_if<TurnEvent::Line>(&event.value))
        texts.push_back(line->text);
    }
    return texts;
  }

  // True when some line is exactly `text`.
  bool has_line(std::string_view text) const {
    for (const std::string& line : lines()) {
      if (line == text) return true;
    }
    return false;
  }

  template <typename Event>
  std::size_t count() const {
    std::size_t n = 0;
    for (const TurnEvent& event : events_) n += std::holds_alternative<Event>(event.value);
    return n;
  }

 private:
  base::testing::TempDir folder_{"kavrik-turn"};
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  ScriptedBackend* scripted_ = nullptr;
  std::unique_ptr<Agent> agent_;
  std::vector<TurnEvent> events_;
};

inline ChatReply text_reply(std::string text) {
  ChatReply reply;
  reply.message.content = std::move(text);
  return reply;
}

inline ChatReply call_reply(std::string name, base::Json arguments) {
  ChatReply reply;
  reply.message.tool_calls.push_back(
      ToolCall{FunctionCall{std::move(name), std::move(arguments)}, {}});
  return reply;
}

inline tl::unexpected<ModelError> model_failure(ModelError error) {
  return tl::unexpected(std::move(error));
}

}  // namespace kavrik::testing
