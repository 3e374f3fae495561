/*
 * Checks how a failed model request is handled, in two steps. classify_model_failure turns an
 * error and the conversation into a failure kind, repairing the conversation in place where it
 * can; retry_decision turns that kind and a running RetryState into the next action. The state is
 * passed by reference and changed by the call, so the tests compare both the returned decision and
 * the state left behind. Its first value counts failures in a row, the second counts engine
 * restarts, and note_engine_restart moves from one to the other.
 */
#include "kavrik_agent/agent/retry_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrik_agent/history/history_queries.h"

namespace kavrik {
namespace {

using Action = RetryDecision::Action;

// give_up defaults to false, so a test writes true just where the back-off is the last one before
// the turn ends.
RetryDecision retry_back_off(std::uint64_t delay, bool give_up = false) {
  return RetryDecision{Action::BackOff, delay, give_up};
}

// Actions other than BackOff are expected to carry a zero delay and no give_up; a row built with
// this helper checks that too.
RetryDecision retry_plain(Action action) { return RetryDecision{action, 0, false}; }

TEST(RetryDecisionTest, OneRowPerKind) {
  struct Case {
    RetryState before;
    ModelFailureKind kind;
    RetryDecision decision;
    RetryState after;
  };
  // The count is raised first and the choice is made on the new value. A server_error after 0
  // failures becomes failure 1 and waits 3, after 1 it becomes 2 and recovers, after 3 it becomes
  // 4 and restarts the engine. client_error and a flagged engine_unreachable stop without
  // counting, and context_overflow clears the failures but keeps the restarts.
  const std::vector<Case> cases = {
      {{2, 0, false}, ModelFailureKind::client_error, retry_plain(Action::StopTurn), {2, 0, false}},
      {{0, 0, false},
       ModelFailureKind::client_error_repaired,
       retry_plain(Action::RetryNow),
       {1, 0, false}},
      {{5, 0, false},
       ModelFailureKind::client_error_repaired,
       retry_plain(Action::StopTurn),
       {6, 0, false}},
      {{5, 1, false},
       ModelFailureKind::context_overflow,
       retry_plain(Action::CompactAndRetry),
       {0, 1, false}},
      {{0, 0, false}, ModelFailureKind::server_error, retry_back_off(3), {1, 0, false}},
      {{1, 0, false},
       ModelFailureKind::server_error,
       retry_plain(Action::ServerErrorRecovery),
       {2, 0, false}},
      {{3, 2, false},
       ModelFailureKind::server_error,
       retry_plain(Action::RestartEngine),
       {4, 2, false}},
      // Three restarts done: a fourth 500 in a row only recovers.
      {{3, 3, false},
       ModelFailureKind::server_error,
       retry_plain(Action::ServerErrorRecovery),
       {4, 3, false}},
      {{4, 0, true},
       ModelFailureKind::engine_unreachable,
       retry_plain(Action::StopTurn),
       {4, 0, true}},
      {{1, 0, false}, ModelFailureKind::engine_unreachable, retry_back_off(6), {2, 0, false}},
      {{7, 0, false}, ModelFailureKind::other, retry_back_off(60, true), {8, 0, false}},
      {{40, 0, false}, ModelFailureKind::other, retry_back_off(60, true), {41, 0, false}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Works on a copy, because retry_decision writes to the state and the table is const.
    RetryState state = cases[i].before;
    EXPECT_EQ(retry_decision(state, cases[i].kind), cases[i].decision) << "case " << i;
    // Must follow the call above, which is what moves the state from before to after.
    EXPECT_EQ(state, cases[i].after) << "case " << i;
  }
}

TEST(RetryDecisionTest, EightBackOffsInARowGiveUp) {
  RetryState state;
  std::vector<RetryDecision> decisions;
  for (int i = 0; i < 8; ++i) decisions.push_back(retry_decision(state, ModelFailureKind::other));
  // The delay doubles from 3 with each failure: 3, 6, 12, 24, 48. The sixth and seventh would be
  // 96 and 192 and are cut to 60, and the eighth failure sets give_up.
  const std::vector<RetryDecision> expected = {
      retry_back_off(3),  retry_back_off(6),  retry_back_off(12), retry_back_off(24),
      retry_back_off(48), retry_back_off(60), retry_back_off(60), retry_back_off(60, true)};
  EXPECT_EQ(decisions, expected);
}

TEST(RetryDecisionTest, ServerErrorsInARow) {
  RetryState state;
  std::vector<Action> actions;
  for (int i = 0; i < 4; ++i) {
    actions.push_back(retry_decision(state, ModelFailureKind::server_error).action);
  }
  EXPECT_EQ(actions, (std::vector<Action>{Action::BackOff, Action::ServerErrorRecovery,
                                          Action::ServerErrorRecovery, Action::RestartEngine}));
  // The restart's line shows the count before the reset.
  EXPECT_EQ(note_engine_restart(state), 4u);
  // A restart clears the failures in a row and adds one to the restarts, so the next server error
  // starts again with a back-off.
  EXPECT_EQ(state, (RetryState{0, 1, false}));
}

// A server that answers every request with a 500 ends the turn instead of
// spending all of its requests: with an engine that restarts (three
// restarts, then eight failures in a row) and with one that cannot be
// restarted (the failures are never reset).
TEST(RetryDecisionTest, ServerErrorsWithoutEndGiveUp) {
  struct Case {
    bool restartable;
    std::size_t calls_until_give_up;
  };
  // With restarts, each run of four failures ends in a restart that clears the count; after three
  // of them, 12 calls, the count climbs to 8 undisturbed, which makes 20 calls. Without restarts
  // the first eight failures are enough.
  for (const Case& item : {Case{true, 3 * 4 + 8}, Case{false, 8}}) {
    RetryState state;
    std::size_t calls = 0;
    RetryDecision decision;
    do {
      // Bounds the loop, which would not end if give_up were never set.
      ASSERT_LT(calls, 200u);
      ++calls;
      decision = retry_decision(state, ModelFailureKind::server_error);
      // Leaving this call out is how the test plays an engine that cannot be restarted: the
      // decision still asks for a restart, but the count is not cleared.
      if (decision.action == Action::RestartEngine && item.restartable) note_engine_restart(state);
    } while (!decision.give_up);
    EXPECT_EQ(calls, item.calls_until_give_up) << item.restartable;
    // Giving up on server errors carries a delay of 0, whereas the eighth failure of kind other
    // carries 60.
    EXPECT_EQ(decision, retry_back_off(0, true));
  }
}

TEST(RetryDecisionTest, RepairedClientErrorsAreRetriedFiveTimes) {
  RetryState state;
  int retries = 0;
  // The call that ends the loop counts as well: five calls return RetryNow and the sixth returns
  // StopTurn, so failures ends at 6 while retries is 5.
  while (retry_decision(state, ModelFailureKind::client_error_repaired).action ==
         Action::RetryNow) {
    ++retries;
  }
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(state.failures, 6u);
}

// Two assistant messages side by side, the shape that the structure repair merges.
std::vector<Message> retry_two_assistants() {
  return {Message::user("u"), Message::assistant("a"), Message::assistant("b")};
}

// The image sits on the second message, so a repair has to look past the system message.
std::vector<Message> retry_with_image() {
  Message user = Message::user("look");
  user.images = {"QUJD"};
  return {Message::system("s"), user};
}

TEST(ClassifyModelFailureTest, Kinds) {
  struct Case {
    ModelError error;
    std::vector<Message> conversation;
    ModelFailureKind kind;
    std::optional<std::string> repair;
  };
  // A repair needs both a matching error text and something in the conversation to repair;
  // otherwise the kind stays client_error and repair is empty. Among the server replies, a 500
  // that speaks of a too long prompt is context_overflow, another 500 is server_error, and 502
  // falls under other.
  const std::vector<Case> cases = {
      {ModelError::Http{400, "two consecutive assistant messages"}, retry_two_assistants(),
       ModelFailureKind::client_error_repaired, std::string(kStructureRepair)},
      // Nothing to merge: not repaired.
      {ModelError::Http{400, "Assistant messages at the end"},
       {Message::user("u")},
       ModelFailureKind::client_error,
       std::nullopt},
      {ModelError::Http{400, "failed to decode image"}, retry_with_image(),
       ModelFailureKind::client_error_repaired, std::string(kImageRepair)},
      {ModelError::Http{415, "this model does not support vision input"}, retry_with_image(),
       ModelFailureKind::client_error_repaired, std::string(kImageRepair)},
      {ModelError::Http{400, "invalid image"},
       {Message::user("no image")},
       ModelFailureKind::client_error,
       std::nullopt},
      // A client error that speaks of the context length is still a client error.
      {ModelError::Http{400, "context length exceeded"}, retry_two_assistants(),
       ModelFailureKind::client_error, std::nullopt},
      {ModelError::Http{500, "the prompt is too long"},
       {},
       ModelFailureKind::context_overflow,
       std::nullopt},
      {ModelError::Other{"input exceeds context window"},
       {},
       ModelFailureKind::context_overflow,
       std::nullopt},
      {ModelError::Http{500, "boom"}, {}, ModelFailureKind::server_error, std::nullopt},
      {ModelError::Http{502, "bad gateway"}, {}, ModelFailureKind::other, std::nullopt},
      {ModelError::NotReachable{"connection refused"},
       {},
       ModelFailureKind::engine_unreachable,
       std::nullopt},
      {ModelError::Other{"stream ended"}, {}, ModelFailureKind::other, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Copied because classification may rewrite the conversation it is given.
    std::vector<Message> conversation = cases[i].conversation;
    const ModelFailure failure = classify_model_failure(cases[i].error, conversation);
    EXPECT_EQ(failure.kind, cases[i].kind) << "case " << i;
    EXPECT_EQ(failure.repair, cases[i].repair) << "case " << i;
  }
}

TEST(ClassifyModelFailureTest, RepairsChangeTheConversation) {
  std::vector<Message> merged = retry_two_assistants();
  (void)classify_model_failure(ModelError::Http{400, "consecutive"}, merged);
  // Stops here if nothing was merged, since the next line reads the merged message by index.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].content, "a\nb");

  std::vector<Message> imaged = retry_with_image();
  (void)classify_model_failure(ModelError::Http{400, "image: unsupported format"}, imaged);
  // The repair takes the images out and adds kImageNote to the message text, so the message itself
  // stays in the conversation.
  EXPECT_TRUE(imaged[1].images.empty());
  EXPECT_EQ(imaged[1].content, "look" + std::string(kImageNote));
}

}  // namespace
}  // namespace kavrik
