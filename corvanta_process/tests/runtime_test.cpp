/*
 * Runs automations through a real workflow runtime over the small invoice application and checks
 * what they leave behind: records, outbox rows, events and run states. Apart from the validation
 * test, a test stores a model that carries the automation, adds three invoices, boots the runtime,
 * registers the built graph and only then starts a run. Time comes from the fixture's manual
 * clock, so a wait ends when the test moves it. The last test forks processes that kill themselves
 * in mid-run, to check that a repeated visit does not write twice.
 */
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/testing/app_internals.h"
#include "corvanta_process/automation_graphs.h"
#include "stenza/parked_signals.h"
#include "support/runtime_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::fnAst;
using testing::intAst;
using testing::numAst;
using testing::opAst;
using testing::pathAst;
using testing::strAst;

class AutomationRuntimeTest : public testing::RuntimeFixture {
 protected:
  // Puts the automation on the invoice entity of the stored model.
  Entity withAutomation(const Automation& automation) {
    AppModel model = testing::invoiceModel();
    model.entity("invoice")->automations.push_back(automation);
    storeModel(model);
    // Returned as a copy, because model ends with this call; the tests pass it on to the graph
    // builders.
    return *model.entity("invoice");
  }
  // The two fillers take ids 1 and 2 in the fresh table, so the given record gets id 3, which the
  // tests spell out as invoice/3. The fillers have no qty, so a condition such as qty > 1 does not
  // hold for them.
  std::int64_t thirdInvoice(const Json& values) {
    add("invoice", {{"number", "INV-1"}});
    add("invoice", {{"number", "INV-2"}});
    return add("invoice", values);
  }
  static Json eventInputs(std::int64_t record) {
    return Json{{"record", record}, {"entity", "invoice"}, {"event", "created"}, {"seq", 1}};
  }
  // Reads the runs from the database, because _started is empty in a process that started none
  // itself. The id settles the order of runs with the same start time.
  std::vector<std::string> runIds() {
    return _runtime->database().select<std::string>(
        "SELECT id FROM workflow_instances ORDER BY started_at, id", {},
        [](const base::Statement& row) { return row.getText(0); });
  }
};

TEST_F(AutomationRuntimeTest, EveryBuiltDefinitionPassesTheBootedRuntimesCheck) {
  bootRuntime();
  AppModel model = testing::shopModel();
  Entity order("e40", "order", "master", "number");
  order.fields.emplace_back("f41", "number", "text");
  order.fields.emplace_back("f42", "flag", "boolean");
  order.fields.emplace_back("f43", "email", "email");
  Automation all("a44", "all", "updated");
  for (const char* action : {"update", "create", "notify", "ask", "wait", "wait", "ask"}) {
    AutomationStep step(action);
    step.when = pathAst({"f42"});
    step.whenText = "flag";
    step.target = "e40";
    step.minutes = 5;
    step.message = {Json("Order "), Json{{"ast", pathAst({"f41"})}, {"text", "number"}}};
    step.values.push_back(StepValue{"f41", strAst("x"), "\"x\""});
    all.steps.push_back(step);
  }
  // The indexes follow the action list above: 3 is the first ask, 5 the second wait and 6 the
  // second ask. Step 4 keeps the plain five minutes, while step 5 also has an until expression.
  // These edits must come before push_back, which copies the automation.
  all.steps[5].until = fnAst("today", Json::array());
  all.steps[5].untilText = "today()";
  all.steps[3].choose = "f42";
  all.steps[3].expects = {"f41"};
  all.steps[6].to = pathAst({"f43"});
  all.steps[6].toText = "email";
  order.automations.push_back(all);
  Automation daily("a45", "daily", "schedule");
  daily.every = "daily at 9";
  order.automations.push_back(daily);
  model.entities.push_back(order);
  const Json graphs = automationGraphs(model);
  // Without this count, an empty result would pass the loop below with nothing checked.
  EXPECT_EQ(graphs.size(), 6u);
  for (const auto& [name, definition] : graphs.items()) {
    for (const auto& finding : _runtime->validateDefinitionJson(definition)) {
      ADD_FAILURE() << name << ": " << finding.toString();
    }
  }
}

