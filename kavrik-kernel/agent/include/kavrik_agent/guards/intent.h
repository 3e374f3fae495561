#pragma once
// What the user is doing with a message: asking a question (or small talk),
// giving a task that needs tools, or following up on work under way.
//
// Two layers decide it. classify_request_intent is a fast word heuristic
// that always runs. The decider, a small decision model, may be asked the
// same question: in shadow mode always (its answer is only recorded), in on
// mode only when the heuristic is unsure (its answer then replaces the
// heuristic's). decide_intent combines both into one IntentDecision.
//
// Threading: classify_request_intent, matches_phrase and is_work_call are
// pure and safe from any thread; the phrase patterns are compiled once per
// process under a one-time initialisation and shared read-only.
// decide_intent changes the DeciderState in place: use it from the turn's
// thread; it blocks until the decider answers, fails or times out.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <base/clock.h>

#include "kavrik_agent/decider/decider.h"
#include "kavrik_agent/decider/intent_decision.h"
#include "kavrik_agent/decider/system_one.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/config/config.h"

namespace kavrik {

// The heuristic's verdict on the latest user-written message.
struct IntentVerdict {
  Intent intent = Intent::task;
  // Which rule decided, e.g. "task hint `fix`" or "trailing `?`".
  std::string reason;
  // The classified message, trimmed; empty when there was none.
  std::string text;
  // 1.0, 0.7 or 0.5.
  double confidence = 0.5;
  bool has_progress = false;
};

// What the agent keeps of the decider for its whole life.
struct DeciderState {
  // Never null.
  std::shared_ptr<const Decider> client = std::make_shared<NoDecider>();
  DeciderMode mode = DeciderMode::Off;
  double threshold = 0.9;
  // Failed queries in a row; at 3 the decider is not asked again.
  std::uint32_t failures = 0;
};

// The agent's decider state from the configuration's `decider` section:
// with mode off the empty client and the threshold 0.9; otherwise a client
// for the configured model on the model server at `base_url` (trailing "/"
// removed), with the configured time limit (at least 1 ms) and threshold.
// `client` may be null (a default HTTP client is used).
DeciderState decider_state_for(const DeciderConfig& config, std::string_view base_url,
                               std::shared_ptr<const HttpClient> client);

// The name of the one question the decider is asked.
inline constexpr std::string_view kIntentQuestionName = "intent";

// The intent question: three choices "question", "task", "follow_up".
ChoiceQuestion intent_question();

// True for run_bash, edit_file, create_file, append_file, delete_file and
// every MCP tool (a name with a dot).
bool is_work_call(const ToolCall& call);

// True when an assistant message of the history makes a work call.
bool history_has_progress(const std::vector<Message>& history);

// Whether the lower-case text holds the phrase: an empty phrase matches
// everything; a phrase without letters or digits is a substring test;
// otherwise the phrase (trimmed) must occur as whole words, which only the
// phrases of the three built-in lists can (any other phrase never matches).
bool matches_phrase(std::string_view phrase, std::string_view lower_text);

// The heuristic verdict on the latest user message of the history that is
// neither blank nor an injected note.
IntentVerdict classify_request_intent(const std::vector<Message>& history, bool has_progress);

// A readable rendering of an answer that is not a choice, for failure
// texts: "None" when there is none, "Score { … }", "Noul { … }".
std::string describe_decider_answer(const SystemOneAnswer* answer);

// The text the decider is given about the message.
std::string decider_state_text(std::string_view message, bool has_progress);

// The heuristic, then the decider when the mode and the verdict call for it.
// Failed queries (errors and answers without a choice for "intent") are
// counted in `state`; an answer resets the count. `clock` times the query.
IntentDecision decide_intent(DeciderState& state, const std::vector<Message>& history,
                             const base::Clock& clock);
IntentDecision decide_intent(DeciderState& state, const std::vector<Message>& history);

}  // namespace kavrik
