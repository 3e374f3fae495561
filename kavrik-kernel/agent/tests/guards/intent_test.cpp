/*
 * Checks how a chat history is sorted into task, question or follow-up, first by phrase rules
 * alone and then with an optional model behind them. The rule tests compare the exact reason text,
 * so they pin which rule won as well as the result. The model tests share a fixture in which a
 * scripted decider stands in for the model and moves a manual clock, so latency can be compared
 * exactly. Each call to decide_intent also updates the failure count in the shared state, which
 * makes the order of calls within a test matter.
 */
#include "kavrik_agent/guards/intent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kavrik {
namespace {

// The arguments stay an empty object because the progress check is exercised here through the tool
// name.
Message assistant_with_call(std::string tool) {
  Message message = Message::assistant("");
  message.tool_calls.push_back(ToolCall{FunctionCall{std::move(tool), base::Json::object()}, {}});
  return message;
}

// One message with the full expected verdict; has_progress is passed in rather than worked out
// from a history.
struct ClassifyCase {
  std::string text;
  bool has_progress;
  Intent intent;
  double confidence;
  std::string reason;
};

TEST(ClassifyRequestIntentTest, RulesInOrder) {
  const std::string long81(81, 'x');
  // At 41 characters this must already count as long, and the assertion below keeps an edit of the
  // wording from moving it off that length.
  const std::string thanks41 = "thanks for all of the help with this, bud";
  ASSERT_EQ(thanks41.size(), 41u);
  // Order decides the overlapping rows. "Can you please fix the failing test?" also ends in `?`,
  // yet the task hint wins with 1.0; "Could you look at this?" has no task hint, so the polite
  // form gives 0.7 before the trailing `?` is considered. Closing quotes, brackets and underscores
  // after the `?` are skipped. "hitherto" and "Préfix" show that `hi` and `fix` need word
  // boundaries, with é counting as a letter. Progress turns the short "ok" from question into
  // follow_up but leaves the 81-character text a task.
  const ClassifyCase cases[] = {
      {"Can you please fix the failing test?", false, Intent::task, 1.0, "task hint `fix`"},
      {"Could you look at this?", false, Intent::task, 0.7, "polite request `could you` with `?`"},
      {"Looks odd?", false, Intent::question, 1.0, "trailing `?`"},
      {"Looks odd?\")_ ", false, Intent::question, 1.0, "trailing `?`"},
      {"What is the capital of France", false, Intent::question, 1.0, "question hint `what is`"},
      {"explain the profile step", false, Intent::task, 1.0, "task hint `profile`"},
      {"hi", false, Intent::question, 1.0, "greeting `hi`"},
      {"Good Morning!", false, Intent::question, 1.0, "greeting `good morning`"},
      {"hitherto", false, Intent::question, 0.5, "default: short message, no progress"},
      {thanks41, false, Intent::task, 0.5, "default: no cue in a long message"},
      {"ok", false, Intent::question, 0.5, "default: short message, no progress"},
      {"ok", true, Intent::follow_up, 0.5, "default: short message after progress"},
      {long81, false, Intent::task, 0.5, "default: no cue in a long message"},
      {long81, true, Intent::task, 0.5, "default: no cue in a long message"},
      {"PLEASE SUMMARISE THIS", false, Intent::task, 1.0, "task hint `summarise`"},
      {"...please tell me a joke", false, Intent::question, 1.0, "question hint `tell me`"},
      {"todo(action=list)", false, Intent::task, 1.0, "task hint `todo(action`"},
      {"todo(action=create)", false, Intent::task, 1.0, "task hint `create`"},
      {"Préfix", false, Intent::question, 0.5, "default: short message, no progress"},
      {"Setup is odd", false, Intent::question, 0.5, "default: short message, no progress"},
      {"ÉCRIS — Why is ÄÖ so slow", false, Intent::question, 1.0, "question hint `why is`"},
  };
  for (const ClassifyCase& c : cases) {
    const IntentVerdict verdict = classify_request_intent({Message::user(c.text)}, c.has_progress);
    EXPECT_EQ(verdict.intent, c.intent) << c.text;
    EXPECT_DOUBLE_EQ(verdict.confidence, c.confidence) << c.text;
    EXPECT_EQ(verdict.reason, c.reason) << c.text;
    EXPECT_EQ(verdict.has_progress, c.has_progress);
  }
}

TEST(ClassifyRequestIntentTest, SkipsInjectedNotesAndBlankMessages) {
  // The search runs back from the newest message: the blank one and the one starting with "Hint:"
  // are passed over, and the padded greeting is used with its outer spaces trimmed.
  const std::vector<Message> history = {Message::user("  hello there  "), Message::assistant("Hi!"),
                                        Message::user("Hint: run it"), Message::user("   ")};
  const IntentVerdict verdict = classify_request_intent(history, false);
  EXPECT_EQ(verdict.text, "hello there");
  EXPECT_EQ(verdict.reason, "greeting `hello`");

  // With nothing but an injected note left, the verdict falls back to task with an empty text.
  const IntentVerdict none = classify_request_intent({Message::user("Hint: x")}, false);
  EXPECT_EQ(none.intent, Intent::task);
  EXPECT_EQ(none.reason, "default: no user message");
  EXPECT_EQ(none.text, "");
}

TEST(MatchesPhraseTest, WholeWordsAndSubstrings) {
  // An empty phrase matches whatever the text is.
  EXPECT_TRUE(matches_phrase("", "anything"));
  EXPECT_TRUE(matches_phrase("fix", "please fix it"));
  EXPECT_FALSE(matches_phrase("fix", "prefix it"));
  // The spaces around the phrase need not occur in the text, which here begins with "set".
  EXPECT_TRUE(matches_phrase(" set up ", "set up the box"));
  // A phrase of punctuation must be present in full, so "what?" fails for lack of the `!`.
  EXPECT_TRUE(matches_phrase("?!", "what?!"));
  EXPECT_FALSE(matches_phrase("?!", "what?"));
  // Only phrases of the built-in lists have patterns.
  EXPECT_FALSE(matches_phrase("banana", "banana"));
}

TEST(IsWorkCallTest, WritingToolsAndMcpTools) {
  // The null arguments show that the tool name alone decides; the dotted name counts as work
  // although it is not one of the plain file or shell tools.
  for (const char* name : {"run_bash", "edit_file", "create_file", "append_file", "delete_file",
                           "app.update_record"}) {
    EXPECT_TRUE(is_work_call(ToolCall{FunctionCall{name, nullptr}, {}})) << name;
  }
  for (const char* name : {"read_file", "web_search", "todo", "finish"}) {
    EXPECT_FALSE(is_work_call(ToolCall{FunctionCall{name, nullptr}, {}})) << name;
  }
  // A tool call by itself is not progress: reading leaves the answer false, creating a file makes
  // it true.
  EXPECT_FALSE(history_has_progress({Message::user("x"), assistant_with_call("read_file")}));
  EXPECT_TRUE(history_has_progress({Message::user("x"), assistant_with_call("create_file")}));
}

// A decider that answers from a script and advances the clock by the
// time each answer takes.
class ScriptedDecider final : public Decider {
 public:
  // Keeps only a reference, so the clock must outlive the decider.
  explicit ScriptedDecider(base::ManualClock& clock) : clock_(clock) {}
  std::string name() const override { return "ollama systemone \u00b7 d1:latest"; }
  tl::expected<DeciderAnswers, std::string> decide(
      std::string_view state, const DeciderQuestions& questions) const override {
    states.emplace_back(state);
    asked_questions = questions;
    // Time passes before the script is consulted, so a refused call costs 120 ms on the clock too.
    clock_.advance(std::chrono::milliseconds(120));
    // An empty script is how a test produces a failure; no answer needs to be queued for it.
    if (answers.empty()) return tl::unexpected<std::string>("connection refused");
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }

