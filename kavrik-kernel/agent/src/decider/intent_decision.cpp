/*
 * Turns a finished IntentDecision into a JSON record for logging and into a one-line trace text.
 * Both look at the same model variant: ModelAnswered adds the model's result, ModelFailed adds its
 * error, and otherwise neither is added. Nothing is decided here; the intent acted on is reported
 * as given.
 */
#include "kavrik_agent/decider/intent_decision.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace kavrik {
namespace {

// JSON has no form for NaN or infinity, so these are written as null.
base::Json number(double value) {
  return std::isfinite(value) ? base::Json(value) : base::Json(nullptr);
}

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

}  // namespace

std::string_view intent_name(Intent intent) {
  switch (intent) {
    case Intent::question:
      return "question";
    case Intent::task:
      return "task";
    case Intent::follow_up:
      return "follow_up";
  }
  // Reached only by a value outside the enumerators, which is then reported as a task.
  return "task";
}

std::string local_rfc3339(base::WallTime time) {
  const base::LocalTime local = base::toLocal(time);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.year, local.month,
                                 local.day, local.hour, local.minute, local.second);
  if (local.utcOffsetSeconds == 0) return text + "Z";
  // The sign is taken off before dividing, since half an hour west would otherwise lose it in the
  // zero hours. An offset of -12600 seconds gives 3 hours and 1800 / 60 = 30 minutes, so the text
  // ends in -03:30.
  const long offset = std::labs(local.utcOffsetSeconds);
  return text + fmt::format("{}{:02}:{:02}", local.utcOffsetSeconds < 0 ? '-' : '+', offset / 3600,
                            offset % 3600 / 60);
}

base::Json decision_record_json(const IntentDecision& decision, DeciderMode mode,
                                std::string_view session, base::WallTime now) {
  base::Json record = base::Json::object();
  record["ts"] = local_rfc3339(now);
  record["session"] = std::string(session.empty() ? kUnnamedSession : session);
  // Whatever is not On is written as shadow, Off included.
  record["mode"] = mode == DeciderMode::On ? "on" : "shadow";
  record["text"] = decision.text;
  record["has_progress"] = decision.has_progress;
  record["heuristic"] = base::Json{{"intent", intent_name(decision.heuristic.intent)},
                                   {"rule", decision.heuristic.rule},
                                   {"confidence", number(decision.heuristic.confidence)}};
  // The key is present even without an answer, so readers find null rather than a missing member.
  // In contrast, model_error appears just for a failure.
  record["model"] = nullptr;
  if (const auto* answered = std::get_if<ModelAnswered>(&decision.model)) {
    record["model"] = base::Json{{"name", answered->name},
                                 {"intent", intent_name(answered->intent)},
                                 {"probability", number(answered->probability)},
                                 {"confidence", number(answered->confidence)}};
  }
  record["latency_ms"] = decision.latency_ms;
  record["acted_on"] = intent_name(decision.acted_on);
  record["acted_on_model"] = decision.acted_on_model;
  if (const auto* failed = std::get_if<ModelFailed>(&decision.model)) {
    record["model_error"] = failed->error;
  }
  return record;
}

std::string decider_trace_line(const IntentDecision& decision) {
  // The rule and confidence shown here are the heuristic's, even when the source is given as the
  // model.
  std::string line =
      fmt::format("intent={} \u2190 {} ({}, {})", intent_name(decision.acted_on),
                  decision.acted_on_model ? "model" : "heuristic", decision.heuristic.rule,
                  two_decimals(decision.heuristic.confidence));
  if (const auto* answered = std::get_if<ModelAnswered>(&decision.model)) {
    line += fmt::format("; {}: {} p={} conf={} ({} ms)", answered->name,
                        intent_name(answered->intent), two_decimals(answered->probability),
                        two_decimals(answered->confidence), decision.latency_ms);
    // Compares with the heuristic's intent and not with the one acted on, so the mark also appears
    // when the model's answer was followed.
    if (answered->intent != decision.heuristic.intent) line += " DISAGREES";
  }
  if (const auto* failed = std::get_if<ModelFailed>(&decision.model)) {
    line += "; model unavailable (" + failed->error + "), heuristic stands";
  }
  return line;
}

}  // namespace kavrik
