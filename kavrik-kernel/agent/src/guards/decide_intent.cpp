#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_agent/guards/intent.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {
namespace {

constexpr std::uint32_t kMaxDeciderFailures = 3;

constexpr auto kWorkTools =
    tool_words({ToolName::run_bash, ToolName::edit_file, ToolName::create_file,
                ToolName::append_file, ToolName::delete_file});

std::optional<Intent> intent_of_label(std::string_view label) {
  const std::string word = base::asciiLower(trim_space(label));
  if (word == "task") return Intent::task;
  if (word == "follow_up" || word == "follow-up" || word == "followup") return Intent::follow_up;
  if (word == "question") return Intent::question;
  return std::nullopt;
}

std::uint32_t whole_millis(std::chrono::steady_clock::duration elapsed) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (millis <= 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint64_t>(millis) >= kMax ? kMax : static_cast<std::uint32_t>(millis);
}

bool should_ask(const DeciderState& state, const IntentVerdict& verdict) {
  if (state.mode == DeciderMode::Off) return false;
  if (state.failures >= kMaxDeciderFailures) return false;
  if (verdict.text.empty()) return false;
  return !(state.mode == DeciderMode::On && verdict.confidence >= state.threshold);
}

}  // namespace

DeciderState decider_state_for(const DeciderConfig& config, std::string_view base_url,
                               std::shared_ptr<const HttpClient> client) {
  DeciderState state;
  state.mode = config.mode;
  if (config.mode == DeciderMode::Off) return state;
  state.client = std::make_shared<SystemOneDecider>(base_url, std::move(client), config.model,
                                                    decider_timeout(config.timeout_ms));
  state.threshold = config.threshold;
  return state;
}

std::string describe_decider_answer(const SystemOneAnswer* answer) {
  if (answer == nullptr) return "None";
  if (const auto* score = std::get_if<SystemOneScore>(answer)) {
    return fmt::format("Score {{ score: {}, confidence: {} }}", format_number(score->score),
                       format_number(score->confidence));
  }
  if (const auto* noul = std::get_if<SystemOneNoul>(answer)) {
    return fmt::format("Noul {{ noul: {} }}", format_number(noul->noul));
  }
  return "Choice";
}

ChoiceQuestion intent_question() {
  return ChoiceQuestion{
      "What is the user doing with this message?",
      {
          {"follow_up", "a short continuation, correction or hint about work already under way"},
          {"question", "a question, greeting or small talk that expects a text answer, not work"},
          {"task",
           "an instruction to do work with tools: write, create, run, fix, analyse, produce "
           "something"},
      }};
}

bool is_work_call(const ToolCall& call) {
  const std::string& name = call.function.name;
  return std::find(kWorkTools.begin(), kWorkTools.end(), name) != kWorkTools.end() ||
         name.find('.') != std::string::npos;
}

bool history_has_progress(const std::vector<Message>& history) {
  return std::any_of(history.begin(), history.end(), [](const Message& message) {
    return message.role == Role::Assistant &&
           std::any_of(message.tool_calls.begin(), message.tool_calls.end(), is_work_call);
  });
}

std::string decider_state_text(std::string_view message, bool has_progress) {
  return fmt::format(
      "Latest user message to a coding/office agent:\n\"\"\"\n{}\n\"\"\"\n\nSession so far: {}",
      message,
      has_progress
          ? "the agent has already made tool calls in this session (files written or commands run)."
          : "no tool calls have been made yet.");
}

IntentDecision decide_intent(DeciderState& state, const std::vector<Message>& history,
                             const base::Clock& clock) {
  const bool has_progress = history_has_progress(history);
  IntentVerdict verdict = classify_request_intent(history, has_progress);
  IntentDecision decision;
  decision.text = verdict.text;
  decision.has_progress = has_progress;
  decision.heuristic = HeuristicVerdict{verdict.intent, verdict.reason, verdict.confidence};
  decision.model = ModelNotAsked{};
  decision.acted_on = verdict.intent;
  decision.confidence = verdict.confidence;
  if (!should_ask(state, verdict)) return decision;

  const DeciderQuestions questions = {{std::string(kIntentQuestionName), intent_question()}};
  const auto started = clock.steadyNow();
  auto answers = state.client->decide(decider_state_text(verdict.text, has_progress), questions);
  const auto elapsed = clock.steadyNow() - started;
  if (!answers) {
    ++state.failures;
    decision.model = ModelFailed{std::move(answers.error())};
    return decision;
  }
  const auto entry = answers->find(std::string(kIntentQuestionName));
  const SystemOneAnswer* answer = entry == answers->end() ? nullptr : &entry->second;
  const auto* choice = answer == nullptr ? nullptr : std::get_if<SystemOneChoice>(answer);
  if (choice == nullptr) {
    ++state.failures;
    decision.model = ModelFailed{"unexpected answer shape: " + describe_decider_answer(answer)};
    return decision;
  }
  state.failures = 0;
  decision.latency_ms = whole_millis(elapsed);
  const auto probability = choice->probabilities.find(choice->choice);
  ModelAnswered answered{
      state.client->name(), intent_of_label(choice->choice).value_or(verdict.intent),
      probability == choice->probabilities.end() ? 0.0 : probability->second, choice->confidence};
  if (state.mode == DeciderMode::On) {
    decision.acted_on = answered.intent;
    decision.confidence = answered.probability;
    decision.acted_on_model = true;
  }
  decision.model = std::move(answered);
  return decision;
}

IntentDecision decide_intent(DeciderState& state, const std::vector<Message>& history) {
  static const base::SystemClock system_clock;
  return decide_intent(state, history, system_clock);
}

}  // namespace kavrik