TEST_F(AutomationRuntimeTest, AnAutomationRunsEndToEnd) {
  Automation remind("a7", "remind", "created");
  AutomationStep update("update");
  update.when = opAst(">", pathAst({"f6"}), intAst(1));
  update.whenText = "qty > 1";
  update.values.push_back(StepValue{"f3", numAst(12.5), "12.5"});
  AutomationStep notify("notify");
  notify.message = {Json("Due: "), Json{{"ast", pathAst({"f2"})}, {"text", "number"}}};
  notify.to = pathAst({"f4"});
  AutomationStep create("create");
  // e7 is the note entity. Its invoice link is not among the values, yet the new note is expected
  // to point at the invoice the run is about.
  create.target = "e7";
  create.values.push_back(StepValue{"f8", strAst("follow up"), "\"follow up\""});
  AutomationStep ask("ask");
  ask.message = {Json("Approve?")};
  AutomationStep wait("wait");
  wait.until = pathAst({"f5"});
  wait.untilText = "due";
  remind.steps = {update, notify, create, ask, wait};
  const Entity invoice = withAutomation(remind);
  const std::int64_t id = thirdInvoice({{"number", "INV-3"},
                                        {"qty", 2},
                                        {"email", "ann@example.com"},
                                        {"due", "2026-06-02T10:00:00Z"}});
  bootRuntime();
  registerDefinition(automationGraph(invoice, remind));

  // The run passes update, notify and create and parks at the ask, which needs an answer from
  // outside. Steps are numbered from 1, so the fourth step is node s4.
  const std::string run =
      _runtime->runWorkflow("cv_a7", "invoice/3", "evt-1-a7", eventInputs(id)).instanceId;
  stenza::WorkflowInstanceSummary summary = instance(run);
  EXPECT_EQ(summary.correlationKey, "invoice/3");
  ASSERT_EQ(summary.parkedNodes.size(), 1u);
  EXPECT_EQ(summary.parkedNodes[0].nodeId, "s4");
  // qty is 2, so qty > 1 holds and the update runs. Money is stored in hundredths: 12.5 reads back
  // as 1250.
  EXPECT_EQ(row("invoice", id)["amount"], 1250);
  EXPECT_EQ(row("note", 1)["invoice"], id);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_outbox WHERE address = 'ann@example.com'"), 1);
  // The question is found by a key made from the run and the node; its id is then the address to
  // which the answer is delivered.
  const std::optional<Message> question =
      internals::appMessaging(*_app).messageByKey(askKey(run, "s4"));
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->body, "Approve?");
  EXPECT_EQ(question->sender, "automation:invoice.remind");
  EXPECT_EQ(_wrote, 4);

  EXPECT_EQ(_runtime->waits().deliverEvent(Json{{"approved", true}, {"values", Json::object()}},
                                           question->id, "corvanta.answer"),
            1);
  // Lets the loop carry the run from the answered ask to the wait, far short of the due time.
  _loop.runFor(std::chrono::milliseconds(10));
  summary = instance(run);
  ASSERT_EQ(summary.parkedNodes.size(), 1u);
  EXPECT_EQ(summary.parkedNodes[0].nodeId, "s5");
  EXPECT_EQ(summary.parkedNodes[0].kind, "delay");
  // The clock starts at 09:00 UTC on 1 June and due is 10:00 the next day, 25 hours later, so 26
  // hours pass it. The loop must then run for the timer to resume the run.
  _clock.advance(std::chrono::hours(26));
  _loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(instance(run).status, stenza::WorkflowStatus::completed);
  // The two events are the invoice's update and the note's creation; the invoices added through
  // the fixture have another actor.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE actor = 'automation:invoice.remind'"), 2);
}

