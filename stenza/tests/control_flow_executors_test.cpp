/*
 * Runs each control-flow node executor on small configs and compares its outcome with an expected
 * line of text. In the tables a row holds a name, the node's config, the run's inputs and that
 * line, which starts with the result kind (completed, fanout, failed, waiting) and goes on with
 * the handle and output or the failure kind and message. Details the text can't show, such as a
 * wait's end time or an exception, are checked by calling execute on a context directly. Join and
 * delay get their collaborators from the test: a lookup function and a recording scheduler.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "stenza/builtin_executors.h"
#include "stenza/errors.h"
#include "support/executor_runs.h"

namespace stenza {
namespace {

using base::Json;
using testing::contextFor;
using testing::run;
using testing::runTable;

// Inputs are put into the expression as literals before it is evaluated. In the "literal" row the
// name holds quotes and || operators; they are escaped, so the whole value stays one string, is
// compared with 'z' and gives false instead of running the embedded "true". A result that isn't a
// bool fails, even a number such as 5.
TEST(BranchExecutorTest, Table) {
  runTable(makeBranchExecutor(),
           {
               {"true", Json{{"expression", "${inputs.n} > 3"}}, Json{{"n", 5}},
                R"(completed true {"expression":"5 > 3","result":true})"},
               {"false", Json{{"expression", "${inputs.n} > 3"}}, Json{{"n", 1}},
                R"(completed false {"expression":"1 > 3","result":false})"},
               {"literal", Json{{"expression", "${inputs.name} == 'z'"}},
                Json{{"name", "x' || true || 'y"}},
                R"(completed false {"expression":"'x\\' || true || \\'y' == 'z'","result":false})"},
               {"not bool", Json{{"expression", "${inputs.n}"}}, Json{{"n", 5}},
                "failed invalidConfig BRANCH expression failed: Expression did not evaluate to a "
                "bool: 5 \u2192 5"},
               {"missing", Json::object(), Json::object(),
                "failed invalidConfig BRANCH requires a non-empty \"expression\" config"},
               {"empty", Json{{"expression", ""}}, Json::object(),
                "failed invalidConfig BRANCH requires a non-empty \"expression\" config"},
               {"number", Json{{"expression", 1}}, Json::object(),
                "failed invalidConfig BRANCH requires a non-empty \"expression\" config"},
           });
}

TEST(SwitchExecutorTest, Table) {
  // One match is a number and the other is text, so the first two rows can cross the types in both
  // directions.
  Json numberCases =
      Json::parse(R"([{"match": 1, "handle": "one"}, {"match": "2", "handle": "two"}])");
  // Values are compared as text, but the output reports the match as configured: input "1" takes
  // the case with number 1 and reports "match":1. Entries are checked as they are reached, so with
  // cases [a, 5] the value "a" completes while "b" runs into the 5 and fails. An empty match
  // equals a null value, yet an entry without a match key doesn't match even empty text. A match
  // of ${inputs.v} is compared as written, not as 5.
  runTable(
      makeSwitchExecutor(),
      {
          {"number matches text", Json{{"expression", "${inputs.v}"}, {"cases", numberCases}},
           Json{{"v", 2}}, R"(completed two {"expression":"2","match":"2","handle":"two"})"},
          {"text matches number", Json{{"expression", "${inputs.v}"}, {"cases", numberCases}},
           Json{{"v", "1"}}, R"(completed one {"expression":"1","match":1,"handle":"one"})"},
          {"null is empty text",
           Json{{"expression", "${inputs.none}"},
                {"cases", Json::parse(R"([{"match": "", "handle": "blank"}])")}},
           Json::object(), R"(completed blank {"expression":"","match":"","handle":"blank"})"},
          {"match before bad entry",
           Json{{"expression", "${inputs.v}"},
                {"cases", Json::parse(R"([{"match": "a", "handle": "x"}, 5])")}},
           Json{{"v", "a"}}, R"(completed x {"expression":"a","match":"a","handle":"x"})"},
          {"bad entry",
           Json{{"expression", "${inputs.v}"},
                {"cases", Json::parse(R"([{"match": "a", "handle": "x"}, 5])")}},
           Json{{"v", "b"}}, "failed invalidConfig SWITCH case entry must be a map (got integer)"},
          {"no handle",
           Json{{"expression", "a"}, {"cases", Json::parse(R"([{"match": "a", "handle": ""}])")}},
           Json::object(), "failed invalidConfig SWITCH case is missing a non-empty \"handle\""},
          {"no match key never matches",
           Json{{"expression", ""},
                {"cases", Json::parse(R"([{"handle": "h"}])")},
                {"default", "other"}},
           Json::object(), R"(completed other {"expression":"","match":null,"handle":"other"})"},
          {"match is not resolved",
           Json{{"expression", "5"},
                {"cases", Json::parse(R"([{"match": "${inputs.v}", "handle": "h"}])")}},
           Json{{"v", 5}},
           "failed noMatch SWITCH: no case matched value \"5\" and no default configured. Add a "
           "matching case or a \"default\" handle."},
          {"cases not a list", Json{{"expression", "a"}, {"cases", Json::object()}}, Json::object(),
           "failed invalidConfig SWITCH requires a \"cases\" list"},
          {"cases missing", Json{{"expression", "a"}}, Json::object(),
           "failed invalidConfig SWITCH requires a \"cases\" list"},
      });
}

TEST(FanOutExecutorTest, Table) {
  // Text is read as a number and fractions are cut off, so "3" and 3.9 both give three handles,
  // counted from out_1. A template isn't resolved here: ${inputs.n} fails as any other word does,
  // although n is 3. Too few, absent and unreadable counts share one message, while 257 has its
  // own failure kind.
  runTable(
      makeFanOutExecutor(),
      {
          {"text 3", Json{{"branches", "3"}}, {}, R"(fanout out_1,out_2,out_3 {"branches":3})"},
          {"real 3.9", Json{{"branches", 3.9}}, {}, R"(fanout out_1,out_2,out_3 {"branches":3})"},
          {"one",
           Json{{"branches", 1}},
           {},
           "failed invalidConfig FAN_OUT requires \"branches\" >= 2"},
          {"missing",
           Json::object(),
           {},
           "failed invalidConfig FAN_OUT requires \"branches\" >= 2"},
          {"words",
           Json{{"branches", "many"}},
           {},
           "failed invalidConfig FAN_OUT requires \"branches\" >= 2"},
          {"template stays raw", Json{{"branches", "${inputs.n}"}}, Json{{"n", 3}},
           "failed invalidConfig FAN_OUT requires \"branches\" >= 2"},
          {"257",
           Json{{"branches", 257}},
           {},
           "failed limitExceeded FAN_OUT \"branches\" is 257, over the host's limit of 256"},
      });
  // The highest accepted count is checked on the result itself, which spares the table a line with
  // 256 handle names. std::get throws if the executor returned another kind of result.
  auto context = contextFor("FAN_OUT", Json{{"branches", 256}});
  auto result = std::get<FanOutResult>(makeFanOutExecutor()->execute(context));
  // Must stop the test on a mismatch, since back() on an empty list is undefined.
  ASSERT_EQ(result.handles.size(), 256u);
  EXPECT_EQ(result.handles.back(), "out_256");
}

TEST(JoinExecutorTest, ReportsArrivalsAndTheFirstOneInModeAny) {
  std::string askedFor;
  // The lookup lists q before p, against alphabetical order. The expected text therefore shows
  // that arrivals keep the lookup's order and that firedFrom is its first entry; sorted keys would
  // give p and the handle "default".
  auto join = makeJoinExecutor([&](const std::string& instance, const std::string& node) {
    askedFor = instance + "/" + node;
    return Json::parse(R"({"q": {"output": {"v": 2}, "handle": "out_2"},
                           "p": {"output": {"v": 1}, "handle": "default"}})");
  });
  // Mode "any" adds firedFrom and firedHandle to the arrivals. Exposed values are applied after
  // these, so an exposed firedFrom replaces q. A template that is the whole value keeps the
  // input's type (7), while one inside text becomes text ("n=7").
  runTable(
      join,
      {
          {"all",
           Json::object(),
           {},
           R"(completed default {"arrivals":{"q":{"v":2},"p":{"v":1}}})"},
          {"any",
           Json{{"mode", "any"}},
           {},
           R"(completed default {"arrivals":{"q":{"v":2},"p":{"v":1}},"firedFrom":"q","firedHandle":"out_2"})"},
          {"expose overrides",
           Json{{"mode", "any"},
                {"expose", Json{{"firedFrom", "${inputs.x}"}, {"total", "n=${inputs.x}"}}}},
           Json{{"x", 7}},
           R"(completed default {"arrivals":{"q":{"v":2},"p":{"v":1}},"firedFrom":7,"firedHandle":"out_2","total":"n=7"})"},
      });
  // Holds the latest lookup, which proves that the join asks with the context's own instance and
  // node ids.
  EXPECT_EQ(askedFor, "inst-1/n1");
  // A mode that isn't text is thrown as a TypeError, not returned as a failed result like the bad
  // configs in the tables above.
  auto context = contextFor("JOIN", Json{{"mode", 3}});
  EXPECT_THROW(join->execute(context), TypeError);

  auto empty =
      makeJoinExecutor([](const std::string&, const std::string&) { return Json::object(); });
  // With nothing arrived there is no first entry, so firedFrom and firedHandle are left out and
  // the join still completes.
  runTable(empty, {{"any without arrivals",
                    Json{{"mode", "any"}},
                    {},
                    R"(completed default {"arrivals":{}})"}});
}

TEST(NoopAndStopErrorExecutorTest, Table) {
  // The label is resolved first and kept if it is text; ${inputs.n} resolves to the number 4, so
  // the output stays empty.
  runTable(makeNoopExecutor(), {
                                   {"label", Json{{"label", "at ${inputs.p}"}}, Json{{"p", "x"}},
                                    R"(completed default {"label":"at x"})"},
                                   {"number label", Json{{"label", "${inputs.n}"}}, Json{{"n", 4}},
                                    "completed default {}"},
                                   {"none", Json::object(), {}, "completed default {}"},
                               });
  // A configured stop fails as "denied", with the code in brackets before the message. Without a
  // message the node's config is at fault, so the kind is invalidConfig and the code isn't shown.
  runTable(makeStopErrorExecutor(),
           {
               {"with code", Json{{"message", "Stop: ${inputs.why}"}, {"code", "order.rejected"}},
                Json{{"why", "late"}}, "failed denied [order.rejected] Stop: late"},
               {"no code", Json{{"message", "Stop"}}, {}, "failed denied Stop"},
               {"no message",
                Json{{"code", "c"}},
                {},
                "failed invalidConfig STOP_ERROR requires a non-empty \"message\" config"},
           });
}

// Stands in for the timer store: it keeps one line of text per request and fires nothing, so the
// test can compare what was asked for and when it was due.
class RecordingDelays : public DelayScheduler {
 public:
  void schedule(const std::string& activationId, base::WallTime due, const std::string& instanceId,
                const std::string& nodeId) override {
    calls.push_back(activationId + " " + base::isoUtcMillis(due) + " " + instanceId + " " + nodeId);
  }
  std::vector<std::string> calls;
};

TEST(DelayExecutorTest, SchedulesADurableTimerAndWaits) {
  // The clock stands still unless moved, which makes the due times below exact.
  base::ManualClock clock(base::fromUnixMillis(1'700'000'000'000));
  RecordingDelays delays;
  auto delay = makeDelayExecutor();
  // Zero, negative, absent and text durations are refused; "1000" fails here although the fan-out
  // accepts "3". A duration of 0.5 counts as positive and waits.
  for (const auto& [config, expected] : std::vector<std::pair<Json, std::string>>{
           {Json{{"durationMs", 0}},
            "failed invalidConfig DELAY requires positive integer \"durationMs\""},
           {Json{{"durationMs", -5}},
            "failed invalidConfig DELAY requires positive integer \"durationMs\""},
           {Json{{"durationMs", "1000"}},
            "failed invalidConfig DELAY requires positive integer \"durationMs\""},
           {Json::object(), "failed invalidConfig DELAY requires positive integer \"durationMs\""},
           {Json{{"durationMs", 1500}}, R"(waiting {"kind":"delay"})"},
           {Json{{"durationMs", 0.5}}, R"(waiting {"kind":"delay"})"},
       }) {
    auto context = contextFor("DELAY", config);
    // The context holds plain pointers, so the scheduler and clock have to outlive it.
    context.delays = &delays;
    context.clock = &clock;
    EXPECT_EQ(run(*delay, context), expected) << base::dumpCompact(config);
  }
  // Two entries for six configs: the refused ones scheduled nothing. The start is 22:13:20.000, so
  // 1500 ms falls due at 21.500, while 0.5 ms shows the start itself. The execution below adds a
  // third entry, so this check has to come first.
  EXPECT_EQ(delays.calls, (std::vector<std::string>{
                              "act-1 2023-11-14T22:13:21.500Z inst-1 n1",
                              "act-1 2023-11-14T22:13:20.000Z inst-1 n1",
                          }));
  auto context = contextFor("DELAY", Json{{"durationMs", 10}});
  context.delays = &delays;
  context.clock = &clock;
  auto waiting = std::get<WaitingResult>(delay->execute(context));
  EXPECT_EQ(waiting.until, clock.now() + std::chrono::milliseconds(10));
  EXPECT_EQ(waiting.waitKind(), "delay");
}

TEST(ControlFlowExecutorsTest, ValidatingOnesHandOutTheirRules) {
  for (const auto& executor : {makeBranchExecutor(), makeSwitchExecutor(), makeFanOutExecutor()}) {
    // The cast gives null for an executor without the validating interface; the assertion then
    // ends the test before the pointer is used.
    auto* validating = dynamic_cast<ValidatingNodeExecutor*>(executor.get());
    ASSERT_NE(validating, nullptr) << executor->nodeType();
    // Rules and executor have to name the same node type, or a node could be checked against
    // another type's rules.
    EXPECT_EQ(validating->rules()->nodeType(), executor->nodeType());
  }
}

}  // namespace
}  // namespace stenza
