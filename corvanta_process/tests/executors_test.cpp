/*
 * Calls the executors behind an automation's workflow nodes one visit at a time and compares each
 * outcome, written as text, with the expected one. The fixture builds the executors over the app
 * with two callbacks that note started workflows and writes. A visit merges shared config with the
 * test's own and runs one executor; the test then reads the app's tables for what changed. The
 * visit id links calls: the same id is a repeat of one visit, a new id a fresh one. The last tests
 * need no app and check how a run's place in its chain goes into its inputs and comes back.
 */
#include "corvanta_process/executors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/app_fixture.h"
#include "support/shop_fixture.h"
#include "support/visits.h"

namespace corvanta {
namespace {

using base::Json;
using testing::intAst;
using testing::numAst;
using testing::opAst;
using testing::outcomeText;
using testing::pathAst;
using testing::strAst;
using testing::visitOf;

// config() passes this to the executors as "automation", and events() filters on it by default, so
// what an executor writes can be told apart from what the fixture's own add() and save() calls
// write.
constexpr const char* kActor = "automation:invoice.remind";

// One call of the start callback. It holds copies, because the callback gets its arguments by
// reference and the tests read them after the executor has returned.
struct StartCall {
  std::string workflow;
  Json inputs;
  std::string correlation;
  std::string idempotency;
};

class ExecutorsTest : public testing::AppFixture {
 protected:
  // The base SetUp has to come first: *_app is handed to corvExecutors right after it.
  void SetUp() override {
    AppFixture::SetUp();
    // The second argument is a factory: calling it returns the function that starts a workflow.
    // Here that function just appends to _starts, so a tick's starts can be counted and compared
    // without any run taking place.
    _executors = corvExecutors(
        *_app,
        [this] {
          return [this](const std::string& workflow, const Json& inputs,
                        const std::string& correlation, const std::string& idempotency) {
            _starts.push_back(StartCall{workflow, inputs, correlation, idempotency});
          };
        },
        [this] { ++_wrote; });
    // In the formulas below, f2 is the number, f3 the amount, f4 the email, f5 the due time and f6
    // the qty. Email and due are left unset, which the tests on missing addresses and empty times
    // rely on.
    _invoice = add("invoice", {{"number", "INV-1"}, {"amount", 19.99}, {"qty", 2}});
  }

  // Looks the executor up by its node type and throws on an unknown one, so a misspelt type ends
  // the test with its name instead of returning a reference to nothing.
  stenza::NodeExecutor& executor(const std::string& type) {
    for (const auto& executor : _executors) {
      if (executor->nodeType() == type) return *executor;
    }
    throw std::logic_error("no executor " + type);
  }

  // The common entries for the invoice, then the rest.
  static Json config(const Json& rest) {
    // The record is given as a template over the inputs, so the number or text that a test passes
    // to visit() reaches the executor through the resolver and not as a fixed config value.
    Json out = {{"entity", "e1"}, {"record", "${inputs.record}"}, {"automation", kActor}};
    // Entries of the test win over the common ones: a rest of {"entity": "e99"} replaces "e1",
    // which is how an entity that is gone is set up.
    for (const auto& [key, value] : rest.items()) out[key] = value;
    return out;
  }
  static Json valueList(const char* field, Json tree) {
    return Json::array({Json{{"field", field}, {"value", std::move(tree)}, {"text", "x"}}});
  }

  // With the default visit id, two calls in one test count as the same visit, so a test that wants
  // the node to act again must pass another id. The delays and clock are the fixture's own, so
  // parked timers can be read afterwards in _delays.
  std::string visit(const std::string& type, const Json& rest, const Json& record,
                    const std::string& visitId = "visit-1", const std::string& node = "s1") {
    stenza::ExecutorContext context = visitOf(node, config(rest), record, visitId);
    context.delays = &_delays;
    context.clock = &_clock;
    return outcomeText(executor(type).execute(context));
  }
  std::string visit(const std::string& type, const Json& rest) {
    return visit(type, rest, _invoice);
  }

  // Filtering by actor leaves out the event of the invoice that SetUp adds: after one
  // RECORD_CREATE visit, events("created") is 1 although two records have been created.
  std::int64_t events(const std::string& event, const std::string& actor = kActor) {
    return count("SELECT count(*) FROM _cv_events WHERE event = '" + event + "' AND actor = '" +
                 actor + "'");
  }