TEST_F(AutomationRuntimeTest, ATickStartsARunPerQualifyingRecord) {
  Automation nightly("a7", "nightly", "schedule");
  nightly.every = "daily at 8";
  nightly.when = opAst(">", pathAst({"f6"}), intAst(1));
  nightly.whenText = "qty > 1";
  AutomationStep update("update");
  update.values.push_back(StepValue{"f6", opAst("+", pathAst({"f6"}), intAst(1)), "qty + 1"});
  nightly.steps = {update};
  const Entity invoice = withAutomation(nightly);
  const std::int64_t id = thirdInvoice({{"number", "INV-3"}, {"qty", 2}});
  bootRuntime();
  registerDefinition(automationGraph(invoice, nightly));
  // Two graphs are needed: the tick's workflow looks for qualifying records and starts cv_a7 for
  // them, so both must be registered before the tick runs.
  registerDefinition(scheduleGraph(invoice, nightly, "0 8 * * *"));

  // Passes the trigger data by hand, so the test does not depend on the schedule firing; the clock
  // already stands at nine.
  const Json trigger = {{"trigger", {{"scheduledFor", "2026-06-01T08:00:00"}}}};
  const std::string tick =
      _runtime->runWorkflow("cv_a7_tick", std::nullopt, "fire-1", trigger).instanceId;
  EXPECT_EQ(instance(tick).status, stenza::WorkflowStatus::completed);
  ASSERT_EQ(_started.size(), 1u);
  const stenza::WorkflowInstanceSummary run = instance(_started[0]);
  EXPECT_EQ(run.correlationKey, "invoice/3");
  EXPECT_EQ(run.status, stenza::WorkflowStatus::completed);
  EXPECT_EQ(row("invoice", id)["qty"], 3.0);
  // The idempotency key joins workflow, scheduled time and record id 3, so the same tick repeated
  // for this record would meet the same key.
  EXPECT_EQ(_runtime->starter().startedBy("tick-cv_a7-2026-06-01T08:00:00-3", run.definitionId),
            _started[0]);
}

// Kills its process as soon as the executor it wraps has done its work, so
// that the runtime never hears of the node's completion.
class DieAfter final : public stenza::NodeExecutor {
 public:
  explicit DieAfter(stenza::NodeExecutorPtr inner) : _inner(std::move(inner)) {}
  // Keeps the inner type, so that nodes of that type reach the wrapper.
  std::string nodeType() const override { return _inner->nodeType(); }
  stenza::NodeExecutorResult execute(const stenza::ExecutorContext& context) override {
    _inner->execute(context);
    // SIGKILL cannot be caught, so no destructor or shutdown code runs and only what was already
    // stored outlives the process. The return below just satisfies the signature.
    kill(getpid(), SIGKILL);
    return stenza::FailedResult{};
  }

 private:
  stenza::NodeExecutorPtr _inner;
};

TEST_F(AutomationRuntimeTest, AVisitRepeatedAfterACrashChangesTheRecordOnce) {
  Automation bump("a7", "bump", "created");
  AutomationStep update("update");
  update.values.push_back(StepValue{"f6", opAst("+", pathAst({"f6"}), intAst(1)), "qty + 1"});
  AutomationStep create("create");
  create.target = "e7";
  create.values.push_back(StepValue{"f8", strAst("made"), "\"made\""});
  bump.steps = {update, create};
  const Entity invoice = withAutomation(bump);
  const std::int64_t id = thirdInvoice({{"number", "INV-3"}, {"qty", 2}});
  // Closes the database before forking, because an SQLite connection must not be carried into a
  // child process. Each process opens its own.
  _records.reset();
  _app.reset();

  for (const char* dying : {"RECORD_UPDATE", "RECORD_CREATE"}) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      openApp();
      // The executors can be made before the runtime exists, since starter() reads _runtime only
      // when a run is started.
      std::vector<stenza::NodeExecutorPtr> executors = corvExecutors(*_app, starter(), [] {});
      for (auto& executor : executors) {
        if (executor->nodeType() == dying) executor = std::make_shared<DieAfter>(executor);
      }
      bootRuntime(executors);
      // The first process starts the run and dies in the update; the second
      // finds it unfinished, repeats the update's visit and dies in the create.
      if (std::string(dying) == "RECORD_UPDATE") {
        registerDefinition(automationGraph(invoice, bump));
        _runtime->runWorkflow("cv_a7", "invoice/3", "evt-1-a7", eventInputs(id));
      } else {
        _runtime->awaitRecovery();
      }
      // Leaves without running the test framework or destructors inherited from the parent.
      // Getting here means the kill did not happen, and the normal exit then fails the WIFSIGNALED
      // check.
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << dying;
  }

  // The parent now acts as the third process: recovery repeats the create's visit and takes the
  // run to its end.
  openApp();
  bootRuntime();
  _runtime->awaitRecovery();
  _loop.runFor(std::chrono::seconds(1));
  const std::vector<std::string> runs = runIds();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(instance(runs[0]).status, stenza::WorkflowStatus::completed);
  // One addition turns 2 into 3; a second update would give 4. Likewise one note remains although
  // the create was visited twice, and _cv_steps_done holds two rows for the two steps.
  EXPECT_EQ(row("invoice", id)["qty"], 3.0);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE event = 'updated'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM note"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_steps_done"), 2);
}

}  // namespace
}  // namespace corvanta
