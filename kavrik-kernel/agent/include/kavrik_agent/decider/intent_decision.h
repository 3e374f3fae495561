#pragma once
// How the intent of a user message was decided: the heuristic verdict, what
// the decision model said (if it was asked), and which intent the turn acts
// on; with the one-line trace the turn loop shows and the JSON record it
// appends to the session's decision log.
//
// Threading: plain values and pure functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <base/clock.h>
#include <base/json.h>

#include "kavrik_conversation/config/config.h"

namespace kavrik {

enum class Intent { question, task, follow_up };

// "question", "task", "follow_up".
std::string_view intent_name(Intent intent);

struct HeuristicVerdict {
  Intent intent = Intent::task;
  std::string rule;
  double confidence = 0;
};

struct ModelNotAsked {};
struct ModelAnswered {
  std::string name;
  Intent intent = Intent::task;
  double probability = 0;
  double confidence = 0;
};
struct ModelFailed {
  std::string error;
};
using ModelOutcome = std::variant<ModelNotAsked, ModelAnswered, ModelFailed>;

struct IntentDecision {
  std::string text;
  bool has_progress = false;
  HeuristicVerdict heuristic;
  ModelOutcome model;
  // 0 unless the model answered.
  std::uint32_t latency_ms = 0;
  Intent acted_on = Intent::task;
  // The confidence of the intent acted on: the heuristic's, or the model's
  // probability for its choice when that was acted on.
  double confidence = 0;
  bool acted_on_model = false;
};

// The session name of runs without one.
inline constexpr std::string_view kUnnamedSession = "_unnamed";

// The decision-log record; `now` gives the "ts" member (local time with its
// offset, "Z" for a zero offset). Non-finite numbers are written as null.
base::Json decision_record_json(const IntentDecision& decision, DeciderMode mode,
                                std::string_view session, base::WallTime now);

// "intent=task ← heuristic (rule, 0.90); <model>: question p=0.80 conf=0.70
// (120 ms) DISAGREES".
std::string decider_trace_line(const IntentDecision& decision);

// RFC 3339 local time with whole seconds: "2025-03-07T14:05:09+01:00", or
// "...Z" at a zero offset.
std::string local_rfc3339(base::WallTime time);

}  // namespace kavrik
