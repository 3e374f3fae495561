/*
 * Runs the body of a hosted turn on the test's own thread against a scripted runtime, then checks
 * the messages it sent and what became of the session's carry. The factory gives out runtimes that
 * write into a script owned by the fixture, so the record can be read after the body has finished.
 * The carry goes into the runtime before the turn and is taken out after it, even when the turn
 * throws. The last test uses the channel alone and shows when it ends and when it refuses a
 * message.
 */
#include "kavrik_agent/hosting/hosted_turn.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kavrik {
namespace {

// What the fake runtime saw, and what it gives back.
struct RuntimeScript {
  // Names are added in call order, so comparing the whole list checks the order as well.
  std::vector<std::string> calls;
  std::vector<Message> turn_input;
  SessionCarry put;
  SessionCarry to_take;
  bool throw_in_turn = false;
};

class ScriptedRuntime final : public SessionRuntime {
 public:
  explicit ScriptedRuntime(RuntimeScript& script) : script_(script) {}
  std::vector<Message> initial_messages(const std::string& prompt) override {
    script_.calls.push_back("initial_messages");
    return {Message::system("sys"), Message::user(prompt)};
  }
  tl::expected<std::vector<Message>, KernelError> run_turn(std::vector<Message> messages) override {
    script_.calls.push_back("run_turn");
    // Thrown after the call is logged but before the input is stored, so turn_input stays as it
    // was.
    if (script_.throw_in_turn) throw std::runtime_error("turn blew up");
    // Copied before the reply is appended, so this is exactly what the body passed in.
    script_.turn_input = messages;
    messages.push_back(Message::assistant("done"));
    return messages;
  }
  SessionCarry take_carry() override {
    script_.calls.push_back("take_carry");
    return script_.to_take;
  }
  void put_carry(SessionCarry carry) override {
    script_.calls.push_back("put_carry");
    script_.put = std::move(carry);
  }

 private:
  // Only a reference: the script has to outlive the runtime that the turn body owns.
  RuntimeScript& script_;
};

class ScriptedFactory final : public SessionAgentFactory {
 public:
  ScriptedFactory(RuntimeScript& script, bool fail)
      : SessionAgentFactory(SessionAgentOptions{}), script_(script), fail_(fail) {}
  tl::expected<std::unique_ptr<SessionRuntime>, KernelError> open_session_agent(
      SessionTurnSpec) const override {
    // Fails before a runtime exists, which is why the call list stays empty in that case.
    if (fail_) return tl::unexpected(KernelError(KernelError::Aborted{"no agent"}));
    return std::make_unique<ScriptedRuntime>(script_);
  }

 private:
  RuntimeScript& script_;
  bool fail_;
};

SessionCarry carry_naming(const std::string& tool) {
  SessionCarry carry;
  carry.enabled_tools = {tool};
  return carry;
}

class TurnThreadBodyTest : public ::testing::Test {
 protected:
  // Runs the body on this thread and gives every message it sent.
  std::vector<TurnMessage> run(std::vector<Message> history, bool fail = false) {
    auto [sender, receiver] = TurnChannel::open();
    HostedTurn turn;
    turn.history = std::move(history);
    turn.prompt = "next";
    turn.spec.session_id = "s1";
    turn.agents = std::make_shared<ScriptedFactory>(script_, fail);
    turn.carry = carry_;
    // The only sender moves into the turn. The loop below stops when receive comes back empty,
    // which needs every sender to be gone, so none may be kept here.
    turn.sender = std::move(sender);
    run_hosted_turn(std::move(turn));
    std::vector<TurnMessage> messages;
    while (auto message = receiver.receive()) messages.push_back(std::move(*message));
    EXPECT_TRUE(receiver.ended());
    return messages;
  }