  std::vector<stenza::NodeExecutorPtr> _executors;
  std::vector<StartCall> _starts;
  testing::RecordedDelays _delays;
  int _wrote = 0;
  std::int64_t _invoice = 0;
};

TEST_F(ExecutorsTest, TheSevenNodeTypesInOrder) {
  std::vector<std::string> types;
  for (const auto& executor : _executors) types.push_back(executor->nodeType());
  EXPECT_EQ(types,
            (std::vector<std::string>{"RECORD_CHECK", "RECORD_UPDATE", "RECORD_CREATE", "NOTIFY",
                                      "RECORD_TEXT", "RECORD_WAIT", "AUTOMATION_TICK"}));
  // The key is "ask-", the run and the step joined by hyphens. The question test below and the
  // process tests find questions by it.
  EXPECT_EQ(askKey("run-9", "s2"), "ask-run-9-s2");
}

TEST_F(ExecutorsTest, FailuresCarryTheirTextsAndKinds) {
  // The address is a formula for the email field. The invoice from SetUp has none, while bob's
  // holds text that is no address, which gives the two different NOTIFY and RECORD_TEXT failures.
  const Json toEmail = Json{{"message", Json::array({"hi"})}, {"to", pathAst({"f4"})}};
  struct Case {
    std::string type;
    Json config;
    Json record;
    std::string outcome;
  };
  const std::int64_t bob = add("invoice", {{"number", "INV-2"}, {"email", "bob"}});
  // One row succeeds: the record "1" is text, yet it is taken as record number 1, whose qty of 2
  // is above 1. The texts "abc", null and 2.5 show what is not accepted as a record.
  const std::vector<Case> cases = {
      {"RECORD_CHECK", Json{{"entity", "e99"}}, _invoice,
       "failed notFound the entity this automation is on is gone"},
      {"RECORD_UPDATE", Json::object(), "abc", "failed invalidInput no record to work on (abc)"},
      {"RECORD_UPDATE", Json::object(), nullptr, "failed invalidInput no record to work on (null)"},
      {"RECORD_UPDATE", Json::object(), 2.5, "failed invalidInput no record to work on (2.5)"},
      {"RECORD_CHECK", Json{{"when", opAst(">", pathAst({"f6"}), intAst(1))}}, "1",
       "completed true {\"holds\":true}"},
      {"RECORD_CREATE", Json{{"target", "e99"}}, _invoice,
       "failed notFound the entity it creates is gone"},
      {"RECORD_UPDATE", Json{{"values", valueList("f6", pathAst({"f6"}))}}, 99,
       "failed denied Invoice #99 no longer exists"},
      {"NOTIFY", toEmail, _invoice, "failed denied INV-1 has no email address to send to"},
      {"RECORD_TEXT", toEmail, bob, "failed denied \"bob\" of INV-2 is not an email address"},
      {"RECORD_CHECK", Json{{"when", pathAst({"f999"})}}, _invoice,
       "failed invalidConfig the formula uses a field of invoice that is gone"},
      {"RECORD_UPDATE", Json{{"values", valueList("f5", strAst("not a time"))}}, _invoice,
       "failed denied Due: must be a date and time"},
  };
  for (const Case& c : cases) {
    // The rows on _invoice share one visit id, "v-" and its number, and each must still give its
    // own failure.
    EXPECT_EQ(visit(c.type, c.config, c.record, "v-" + c.record.dump()), c.outcome)
        << c.type << " " << c.config.dump();
  }
  // The refused notice and question must leave no message behind, so nobody sees a text whose mail
  // could not go out.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_messages"), 0);
}

TEST_F(ExecutorsTest, MoneyFromANonMoneyExpressionIsAnAmount) {
  struct Case {
    Json tree;
    std::int64_t cents;
  };
  // An amount is stored in cents. A plain number counts as whole units, so 12 becomes 1200 and the
  // qty of 2 becomes 200, while f3 is money already and stays 1999. The f3 row must come first,
  // because the later rows overwrite the amount it reads.
  const std::vector<Case> cases = {
      {pathAst({"f3"}), 1999}, {intAst(12), 1200}, {numAst(12.5), 1250}, {pathAst({"f6"}), 200}};
  int n = 0;
  for (const Case& c : cases) {
    // Each row needs its own visit id; with a shared one, the rows after the first would count as
    // repeats and write nothing.
    const std::string visitId = "money-" + std::to_string(++n);
    ASSERT_EQ(visit("RECORD_UPDATE", Json{{"values", valueList("f3", c.tree)}}, _invoice, visitId),
              "completed default {\"id\":" + std::to_string(_invoice) + "}");
    EXPECT_EQ(row("invoice", _invoice)["amount"], c.cents) << c.tree.dump();
  }
}

TEST_F(ExecutorsTest, AnUpdateRunsOncePerVisit) {
  // The formula adds to the current value, so a second write could not go unnoticed: qty goes from
  // 2 to 3 on the first visit, stays 3 on the repeat and reaches 4 under the new visit id.
  const Json rest = {{"values", valueList("f6", opAst("+", pathAst({"f6"}), intAst(1)))}};
  const std::string done = "completed default {\"id\":" + std::to_string(_invoice) + "}";
  EXPECT_EQ(visit("RECORD_UPDATE", rest), done);
  EXPECT_EQ(visit("RECORD_UPDATE", rest), done);
  EXPECT_EQ(row("invoice", _invoice)["qty"], 3.0);
  EXPECT_EQ(events("updated"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_steps_done WHERE key = 'visit-1'"), 1);
  // The write callback is called for the repeat as well, although the repeat changes nothing in
  // the record.
  EXPECT_EQ(_wrote, 2);
  // Another visit of the node acts again.
  EXPECT_EQ(visit("RECORD_UPDATE", rest, _invoice, "visit-2"), done);
  EXPECT_EQ(row("invoice", _invoice)["qty"], 4.0);
  EXPECT_EQ(events("updated"), 2);
}

// A target field that is gone is skipped and the visit still completes and is marked done. A
// formula that reads a field that is gone fails instead, as the f999 row above shows.
TEST_F(ExecutorsTest, AnUpdateOfFieldsThatAreGoneSavesNothing) {
  EXPECT_EQ(visit("RECORD_UPDATE", Json{{"values", valueList("f77", intAst(1))}}),
            "completed default {\"id\":" + std::to_string(_invoice) + "}");
  EXPECT_EQ(events("updated"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_steps_done"), 1);
}

TEST_F(ExecutorsTest, ACreateLinksBackAndKeepsItsRecordOnARepeatedVisit) {
  // No value is given for the note's link. As the note has a single link to an invoice, the
  // executor fills it with the record of the visit.
  const Json rest = {{"target", "e7"}, {"values", valueList("f8", strAst("called"))}};
  const std::string made = visit("RECORD_CREATE", rest);
  EXPECT_EQ(made, "completed default {\"id\":1,\"entity\":\"note\"}");
  // The text contains the new record's id, so an equal text means that the repeat found the first
  // note again.
  EXPECT_EQ(visit("RECORD_CREATE", rest), made);
  EXPECT_EQ(count("SELECT count(*) FROM note"), 1);
  EXPECT_EQ(row("note", 1)["invoice"], _invoice);
  EXPECT_EQ(events("created"), 1);

  // A value for the link is kept.
  const std::int64_t other = add("invoice", {{"number", "INV-9"}});
  Json set = rest;
  set["values"].push_back(Json{{"field", "f9"}, {"value", intAst(other)}, {"text", "x"}});
  EXPECT_EQ(visit("RECORD_CREATE", set, _invoice, "visit-2"),
            "completed default {\"id\":2,\"entity\":\"note\"}");
  EXPECT_EQ(row("note", 2)["invoice"], other);

  // Two links to the invoice: neither is set.
  EXPECT_EQ(
      visit("RECORD_CREATE", Json{{"target", "e11"}, {"values", valueList("f12", strAst("p"))}},
            _invoice, "visit-3"),
      "completed default {\"id\":1,\"entity\":\"pair\"}");
  EXPECT_EQ(row("pair", 1)["first"], nullptr);
  EXPECT_EQ(row("pair", 1)["second"], nullptr);
}

TEST_F(ExecutorsTest, ANoticeIsPostedOncePerVisit) {
  const Json rest = {
      {"message", Json::array({"Invoice ", Json{{"ast", pathAst({"f2"})}}, " is due"})}};
  const std::string first = visit("NOTIFY", rest);
  // The message id at the end differs from run to run, so only the start of the text is compared;
  // rfind with position 0 matches at the beginning or not at all.
  ASSERT_EQ(first.rfind("completed default {\"text\":\"Invoice INV-1 is due\",\"message\":\"", 0),
            0u)
      << first;
  EXPECT_EQ(visit("NOTIFY", rest), first);
  // A notice is stored under the visit id as its key, which is what lets the repeated visit find
  // it.
  const std::optional<Message> posted = internals::appMessaging(*_app).messageByKey("visit-1");
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->kind, "notice");
  EXPECT_EQ(posted->sender, kActor);
  EXPECT_EQ(internals::appMessaging(*_app).recordOf(posted->id),
            (std::pair<std::string, std::int64_t>{"invoice", _invoice}));
  EXPECT_EQ(count("SELECT count(*) FROM _cv_messages"), 1);
  EXPECT_EQ(internals::appMessaging(*_app).inbox(10).size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_outbox"), 0);
}

TEST_F(ExecutorsTest, ANoticeWithAnAddressGoesOutByMail) {
  // The address is saved with spaces around it. The message data and the outbox row below must
  // both hold it trimmed.
  _records->save("invoice", {{"email", " ann@example.com "}}, _invoice);
  const Json rest = {{"message", Json::array({"Paid, thanks"})}, {"to", pathAst({"f4"})}};
  const std::string first = visit("NOTIFY", rest);
  EXPECT_EQ(visit("NOTIFY", rest), first);
  const std::optional<Message> posted = internals::appMessaging(*_app).messageByKey("visit-1");
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->kind, "out");
  EXPECT_EQ(base::dumpCompact(posted->data), R"({"email":"ann@example.com"})");
  EXPECT_EQ(count("SELECT count(*) FROM _cv_deliveries"), 0);
  // Two visits leave one queued row, so a repeat does not send the mail twice.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_outbox WHERE connector = 'email' AND state = "
                  "'queued' AND address = 'ann@example.com'"),
            1);
}

TEST_F(ExecutorsTest, AQuestionIsKeyedByRunAndStep) {
  const Json rest = {{"message", Json::array({"Approve ", Json{{"ast", pathAst({"f2"})}}, "?"})},
                     {"choose", "f6"},
                     {"expects", Json::array({"f5", "f2"})}};
  const std::string first = visit("RECORD_TEXT", rest, _invoice, "visit-1", "s2_text");
  // Another visit id, yet the same message: a question is keyed by run and step, unlike a notice.
  // The node is "s2_text" and the key says "s2", so the "_text" ending is not part of the step.
  EXPECT_EQ(visit("RECORD_TEXT", rest, _invoice, "visit-2", "s2_text"), first);
  const std::optional<Message> asked = internals::appMessaging(*_app).messageByKey("ask-run-1-s2");
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(first,
            "completed default {\"text\":\"Approve INV-1?\",\"message\":\"" + asked->id + "\"}");
  EXPECT_EQ(asked->kind, "ask");
  EXPECT_EQ(base::dumpCompact(asked->data),
            R"({"instance":"run-1","node":"s2","choose":"f6","expects":["f5","f2"]})");
  EXPECT_EQ(internals::appMessaging(*_app).inbox(10, "ask").size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_outbox"), 0);
}

TEST_F(ExecutorsTest, AWaitParksUntilTheFormulasTimeOrGoesOnAtOnce) {
  // The fixture's clock stands at 2026-06-01T09:00:00Z, so this due time is ahead and the visit
  // parks.
  _records->save("invoice", {{"due", "2026-06-02T10:00:00Z"}}, _invoice);
  const Json rest = {{"until", pathAst({"f5"})}};
  EXPECT_EQ(visit("RECORD_WAIT", rest), "waiting {\"kind\":\"delay\"}");
  ASSERT_EQ(_delays.timers.size(), 1u);
  EXPECT_EQ(_delays.timers[0].activationId, "visit-1-a");
  EXPECT_EQ(base::isoUtcSeconds(_delays.timers[0].due), "2026-06-02T10:00:00Z");
  EXPECT_EQ(_delays.timers[0].nodeId, "s1");

  struct Case {
    Json tree;
    std::string outcome;
  };
  // None of these waits: a time in the past, a day whose midnight came before nine o'clock, text
  // that is no time, an empty field and a number. The outcome gives the formula's value back.
  const std::vector<Case> cases = {
      {strAst("2026-05-01T10:00:00Z"),
       R"(completed default {"until":"2026-05-01T10:00:00Z","waited":false})"},
      {strAst("2026-06-01"), R"(completed default {"until":"2026-06-01","waited":false})"},
      {strAst("soon"), R"(completed default {"until":"soon","waited":false})"},
      {pathAst({"f4"}), R"(completed default {"until":null,"waited":false})"},
      {pathAst({"f18"}), R"(completed default {"until":0,"waited":false})"},
  };
  for (const Case& c : cases) {
    // These visits all reuse "visit-1", so a wait's outcome follows its formula and not a mark
    // left by an earlier visit.
    EXPECT_EQ(visit("RECORD_WAIT", Json{{"until", c.tree}}), c.outcome) << c.tree.dump();
  }
  EXPECT_EQ(visit("RECORD_WAIT", Json{{"until", strAst("2026-06-03")}}),
            "waiting {\"kind\":\"delay\"}");
  // A bare day means its midnight in UTC. back() is needed because the timer of the first visit is
  // still in the list.
  EXPECT_EQ(base::isoUtcSeconds(_delays.timers.back().due), "2026-06-03T00:00:00Z");
}

TEST_F(ExecutorsTest, ATickStartsTheWorkflowForEveryRecordThatQualifies) {
  add("invoice", {{"number", "INV-2"}, {"qty", 0}});
  add("invoice", {{"number", "INV-3"}, {"qty", 5}});
  // A tick has no record of its own, hence the nullptr. Of the quantities 2, 0 and 5, two are
  // above 1, so invoices 1 and 3 are started, in that order.
  stenza::ExecutorContext context =
      visitOf("start",
              Json{{"entity", "e1"},
                   {"automation", kActor},
                   {"workflow", "cv_a7"},
                   {"when", opAst(">", pathAst({"f6"}), intAst(1))},
                   {"scheduledFor", "${inputs.trigger.scheduledFor}"}},
              nullptr);
  context.context = std::make_shared<stenza::WorkflowContext>(
      Json{{"trigger", {{"scheduledFor", "2026-06-01T08:00:00"}}}}, Json::object());
  // The resolver must be made again from the new context; the one from visitOf would not see the
  // trigger that scheduledFor is read from.
  context.resolver = std::make_shared<stenza::TemplateResolver>(context.context);
  EXPECT_EQ(outcomeText(executor("AUTOMATION_TICK").execute(context)),
            "completed default {\"started\":2}");
  ASSERT_EQ(_starts.size(), 2u);
  EXPECT_EQ(_starts[1].workflow, "cv_a7");
  EXPECT_EQ(base::dumpCompact(_starts[1].inputs),
            R"({"record":3,"entity":"invoice","event":"schedule"})");
  EXPECT_EQ(_starts[1].correlation, "invoice/3");
  // The key is made of the workflow, the planned time and the record, so the same tick run twice
  // gives the same key for each record.
  EXPECT_EQ(_starts[1].idempotency, "tick-cv_a7-2026-06-01T08:00:00-3");

  // No planned time: the run's id stands in; no record qualifies: none starts.
  _starts.clear();
  stenza::ExecutorContext none = visitOf("start",
                                         Json{{"entity", "e1"},
                                              {"workflow", "cv_a7"},
                                              {"when", opAst(">", pathAst({"f6"}), intAst(9))}},
                                         nullptr);
  EXPECT_EQ(outcomeText(executor("AUTOMATION_TICK").execute(none)),
            "completed default {\"started\":0}");
  EXPECT_TRUE(_starts.empty());
  // Without a condition every invoice qualifies. The same context is used again with changed
  // config, and its count goes from 0 to 3, so an earlier tick does not hold back this one.
  none.node.config.erase("when");
  EXPECT_EQ(outcomeText(executor("AUTOMATION_TICK").execute(none)),
            "completed default {\"started\":3}");
  EXPECT_EQ(_starts[0].idempotency, "tick-cv_a7-run-1-1");

  none.node.config["entity"] = "e99";
  EXPECT_EQ(outcomeText(executor("AUTOMATION_TICK").execute(none)),
            "failed notFound the entity this automation is on is gone");
  none.node.config["entity"] = "e1";
  none.node.config["when"] = pathAst({"f999"});
  EXPECT_EQ(
      outcomeText(executor("AUTOMATION_TICK").execute(none)).rfind("failed invalidConfig ", 0), 0u);
}

TEST(ChainPlaceTest, RunInputsGiveThePlaceTheyWereWrittenWithAndStoredInputsStillRead) {
  struct Case {
    const char* name;
    Json inputs;
    ChainPlace place;
  };
  // A given chain wins over seq; without a chain, seq 7 gives "evt-7"; without either, the run's
  // own id gives "run-r1". A negative depth or a chainRun that is no number reads as 0.
  const std::vector<Case> cases = {
      {"a person's change", Json{{"record", 1}, {"seq", 7}}, {0, "evt-7", 0}},
      {"deeper in a chain",
       Json{{"record", 1}, {"seq", 9}, {"depth", 3}, {"chain", "evt-7"}},
       {3, "evt-7", 0}},
      {"past the budget",
       Json{{"seq", 9}, {"depth", 16}, {"chain", "evt-7"}, {"chainRun", 101}},
       {16, "evt-7", 101}},
      {"a schedule's run", Json::object(), {0, "run-r1", 0}},
      {"a schedule's run in a chain", Json{{"chain", "evt-5"}}, {0, "evt-5", 0}},
      {"unreadable keys",
       Json{{"depth", -2}, {"seq", "x"}, {"chainRun", "many"}},
       {0, "run-r1", 0}},
      {"no inputs", Json(), {0, "run-r1", 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeOfRun(c.inputs, "r1"), c.place) << c.name;
  }

  const RecordEvent first{7, "invoice", 1, "updated", std::nullopt, "human", true, 0, ""};
  // Inputs at depth 0 and within the budget carry no depth, chain or chainRun, since the place can
  // be read back from seq alone.
  EXPECT_EQ(runInputs(first, placeOfEvent(first, 3)),
            (Json{{"record", 1}, {"entity", "invoice"}, {"event", "updated"}, {"seq", 7}}));
  const RecordEvent deep{9,    "invoice", 1,      "updated", std::nullopt, "automation:x",
                         true, 2,         "evt-7"};
  // One past the budget is the case in which the count must travel with the inputs, so that the
  // run can see that it is refused.
  const ChainPlace past = placeOfEvent(deep, kMaxChainRuns + 1);
  EXPECT_EQ(placeOfRun(runInputs(deep, past), "r1"), past);
  // A count within the budget, here 4, is not written and so reads back as 0.
  EXPECT_EQ(placeOfRun(runInputs(deep, placeOfEvent(deep, 4)), "r1"), (ChainPlace{2, "evt-7", 0}));
}

// The limits differ by one: depths count from 0, so depth kMaxAutomationChain is already refused,
// while runs count from 1, so run kMaxChainRuns still goes ahead. When both are passed, the depth
// is the reason given.
TEST(ChainPlaceTest, TheDepthStopsARunBeforeItsRuns) {
  EXPECT_EQ(chainStop({kMaxAutomationChain - 1, "c", kMaxChainRuns}), std::nullopt);
  EXPECT_EQ(chainStop({kMaxAutomationChain, "c", 0}), ChainStop::depth);
  EXPECT_EQ(chainStop({0, "c", kMaxChainRuns + 1}), ChainStop::runs);
  EXPECT_EQ(chainStop({kMaxAutomationChain, "c", kMaxChainRuns + 1}), ChainStop::depth);
  EXPECT_EQ(chainStopRefusal(ChainStop::depth), chainRefusal());
  EXPECT_EQ(chainStopRefusal(ChainStop::runs), chainBudgetRefusal());
}

}  // namespace
}  // namespace corvanta