  // Consumed from the front. These members are mutable because decide is const but has to use up
  // the script and record what it was asked.
  mutable std::vector<tl::expected<DeciderAnswers, std::string>> answers;
  // Grows by one per call, so its size is the number of times the model was asked.
  mutable std::vector<std::string> states;
  // Holds the questions of the latest call only.
  mutable DeciderQuestions asked_questions;

 private:
  base::ManualClock& clock_;
};

// The probability is filed under the very label that is returned, so looking the label up finds
// it.
DeciderAnswers choice_answer(std::string label, double probability, double confidence) {
  SystemOneChoice choice{label, {{label, probability}}, confidence};
  return {{"intent", choice}};
}

// The clock is declared before the decider because members are initialised in that order and the
// decider's constructor takes the clock. The state shares ownership of the decider, so a test can
// queue answers and read the recorded calls through decider_.
class DecideIntentTest : public ::testing::Test {
 protected:
  DecideIntentTest() {
    state_.client = decider_;
    state_.mode = DeciderMode::On;
    // Lies between the rule confidences used below: 0.5 for "ok" leads to a question to the model,
    // 1.0 for a task hint does not.
    state_.threshold = 0.8;
  }
  IntentDecision decide(std::string text) {
    return decide_intent(state_, {Message::user(std::move(text))}, clock_);
  }

