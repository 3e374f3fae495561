#pragma once
// ScriptedBackend: a ModelBackend for tests of code above the interface (the
// turn loop, hosts). Each chat() takes the next scripted result, streams its
// text and thinking through on_delta, and records what it was asked.
//
// Threading: like any backend, use from one thread; the cancel flag may be
// set from another.

#include <deque>
#include <string>
#include <vector>

#include "kavrik_conversation/chat/model_backend.h"

namespace kavrik::testing {

class ScriptedBackend : public ModelBackend {
 public:
  struct Call {
    std::string model;
    std::vector<Message> messages;
    std::vector<base::Json> tools;
  };

  void push(ChatResult result) { script_.push_back(std::move(result)); }

  ChatResult chat(std::string_view model, const std::vector<Message>& messages,
                  const std::vector<base::Json>& tools, const OnDelta& on_delta) override {
    calls_.push_back(Call{std::string(model), messages, tools});
    if (script_.empty()) {
      return tl::unexpected(ModelError(ModelError::Other{"no scripted reply"}));
    }
    ChatResult result = std::move(script_.front());
    script_.pop_front();
    if (!result) {
      return result;
    }
    if (is_cancelled(flag_)) {
      return tl::unexpected(ModelError::cancelled());
    }
    if (on_delta && !result->message.content.empty()) {
      on_delta(StreamDelta{StreamDeltaKind::Text, result->message.content});
    }
    if (on_delta && result->message.thinking && !result->message.thinking->empty()) {
      on_delta(StreamDelta{StreamDeltaKind::Thinking, *result->message.thinking});
    }
    return result;
  }

  void attach(CancelFlag flag) override { flag_ = std::move(flag); }
  RestartOutcome restart_engine() override { return restart_outcome_; }
  std::string model_name(std::string_view requested) const override {
    return std::string(requested);
  }

  void set_restart_outcome(RestartOutcome outcome) { restart_outcome_ = outcome; }
  const std::vector<Call>& calls() const { return calls_; }
  const CancelFlag& attached() const { return flag_; }

 private:
  std::deque<ChatResult> script_;
  std::vector<Call> calls_;
  CancelFlag flag_;
  RestartOutcome restart_outcome_ = RestartOutcome::NotApplicable;
};

}  // namespace kavrik::testing