  RuntimeScript script_;
  std::shared_ptr<SharedSessionCarry> carry_ = std::make_shared<SharedSessionCarry>();
};

TEST_F(TurnThreadBodyTest, AFirstPromptOpensTheConversationALaterOneAppendsToIt) {
  // An empty history means a first prompt, so the runtime is asked for the opening messages.
  std::vector<TurnMessage> sent = run({});
  ASSERT_EQ(sent.size(), 1U);
  const auto& done = std::get<TurnDone>(sent[0]);
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.outcome->back(), Message::assistant("done"));
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{"put_carry", "initial_messages", "run_turn", "take_carry"}));
  script_.calls.clear();
  (void)run({Message::system("sys"), Message::user("first"), Message::assistant("a")});
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"put_carry", "run_turn", "take_carry"}));
  EXPECT_EQ(script_.turn_input.back(), Message::user("next"));
  // Three messages of history plus the new prompt; initial_messages was not called, so there is no
  // second system message.
  EXPECT_EQ(script_.turn_input.size(), 4U);
}

TEST_F(TurnThreadBodyTest, TheCarryGoesInAndComesBackAsTheRuntimeGivesIt) {
  carry_->keep(carry_naming("before"));
  script_.to_take = carry_naming("after");
  (void)run({});
  EXPECT_EQ(script_.put.enabled_tools, std::vector<std::string>{"before"});
  // What the runtime returned replaces the old carry; the two are not merged.
  EXPECT_EQ(carry_->take().enabled_tools, std::vector<std::string>{"after"});
}

TEST_F(TurnThreadBodyTest, AnAgentThatCannotBeOpenedLeavesTheCarryAsItWas) {
  carry_->keep(carry_naming("kept"));
  // With no runtime opened there is nobody to give the carry back, so the body must not lose the
  // one it was handed.
  std::vector<TurnMessage> sent = run({Message::user("x")}, true);
  ASSERT_EQ(sent.size(), 1U);
  const auto& done = std::get<TurnDone>(sent[0]);
  ASSERT_FALSE(done.outcome.has_value());
  EXPECT_EQ(done.outcome.error().text(), KernelError(KernelError::Aborted{"no agent"}).text());
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(carry_->take().enabled_tools, std::vector<std::string>{"kept"});
}

TEST_F(TurnThreadBodyTest, ATurnThatThrowsEndsAbortedWithItsCarryBack) {
  script_.throw_in_turn = true;
  script_.to_take = carry_naming("after");
  std::vector<TurnMessage> sent = run({});
  ASSERT_EQ(sent.size(), 1U);
  const auto& done = std::get<TurnDone>(sent[0]);
  ASSERT_FALSE(done.outcome.has_value());
  // The exception does not leave the body: it becomes the error outcome of a normal closing
  // message, with its text kept.
  EXPECT_NE(done.outcome.error().text().find("turn blew up"), std::string::npos);
  // Finding "after" here shows that take_carry was still called once run_turn had thrown.
  EXPECT_EQ(carry_->take().enabled_tools, std::vector<std::string>{"after"});
}

TEST(TurnChannelTest, AClosedReceiverRefusesAndTheLastSenderEndsTheChannel) {
  auto [sender, receiver] = TurnChannel::open();
  TurnSender copy = sender;
  EXPECT_TRUE(sender.send(TurnEvent{TurnEvent::Line{"a"}}));
  sender.reset();
  // The copy still holds the channel open, although the first sender is gone.
  EXPECT_FALSE(receiver.ended());
  EXPECT_TRUE(receiver.try_receive().has_value());
  // An empty result only says that nothing is waiting now; ended() tells whether more can come.
  EXPECT_FALSE(receiver.try_receive().has_value());
  EXPECT_FALSE(receiver.ended());
  copy.reset();
  EXPECT_TRUE(receiver.ended());
  // The receiver is moved into an inner scope and destroyed at its closing brace, after which
  // sending returns false.
  auto [other_sender, other_receiver] = TurnChannel::open();
  { const TurnReceiver gone = std::move(other_receiver); }
  EXPECT_FALSE(other_sender.send(TurnEvent{TurnEvent::Line{"lost"}}));
}

}  // namespace
}  // namespace kavrik