  base::ManualClock clock_;
  std::shared_ptr<ScriptedDecider> decider_ = std::make_shared<ScriptedDecider>(clock_);
  DeciderState state_;
};

TEST_F(DecideIntentTest, OffModeNeverAsks) {
  state_.mode = DeciderMode::Off;
  const IntentDecision decision = decide("ok");
  EXPECT_TRUE(decider_->states.empty());
  EXPECT_TRUE(std::holds_alternative<ModelNotAsked>(decision.model));
  EXPECT_EQ(decision.acted_on, Intent::question);
  EXPECT_DOUBLE_EQ(decision.confidence, 0.5);
  EXPECT_FALSE(decision.acted_on_model);
}

TEST_F(DecideIntentTest, OnModeAsksOnlyWhenUnsureAndActsOnTheAnswer) {
  EXPECT_TRUE(std::holds_alternative<ModelNotAsked>(decide("please fix the build").model));
  EXPECT_TRUE(decider_->states.empty());

  // The label is matched despite the leading space, the capitals and the hyphen. The two numbers
  // differ so that the checks below can tell them apart: the decision takes the probability 0.9 as
  // its confidence, not the model's own 0.6.
  decider_->answers.push_back(choice_answer(" Follow-Up", 0.9, 0.6));
  const IntentDecision decision = decide("ok");
  ASSERT_EQ(decider_->states.size(), 1u);
  // The prompt is compared word for word, so a change to its wording has to be made here as well.
  EXPECT_EQ(decider_->states[0],
            "Latest user message to a coding/office agent:\n\"\"\"\nok\n\"\"\"\n\nSession so far: "
            "no tool calls have been made yet.");
  ASSERT_EQ(decider_->asked_questions.size(), 1u);
  const auto& question = std::get<ChoiceQuestion>(decider_->asked_questions.at("intent"));
  EXPECT_EQ(question.instructions, "What is the user doing with this message?");
  EXPECT_EQ(question.criteria.size(), 3u);

  const auto& answered = std::get<ModelAnswered>(decision.model);
  EXPECT_EQ(answered.intent, Intent::follow_up);
  EXPECT_DOUBLE_EQ(answered.probability, 0.9);
  EXPECT_DOUBLE_EQ(answered.confidence, 0.6);
  EXPECT_EQ(answered.name, "ollama systemone \u00b7 d1:latest");
  EXPECT_EQ(decision.acted_on, Intent::follow_up);
  EXPECT_DOUBLE_EQ(decision.confidence, 0.9);
  EXPECT_TRUE(decision.acted_on_model);
  EXPECT_EQ(decision.latency_ms, 120u);
  // The rule verdict is kept beside the model's answer even when the model is acted on.
  EXPECT_EQ(decision.heuristic.intent, Intent::question);
}

TEST_F(DecideIntentTest, ShadowModeAlwaysAsksAndOnlyRecords) {
  state_.mode = DeciderMode::Shadow;
  // Disagrees with the rules on purpose: they read "fix" as a task with confidence 1.0, and that
  // result must stand while the answer is merely recorded.
  decider_->answers.push_back(choice_answer("question", 0.7, 0.9));
  Message reply = Message::assistant("");
  // A writing call earlier in the history is what switches the prompt to its "already made tool
  // calls" sentence.
  reply.tool_calls.push_back(ToolCall{FunctionCall{"create_file", nullptr}, {}});
  const IntentDecision decision =
      decide_intent(state_, {reply, Message::user("please fix the build")}, clock_);
  ASSERT_EQ(decider_->states.size(), 1u);
  EXPECT_TRUE(decider_->states[0].ends_with(
      "Session so far: the agent has already made tool calls in this session (files written or "
      "commands run)."));
  EXPECT_EQ(std::get<ModelAnswered>(decision.model).intent, Intent::question);
  EXPECT_EQ(decision.acted_on, Intent::task);
  EXPECT_DOUBLE_EQ(decision.confidence, 1.0);
  EXPECT_FALSE(decision.acted_on_model);
}

TEST_F(DecideIntentTest, UnknownLabelKeepsTheHeuristicIntentAndMissingProbabilityIsZero) {
  // The probability key differs from the label in its capital letter, so the lookup finds nothing
  // and yields 0.0 instead of 0.9.
  SystemOneChoice choice{"maybe", {{"Maybe", 0.9}}, 0.4};
  decider_->answers.push_back(DeciderAnswers{{"intent", choice}});
  const IntentDecision decision = decide("ok");
  const auto& answered = std::get<ModelAnswered>(decision.model);
  EXPECT_EQ(answered.intent, Intent::question);
  EXPECT_DOUBLE_EQ(answered.probability, 0.0);
  EXPECT_DOUBLE_EQ(decision.confidence, 0.0);
}

TEST_F(DecideIntentTest, UnexpectedShapesFailAndThreeFailuresEndTheAsking) {
  // An answer without the "intent" entry is reported as None, one of the wrong kind by its printed
  // form; both count as failures.
  decider_->answers.push_back(DeciderAnswers{});
  decider_->answers.push_back(DeciderAnswers{{"intent", SystemOneNoul{3}}});
  EXPECT_EQ(std::get<ModelFailed>(decide("ok").model).error, "unexpected answer shape: None");
  EXPECT_EQ(std::get<ModelFailed>(decide("ok").model).error,
            "unexpected answer shape: Noul { noul: 3 }");
  EXPECT_EQ(state_.failures, 2u);
  // An answer in between resets the count.
  decider_->answers.push_back(choice_answer("task", 0.9, 0.9));
  EXPECT_TRUE(std::holds_alternative<ModelAnswered>(decide("ok").model));
  EXPECT_EQ(state_.failures, 0u);
  // The script is used up by now, so each round is refused. Latency is reported as 0 although the
  // clock moved on.
  for (int i = 0; i < 3; ++i) {
    const IntentDecision failed = decide("ok");
    EXPECT_EQ(std::get<ModelFailed>(failed.model).error, "connection refused");
    EXPECT_EQ(failed.latency_ms, 0u);
  }
  // Two bad shapes, one good answer and three refusals make six calls; the seventh request must
  // leave this number unchanged.
  EXPECT_EQ(decider_->states.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<ModelNotAsked>(decide("ok").model));
  EXPECT_EQ(decider_->states.size(), 6u);
}

TEST_F(DecideIntentTest, NoUserTextIsNeverSent) {
  // Shadow mode asks even when the rules are sure, so only the lack of user text can hold the
  // question back here.
  state_.mode = DeciderMode::Shadow;
  EXPECT_TRUE(std::holds_alternative<ModelNotAsked>(
      decide_intent(state_, {Message::user("Hint: x")}, clock_).model));
  EXPECT_TRUE(decider_->states.empty());
}

TEST(DeciderStateForTest, OffGivesTheEmptyClient) {
  DeciderConfig config;
  // Has no effect while the mode is off: the state reports 0.9, and 0.5 shows up only once shadow
  // mode is set.
  config.threshold = 0.5;
  const DeciderState off = decider_state_for(config, "http://127.0.0.1:11434/", nullptr);
  EXPECT_EQ(off.client->name(), "none");
  EXPECT_DOUBLE_EQ(off.threshold, 0.9);
  EXPECT_EQ(off.failures, 0u);

  config.mode = DeciderMode::Shadow;
  config.model = "d2:latest";
  // A zero timeout is raised to 1 ms, as the last check shows.
  config.timeout_ms = 0;
  const DeciderState shadow = decider_state_for(config, "http://127.0.0.1:11434/", nullptr);
  EXPECT_EQ(shadow.client->name(), "ollama systemone \u00b7 d2:latest");
  EXPECT_DOUBLE_EQ(shadow.threshold, 0.5);
  // The base class does not offer the address and timeout, hence the cast; the assertion stops the
  // test before a null pointer is used. The address loses its trailing slash.
  const auto* system_one = dynamic_cast<const SystemOneDecider*>(shadow.client.get());
  ASSERT_NE(system_one, nullptr);
  EXPECT_EQ(system_one->base_url(), "http://127.0.0.1:11434");
  EXPECT_EQ(system_one->timeout(), std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace kavrik
