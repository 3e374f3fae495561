/*
 * Checks how the outcome of an intent decision is written down: as one trace line, as a JSON
 * record, and with a time stamp in local time. The cases start from a decision made by the
 * heuristic alone and add a model answer or a model failure to it. Whole strings are compared, so
 * member order, spacing and rounding are part of what callers can rely on. The time zone test
 * changes the environment of the process and has to put it back.
 */
#include "kavrik_agent/decider/intent_decision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace kavrik {
namespace {

// The base case has no model result, so each test sets just the fields it is about.
IntentDecision heuristic_only() {
  IntentDecision decision;
  decision.text = "what is 2+2?";
  decision.heuristic = HeuristicVerdict{Intent::question, "question_mark", 0.9};
  decision.acted_on = Intent::question;
  return decision;
}

TEST(DeciderTraceLineTest, Table) {
  IntentDecision not_asked = heuristic_only();
  EXPECT_EQ(decider_trace_line(not_asked),
            "intent=question \u2190 heuristic (question_mark, 0.90)");

  IntentDecision agrees = heuristic_only();
  agrees.model = ModelAnswered{"ollama systemone \u00b7 d1:latest", Intent::question, 0.8, 0.75};
  agrees.latency_ms = 120;
  EXPECT_EQ(decider_trace_line(agrees),
            "intent=question \u2190 heuristic (question_mark, 0.90); ollama systemone \u00b7 "
            "d1:latest: question p=0.80 conf=0.75 (120 ms)");

  IntentDecision disagrees = agrees;
  // Copied from the agreeing case, so the 120 ms carry over. The source word turns to model, but
  // the brackets still hold the heuristic's rule and confidence. Numbers get two decimals: 0.555
  // is written as 0.56 and 1 as 1.00.
  disagrees.model = ModelAnswered{"m", Intent::follow_up, 0.555, 1};
  disagrees.acted_on = Intent::follow_up;
  disagrees.acted_on_model = true;
  EXPECT_EQ(decider_trace_line(disagrees),
            "intent=follow_up \u2190 model (question_mark, 0.90); m: follow_up p=0.56 conf=1.00 "
            "(120 ms) DISAGREES");

  IntentDecision failed = heuristic_only();
  // A failure replaces the probability, confidence and latency with its reason, and the
  // heuristic's intent stays in force.
  failed.model = ModelFailed{"HTTP 404: no model"};
  EXPECT_EQ(decider_trace_line(failed),
            "intent=question \u2190 heuristic (question_mark, 0.90); model unavailable (HTTP 404: "
            "no model), heuristic stands");
}

TEST(DecisionRecordTest, MembersInOrder) {
  const base::WallTime now = base::fromUnixMillis(1741356309000);  // 2025-03-07T14:05:09Z
  IntentDecision failed = heuristic_only();
  failed.model = ModelFailed{"timeout"};
  // JSON has no form for NaN, so the confidence is written as null. The same record shows that an
  // empty session name becomes _unnamed and that a failed model is null, with the reason in
  // model_error at the end.
  failed.heuristic.confidence = std::nan("");
  EXPECT_EQ(base::dumpCompact(decision_record_json(failed, DeciderMode::Shadow, "", now)),
            "{\"ts\":\"2025-03-07T14:05:09Z\",\"session\":\"_unnamed\",\"mode\":\"shadow\","
            "\"text\":\"what is 2+2?\",\"has_progress\":false,\"heuristic\":{\"intent\":"
            "\"question\",\"rule\":\"question_mark\",\"confidence\":null},\"model\":null,"
            "\"latency_ms\":0,\"acted_on\":\"question\",\"acted_on_model\":false,"
            "\"model_error\":\"timeout\"}");

  IntentDecision answered = heuristic_only();
  // Infinity is written as null too, without affecting the other members of the model object.
  answered.model = ModelAnswered{"m", Intent::task, 0.5, INFINITY};
  answered.latency_ms = 7;
  answered.has_progress = true;
  const base::Json record = decision_record_json(answered, DeciderMode::On, "s1", now);
  EXPECT_EQ(base::dumpCompact(record["model"]),
            "{\"name\":\"m\",\"intent\":\"task\",\"probability\":0.5,\"confidence\":null}");
  EXPECT_EQ(record["mode"], "on");
  EXPECT_EQ(record["session"], "s1");
  // The member is left out when the model answered, not written as null.
  EXPECT_FALSE(record.contains("model_error"));
}

TEST(DecisionRecordTest, LocalOffsetIsWritten) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer serves just to tell whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  // The C library has to read TZ again after each change, or the earlier zone could stay in use.
  tzset();
  // The instant is 14:05:09 UTC, and Berlin is one hour ahead in early March.
  EXPECT_EQ(local_rfc3339(base::fromUnixMillis(1741356309000)), "2025-03-07T15:05:09+01:00");
  // A zone behind UTC by three and a half hours tests the minus sign and the minutes of the
  // offset: 14:05:09 becomes 10:35:09.
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(local_rfc3339(base::fromUnixMillis(1741356309000)), "2025-03-07T10:35:09-03:30");
  // An unset TZ and an empty one are different states, so a variable that was not there is removed
  // again, not set to an empty string.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace kavrik

#include "kavrik_agent/decider/decider_mode.h"

namespace kavrik {
namespace {

TEST(DescribeDeciderModeTest, Table) {
  DeciderConfig config;
  // A default configuration gives no text at all, so there is nothing to show the user until a
  // mode is chosen.
  EXPECT_EQ(describe_decider_mode(config), std::nullopt);
  config.mode = DeciderMode::Shadow;
  EXPECT_EQ(describe_decider_mode(config),
            "Decision model d1:latest: shadow mode only. Its answers are logged to the session's "
            ".decisions.jsonl and the heuristics still decide; it loads a second model in Ollama. "
            "Turn it off with \"decider\": {\"mode\": \"off\"} in config.json.");
  config.mode = DeciderMode::On;
  // The threshold is written in its shortest form: 1.0 becomes 1, while 0.75 keeps both decimals.
  for (const auto& [threshold, text] :
       std::vector<std::pair<double, std::string>>{{0.9, "0.9"}, {1.0, "1"}, {0.75, "0.75"}}) {
    config.threshold = threshold;
    EXPECT_EQ(describe_decider_mode(config),
              "Decision model d1:latest: on. Its answer routes a turn where the heuristics are "
              "unsure (confidence below " +
                  text +
                  "); it loads a second model in Ollama. Turn it off with \"decider\": "
                  "{\"mode\": \"off\"} in config.json.");
  }
}

}  // namespace
}  // namespace kavrik
