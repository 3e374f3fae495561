/*
 * Runs a whole CorvProcess over the test app and follows automations from a record change to the
 * end of their runs. Adding or saving a record leaves an event in _cv_events; a step of the
 * process starts the runs for it, and their writes leave further events, which is how chains
 * arise. The process keeps its runs in a database of its own, apart from the app's, so the tests
 * read both. Time passes just when a test moves the clock or runs the loop, and what the process
 * reports mostly arrives on a later turn. The model must be stored before start(), or picked up by
 * a later step.
 */
#include "corvanta_process/corv_process.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "corvanta_core/data/import_job.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/testing/app_internals.h"
#include "corvanta_process/automation_graphs.h"
#include "corvanta_process/executors.h"
#include "stenza/parked_signals.h"
#include "stenza/runtime_lock.h"
#include "support/app_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::intAst;
using testing::opAst;
using testing::pathAst;
using testing::strAst;

// An automation that adds one to the field (qty, f6, by default).
Automation bumpOn(const char* id, const char* name, const char* on, const char* field = "f6",
                  const char* fieldName = "qty") {
  Automation automation(id, name, on);
  AutomationStep update("update");
  update.values.push_back(
      StepValue{field, opAst("+", pathAst({field}), intAst(1)), std::string(fieldName) + " + 1"});
  automation.steps.push_back(update);
  return automation;
}

// How many runs ended each way: "completed", or "failed: " + the error.
using Outcomes = std::map<std::string, std::int64_t>;
// Runs that have not ended are counted too, under their own status. Comparing the whole map
// therefore also shows that no run is still waiting and that none failed for another reason.
Outcomes outcomes(const std::vector<stenza::WorkflowInstanceSummary>& runs) {
  Outcomes out;
  for (const auto& run : runs) {
    const bool failed = run.status == stenza::WorkflowStatus::failed;
    ++out[failed ? "failed: " + run.errorMessage.value_or("") : std::string(toString(run.status))];
  }
  return out;
}

// The first step asks for a choice of the number (f2) and for the due time (f5). The second sets
// qty to 7, so a qty of 7 is the sign that the run went on past its question.
Automation askOn(const char* id, const char* name) {
  Automation automation(id, name, "created");
  AutomationStep ask("ask");
  ask.message = {Json("Which number?")};
  ask.choose = "f2";
  ask.expects = {"f5"};
  automation.steps.push_back(ask);
  AutomationStep update("update");
  update.values.push_back(StepValue{"f6", intAst(7), "7"});
  automation.steps.push_back(update);
  return automation;
}

class ProcessTest : public testing::AppFixture {
 protected:
  // The process works on *_app, so it is closed and destroyed before the base class takes the app
  // down. Some tests have already closed it, which a second close() allows.
  void TearDown() override {
    if (_process) _process->close();
    _process.reset();
    AppFixture::TearDown();
  }
  // Starts from a fresh model each time, so the list given replaces the earlier one: an automation
  // that is left out counts as removed. A running process notices the change on its next step.
  void withAutomations(const std::vector<Automation>& automations) {
    AppModel model = testing::invoiceModel();
    model.entity("invoice")->automations = automations;
    storeModel(model);
  }
  // To restart within a test, reset _process first: the new process is started before the
  // assignment lets go of the old one, and the old one holds the folder.
  void start() { _process = CorvProcess::start(*_app, _loop); }
  // Runs the loop for one step period.
  void oneStep() { _loop.runFor(CorvProcess::kStepInterval); }
  // Gives the runs as they are now, or an empty list if no workflow is registered for the
  // automation. The list arrives through a watch on a later turn, so the loop runs until idle, and
  // other work that is due gets done as well.
  std::vector<stenza::WorkflowInstanceSummary> runsOf(const Automation& automation) {
    std::vector<stenza::WorkflowInstanceSummary> out;
    const std::optional<std::string> id = _process->workflowIdOf(automation);
    if (!id) return out;
    stenza::WatchHandle watch = _process->watchAutomationRuns(
        automation, [&](const std::vector<stenza::WorkflowInstanceSummary>& runs) { out = runs; });
    _loop.runUntilIdle();
    return out;
  }
  // The answer's outcome: "<ok>", the text for the person, or "failed: "
  // and the failure; "<no answer>" when none came within the looks.
  std::string respond(const std::string& question, bool approved, const Json& values) {
    std::optional<Answered> got;
    _process->respond(question, approved, values,
                      [&](Answered outcome) { got = std::move(outcome); });
    // At most 100 looks of 50 ms, five seconds of loop time, so an answer that does not come ends
    // as "<no answer>" and not in an endless loop.
    for (int looks = 0; !got && looks < 100; ++looks) _loop.runFor(std::chrono::milliseconds(50));
    if (!got) return "<no answer>";
    if (!*got) return "failed: " + got->error().message;
    return got->value().value_or("<ok>");
  }

  // The asking automation "invoice.confirm" (see askOn) started on a new
  // invoice "INV-1" and run for one step, so that it waits at its question.
  struct AskingRun {
    Automation automation;
    std::int64_t record = 0;
    std::vector<stenza::WorkflowInstanceSummary> runs;
  };
  AskingRun askOnNewInvoice() {
    AskingRun asking{askOn("a7", "confirm")};
    withAutomations({asking.automation});
    start();
    asking.record = add("invoice", {{"number", "INV-1"}});
    oneStep();
    // This is a snapshot from when the run reached its question. Its id stays useful, but a test
    // that wants the later status has to call runsOf again.
    asking.runs = runsOf(asking.automation);
    return asking;
  }

  // "remind" on created, whose wait has no time: its run on invoice 1,
  // after one step, has failed.
  void failedRunOnInvoice() {
    Automation waiting("a7", "remind", "created");
    // The step is given neither minutes nor a time. The run fails because the runtime's delay node
    // needs a positive duration.
    waiting.steps.emplace_back("wait");
    withAutomations({waiting});
    start();
    add("invoice", {{"number", "INV-1"}});
    oneStep();
  }

  base::RunLoop _loop{_clock};
  std::unique_ptr<CorvProcess> _process;
};

TEST_F(ProcessTest, StartRegistersTheAutomationsAndHoldsTheFolder) {
  Automation nightly = bumpOn("a8", "nightly", "schedule");
  nightly.every = "daily at 8";
  withAutomations({bumpOn("a7", "remind", "created"), nightly});
  start();
  const std::vector<stenza::RegisteredWorkflow> registered = _process->runtime().registry().list();
  // Three workflows for two automations: a scheduled automation gets a second one, named with
  // "_tick", which starts the first for its records.
  ASSERT_EQ(registered.size(), 3u);
  for (const auto& workflow : registered) {
    EXPECT_EQ(workflow.status, "active");
    EXPECT_EQ(_process->workflowNameOf(workflow.workflowId), workflow.workflowName);
  }
  const std::string tick = _process->runtime().registry().getByName("cv_a8_tick")->workflowId;
  // The tick leads back to its automation, but the automation leads to its main workflow, so the
  // two lookups are not the reverse of each other for a tick.
  EXPECT_EQ(_process->automationOf(tick), "invoice.nightly");
  EXPECT_EQ(_process->workflowIdOf(nightly),
            _process->runtime().registry().getByName("cv_a8")->workflowId);
  EXPECT_TRUE(_process->problems().empty());

  base::RunLoop other{_clock};
  // The first process still holds the folder. CorvProcess::start throws in that case, whereas the
  // starter below turns the same failure into a result with directoryInUse set.
  EXPECT_THROW(CorvProcess::start(*_app, other), stenza::RuntimeDirectoryInUse);
  CorvAutomationStarter starter(other);
  std::optional<AutomationStartResult> result;
  starter.start(*_app, [&](AutomationStartResult r) { result = std::move(r); });
  // The result is there without the loop having run, so the starter calls back before it returns
  // in this case.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().directoryInUse);
  EXPECT_EQ(result->error().text,
            "RuntimeDirectoryInUse: another runtime has " + (appFolder() / "workflow").string() +
                " open. Shut it down first, or give this one its own folder.");
}

TEST_F(ProcessTest, WritesAreAnnouncedUntilTheProcessCloses) {
  withAutomations({bumpOn("a7", "remind", "created")});
  start();
  int heard = 0;
  _process->listenWrote([&] { ++heard; });
  add("invoice", {{"number", "INV-1"}});
  oneStep();
  EXPECT_EQ(heard, 1);
  _process->close();
  // The second close is deliberate: closing twice must have no further effect.
  _process->close();
  EXPECT_TRUE(_process->wrote().isClosed());
  add("invoice", {{"number", "INV-2"}});
  oneStep();
  EXPECT_EQ(heard, 1);
  // The event of INV-2 is not lost while no process runs. It stays pending and is handled by the
  // next start.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 1);
  // The folder is free again.
  _process.reset();
  start();
  _loop.runUntilIdle();
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
}

TEST_F(ProcessTest, SyncRegistersOnlyWhatChangedAndRetiresRemovedAutomations) {
  const Automation remind = bumpOn("a7", "remind", "created");
  withAutomations({remind});
  start();
  int registrations = 0;
  // This counts every registry event, a retirement as well as a registration, which is why the
  // total at the end is 2: one for the removal and one for the return.
  stenza::Subscription counting = _process->runtime().registry().events().subscribe(
      [&](const stenza::WorkflowRegistryEvent&) { ++registrations; });
  const std::string id = _process->workflowIdOf(remind).value();

  // The same automation is stored once more. The sync compares before it registers, so an
  // unchanged model causes no registry event.
  withAutomations({remind});
  oneStep();
  EXPECT_EQ(registrations, 0);

  withAutomations({});
  oneStep();
  EXPECT_EQ(_process->runtime().registry().get(id)->status, "retired");
  withAutomations({remind});
  oneStep();
  EXPECT_EQ(_process->runtime().registry().get(id)->status, "active");
  // The automation returns under its earlier workflow id, so runs recorded under that id still
  // belong to it.
  EXPECT_EQ(_process->workflowIdOf(remind), id);
  EXPECT_EQ(registrations, 2);
}

TEST_F(ProcessTest, RecordEventsStartTheirAutomationsOnce) {
  const Automation remind = bumpOn("a7", "remind", "created");
  const Automation again = bumpOn("a9", "again", "updated");
  Automation paused = bumpOn("a10", "paused", "created");
  paused.paused = true;
  withAutomations({remind, again, paused});
  start();
  const std::int64_t id = add("invoice", {{"number", "INV-1"}, {"qty", 1}});
  oneStep();
  const auto runs = runsOf(remind);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].correlationKey, "invoice/1");
  EXPECT_EQ(runs[0].status, stenza::WorkflowStatus::completed);
  // There is one "created" event, so the query gives its seq. The key built from it and the
  // automation's id is what ties a run to its event.
  const std::int64_t seq = count("SELECT seq FROM _cv_events WHERE event = 'created'");
  EXPECT_EQ(_process->runtime().starter().startedBy("evt-" + std::to_string(seq) + "-a7",
                                                    runs[0].definitionId),
            runs[0].id);
  // remind's update starts "again", whose own update does not start it again.
  oneStep();
  oneStep();
  EXPECT_EQ(runsOf(again).size(), 1u);
  // Starting from 1, "remind" makes the qty 2 and the update it causes lets "again" make it 3. A
  // fourth would mean that "again" had answered its own update.
  EXPECT_EQ(row("invoice", id)["qty"], 3.0);
  EXPECT_TRUE(runsOf(paused).empty());
  // Events that start nothing, such as the last update, must be marked done as well, or they would
  // stay pending.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
}

TEST_F(ProcessTest, AutomationsThatUpdateTheRecordThatFiresThemStopAtTheChainLimit) {
  const Automation ping = bumpOn("a7", "ping", "updated");
  const Automation pong = bumpOn("a8", "pong", "updated");
  withAutomations({ping, pong});
  start();
  const std::int64_t id = add("invoice", {{"number", "INV-1"}, {"qty", 0}});
  // This save starts ping and pong at depth 0. Each one's update starts the other a level deeper,
  // so there are two runs per level: 32 for levels 0 to 15, which take the qty from 1 to 33. With
  // the two refused runs that makes 34, well below the budget of runs.
  _records->save("invoice", {{"qty", 1}}, id);
  for (int i = 0; i < 60; ++i) oneStep();

  // Each of the first 16 levels runs both; each of the two runs a level
  // deeper stops at its first step.
  EXPECT_EQ(row("invoice", id)["qty"], 1.0 + 2 * kMaxAutomationChain);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
  // The writes at depth 15 leave events of depth 16. The refused runs write nothing to the record,
  // so no event goes deeper.
  EXPECT_EQ(count("SELECT max(depth) FROM _cv_events"), kMaxAutomationChain);
  for (const Automation& automation : {ping, pong}) {
    EXPECT_EQ(outcomes(runsOf(automation)),
              (Outcomes{{"completed", kMaxAutomationChain}, {"failed: " + chainRefusal(), 1}}))
        << automation.name;
  }
  EXPECT_EQ(chainRefusal(),
            "Not run: this change comes from 16 automations in a row that set each other off, "
            "the most one change may set off");
  // The record's own run view says why the chain ended.
  std::vector<stenza::WorkflowInstanceSummary> ofRecord;
  stenza::WatchHandle watch = _process->watchRuns(
      "invoice", id,
      [&](const std::vector<stenza::WorkflowInstanceSummary>& runs) { ofRecord = runs; });
  _loop.runUntilIdle();
  std::vector<std::optional<std::string>> why;
  for (const auto& run : ofRecord) {
    if (run.status != stenza::WorkflowStatus::failed) continue;
    // The reason comes through a callback on a later turn, so the loop is run again before the
    // texts are compared.
    _process->whyFailed(run.id, [&](std::optional<std::string> text) { why.push_back(text); });
  }
  _loop.runUntilIdle();
  EXPECT_EQ(why, (std::vector<std::optional<std::string>>(2, chainRefusal())));

  // A person's next change starts a new chain.
  _records->save("invoice", {{"qty", 0}}, id);
  // The count begins anew with this save: 32 more runs complete, this time starting from 0.
  for (int i = 0; i < 60; ++i) oneStep();
  EXPECT_EQ(row("invoice", id)["qty"], 2.0 * kMaxAutomationChain);
}

// Fifty automations, each setting off the next only: the chain is well
// within its runs when its depth stops it, and the notice names the depth.
TEST_F(ProcessTest, AChainOfFiftyAutomationsInARowStopsAtItsDepthAndSaysSo) {
  std::vector<Automation> line;
  for (int k = 0; k < 50; ++k) {
    Automation step = bumpOn(("a" + std::to_string(200 + k)).c_str(),
                             ("step_" + std::to_string(k)).c_str(), "updated");
    // Each automation runs at just one value of qty, so a change sets off one run and not fifty.
    step.when = opAst("=", pathAst({"f6"}), intAst(k));
    step.whenText = "qty = " + std::to_string(k);
    line.push_back(std::move(step));
  }
  withAutomations(line);
  start();
  const std::int64_t id = add("invoice", {{"number", "INV-1"}, {"qty", 1}});
  // The qty of 0 fires step_0, which makes it 1 and so fires step_1, and so on. step_15 runs at
  // depth 15 and makes the qty 16; step_16 would run at depth 16 and is refused, so step_17 has
  // nothing to start it.
  _records->save("invoice", {{"qty", 0}}, id);
  for (int i = 0; i < 60; ++i) oneStep();

  EXPECT_EQ(row("invoice", id)["qty"], static_cast<double>(kMaxAutomationChain));
  EXPECT_EQ(outcomes(runsOf(line[kMaxAutomationChain])),
            (Outcomes{{"failed: " + chainRefusal(), 1}}));
  EXPECT_TRUE(runsOf(line[kMaxAutomationChain + 1]).empty());
  std::vector<std::string> notices;
  for (const InboxItem& item : internals::appMessaging(*_app).inbox(10, "notice")) {
    notices.push_back(item.message.sender + " | " + item.message.body);
  }
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "automation:invoice.step_16 | Stopped invoice.step_16 on INV-1: this "
                         "change comes from 16 automations in a row that set each other off, the "
                         "most one change may set off"}));
}

// A chain's count goes once none of its runs can add to it, a waiting
// run's stays; handled events go after a day, all but the newest, so that
// a person's next change starts a chain of runs afresh.
TEST_F(ProcessTest, ThePruningForgetsTheChainsAndEventsNoRunReadsAnyMore) {
  Automation later("a9", "later", "created");
  AutomationStep wait("wait");
  wait.minutes = 60;
  later.steps.push_back(wait);
  withAutomations({bumpOn("a7", "ping", "updated"), bumpOn("a8", "pong", "updated"), later});
  start();
  const std::int64_t id = add("invoice", {{"number", "INV-1"}, {"qty", 0}});
  oneStep();
  // A chain is named after the event that began it. At this point the newest event is the one of
  // the new invoice, whose run now waits for an hour.
  const std::string waiting = "evt-" + std::to_string(count("SELECT max(seq) FROM _cv_events"));
  _records->save("invoice", {{"qty", 1}}, id);
  for (int i = 0; i < 60; ++i) oneStep();
  ASSERT_EQ(row("invoice", id)["qty"], 1.0 + 2 * kMaxAutomationChain);
  // One chain belongs to the waiting run, the other to the ping and pong runs, which have all
  // ended by now.
  ASSERT_EQ(count("SELECT count(*) FROM _cv_chains"), 2);
  const std::int64_t events = count("SELECT count(*) FROM _cv_events");

  _clock.advance(CorvProcess::kPruneInterval);
  oneStep();
  EXPECT_EQ(count("SELECT count(*) FROM _cv_chains"), 1);
  EXPECT_EQ(_app->chainRuns(waiting), 1) << "its run still waits";
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events"), events) << "handled today: kept";

  // With this much more time gone by, the handled events are old enough to go. The hour's wait is
  // over as well, so its chain can be dropped at the next pruning.
  _clock.advance(CorvProcess::kDoneEventsKept);
  oneStep();
  const std::int64_t newest = count("SELECT max(seq) FROM _cv_events");
  // The one row left is the newest event, which is kept whatever its age.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events"), 1);
  _clock.advance(CorvProcess::kPruneInterval);
  oneStep();
  EXPECT_EQ(count("SELECT count(*) FROM _cv_chains"), 0) << "the wait has ended";

  _records->save("invoice", {{"qty", 0}}, id);
  for (int i = 0; i < 60; ++i) oneStep();
  // The smallest seq is still that of the kept event, so the events of the new chain were all
  // numbered above it.
  EXPECT_EQ(count("SELECT min(seq) FROM _cv_events"), newest);
  EXPECT_EQ(row("invoice", id)["qty"], 2.0 * kMaxAutomationChain);
}

// Three automations that each update the record set off the other two:
// the runs double at every level, and the chain stops at its total of runs
// long before its depth.
TEST_F(ProcessTest, AutomationsThatSetOffMoreThanOneEachStopAtTheRunsOfTheirChain) {
  const std::vector<Automation> bumps = {bumpOn("a7", "bump_qty", "updated", "f6", "qty"),
                                         bumpOn("a8", "bump_n2", "updated", "f19", "n2"),
                                         bumpOn("a9", "bump_amount", "updated", "f3", "amount")};
  AppModel model = testing::invoiceModel();
  model.entity("invoice")->fields.emplace_back("f19", "n2", "integer");
  model.entity("invoice")->automations = bumps;
  // The column is added to the table by hand, before the model that names the field is stored.
  internals::appDatabase(*_app).exec("ALTER TABLE invoice ADD COLUMN n2 INTEGER");
  storeModel(model);
  start();
  const std::int64_t id =
      add("invoice", {{"number", "INV-1"}, {"qty", 0}, {"n2", 0}, {"amount", 0}});
  _records->save("invoice", {{"qty", 1}}, id);
  // Counts the runs in the runtime's own database, whatever automation they belong to, so a run
  // beyond the expected ones cannot be missed.
  const auto runs = [&] {
    return _process->runtime().database().select<std::int64_t>(
        "SELECT count(*) FROM workflow_instances", {},
        [](const base::Statement& row) { return row.getInt(0); })[0];
  };
  // Without a budget the runs would go on doubling to about 400,000: past
  // a bound well beyond the budget the automations are paused, so that the
  // test ends either way.
  std::int64_t writes = 0;
  _process->listenWrote([&] {
    // The test is for one exact count, so the automations are paused once, at the 200th write, and
    // not again at each write after it.
    if (++writes != 2 * kMaxChainRuns) return;
    for (Automation& automation : model.entity("invoice")->automations) automation.paused = true;
    storeModel(model);
  });
  for (int i = 0; i < 60; ++i) oneStep();
  // 100 runs within the budget and one refused run for each of the three automations: 103.
  ASSERT_EQ(runs(), kMaxChainRuns + 3);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);

  // Every run the chain was given within its budget ran; one of each
  // automation past it was refused, and no other started.
  std::int64_t completed = 0;
  for (const Automation& automation : bumps) {
    const Outcomes ran = outcomes(runsOf(automation));
    // Checked before the calls of at() below, which throw when a key is missing. The two keys are
    // "completed" and the refusal for the budget.
    ASSERT_EQ(ran.size(), 2u) << automation.name << ": " << ran.begin()->first;
    EXPECT_EQ(ran.at("failed: " + chainBudgetRefusal()), 1) << automation.name;
    completed += ran.at("completed");
  }
  EXPECT_EQ(completed, kMaxChainRuns);
  // Each completed run added one: to qty and n2, and a unit (100 cents) to
  // the amount.
  const Json bumped = row("invoice", id);
  // Which automation got how many of the 100 runs is left open, so the three fields are added up.
  // The 1 is the qty that was saved by hand, and the amount is divided by 100 as it is kept in
  // cents.
  EXPECT_EQ(bumped["qty"].get<double>() + bumped["n2"].get<double>() +
                bumped["amount"].get<double>() / 100,
            1.0 + kMaxChainRuns);
  EXPECT_EQ(chainBudgetRefusal(),
            "Not run: the change that set it off has set off 100 runs of automations that set "
            "each other off, the most one change may set off");
  std::vector<std::string> notices;
  for (const InboxItem& item : internals::appMessaging(*_app).inbox(10, "notice")) {
    notices.push_back(item.message.sender + " | " + item.message.body);
  }
  // The order in which the notices arrive is not part of what is tested, so they are sorted before
  // the comparison.
  std::sort(notices.begin(), notices.end());
  const std::string why =
      ": the change that set it off has set off 100 runs of automations that set each other off, "
      "the most one change may set off";
  EXPECT_EQ(notices,
            (std::vector<std::string>{
                "automation:invoice.bump_amount | Stopped invoice.bump_amount on INV-1" + why,
                "automation:invoice.bump_n2 | Stopped invoice.bump_n2 on INV-1" + why,
                "automation:invoice.bump_qty | Stopped invoice.bump_qty on INV-1" + why}));
}

// Runs that wait before they update keep their place in the chain across a
// restart: the chain stops at the same depth and tells the person once.
TEST_F(ProcessTest, AChainOfWaitingAutomationsStopsAtItsLimitAcrossARestart) {
  std::vector<Automation> pair = {bumpOn("a7", "ping", "updated"), bumpOn("a8", "pong", "updated")};
  for (Automation& automation : pair) {
    AutomationStep wait("wait");
    wait.minutes = 1;
    // The wait goes in front of the update, so at any moment of the chain the next write is still
    // to come and a run's depth has to outlast the wait.
    automation.steps.insert(automation.steps.begin(), wait);
  }
  withAutomations(pair);
  start();
  const std::int64_t id = add("invoice", {{"number", "INV-1"}, {"qty", 0}});
  _records->save("invoice", {{"qty", 1}}, id);
  // Each round is one second longer than the wait, so a wait that began before the round is over
  // by its end.
  const auto minutes = [&](int n) {
    for (int i = 0; i < n; ++i) _loop.runFor(std::chrono::seconds(61));
  };
  minutes(kMaxAutomationChain / 2);
  const double halfway = row("invoice", id)["qty"].get<double>();
  // These two checks make sure that the restart falls in the middle of the chain; before its first
  // write or after its last one it would show nothing.
  EXPECT_GT(halfway, 1.0);
  EXPECT_LT(halfway, 1.0 + 2 * kMaxAutomationChain);
  _process->close();
  // The old process goes before openApp(), because it still refers to the app that is about to be
  // opened anew.
  _process.reset();
  openApp();
  start();
  // The limit plus four rounds is more than the remaining levels need, so a chain that began
  // counting again after the restart would show up as a higher qty.
  minutes(kMaxAutomationChain + 4);

  EXPECT_EQ(row("invoice", id)["qty"], 1.0 + 2 * kMaxAutomationChain);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
  for (const Automation& automation : pair) {
    EXPECT_EQ(outcomes(runsOf(automation)),
              (Outcomes{{"completed", kMaxAutomationChain}, {"failed: " + chainRefusal(), 1}}))
        << automation.name;
  }
  std::vector<std::string> notices;
  for (const InboxItem& item : internals::appMessaging(*_app).inbox(10, "notice")) {
    notices.push_back(item.message.body);
  }
  std::sort(notices.begin(), notices.end());
  const std::string why =
      ": this change comes from 16 automations in a row that set each other off, the most one "
      "change may set off";
  // One notice for each automation: neither the restart nor the repeated steps tell the person a
  // second time.
  EXPECT_EQ(notices, (std::vector<std::string>{"Stopped invoice.ping on INV-1" + why,
                                               "Stopped invoice.pong on INV-1" + why}));
}

TEST_F(ProcessTest, AutomationsThatCreateEachOthersRecordsStopAtTheChainLimit) {
  // A new invoice makes a note, a new note makes an invoice.
  AppModel model = testing::invoiceModel();
  Automation noteFor("a15", "note_for", "created");
  AutomationStep makeNote("create");
  makeNote.target = "e7";
  makeNote.values.push_back(StepValue{"f8", strAst("made"), "\"made\""});
  noteFor.steps.push_back(makeNote);
  model.entity("invoice")->automations = {noteFor};
  Automation invoiceFor("a16", "invoice_for", "created");
  AutomationStep makeInvoice("create");
  makeInvoice.target = "e1";
  makeInvoice.values.push_back(StepValue{"f2", strAst("INV"), "\"INV\""});
  invoiceFor.steps.push_back(makeInvoice);
  model.entity("note")->automations = {invoiceFor};
  storeModel(model);
  start();
  // One run per level here: note_for runs at the even depths and invoice_for at the odd ones.
  // Depths 0 to 15 give eight notes and eight invoices, and with INV-1 there are nine invoices.
  add("invoice", {{"number", "INV-1"}});
  for (int i = 0; i < 60; ++i) oneStep();

  // Runs at depths 0 to 15 each made a record; the run at 16 made none.
  EXPECT_EQ(count("SELECT count(*) FROM invoice"), 1 + kMaxAutomationChain / 2);
  EXPECT_EQ(count("SELECT count(*) FROM note"), kMaxAutomationChain / 2);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
  EXPECT_EQ(outcomes(runsOf(noteFor)),
            (Outcomes{{"completed", kMaxAutomationChain / 2}, {"failed: " + chainRefusal(), 1}}));
  // Depth 16 is even, so the refused run is one of note_for, and invoice_for has no failure.
  EXPECT_EQ(outcomes(runsOf(invoiceFor)), (Outcomes{{"completed", kMaxAutomationChain / 2}}));
}

TEST_F(ProcessTest, ManyPendingEventsAreDoneWithinOneStepInBatches) {
  withAutomations({});
  // These events are written before any process runs, so start() finds all 250 waiting.
  for (int i = 0; i < 250; ++i) add("invoice", {{"number", "INV-" + std::to_string(i)}});
  start();
  // The first batch ran; the loop is free before the next one.
  EXPECT_TRUE(_process->stepping());
  // 250 less 150: a batch takes up to 100 events and then gives the loop back.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 150);
  _loop.runUntilIdle();
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
  EXPECT_FALSE(_process->stepping());
  // The clock has not moved, so the later batches ran straight after one another and did not wait
  // for the next step period.
  EXPECT_EQ(_clock.now(), base::parseIsoUtc("2026-06-01T09:00:00Z").value());
}

TEST_F(ProcessTest, ARefusedDefinitionIsReportedAndDoesNotHoldUpEvents) {
  // A workflow name over 200 characters is refused by the runtime's check.
  const std::string longId = "a" + std::string(200, '7');
  // The id has 201 characters and the name adds "cv_" in front, so it is over the limit at 204.
  Automation broken = bumpOn(longId.c_str(), "remind", "created");
  const Automation fine = bumpOn("a9", "fine", "created");
  withAutomations({broken, fine});
  start();
  const std::string name = "cv_" + longId;
  ASSERT_EQ(_process->problems().size(), 1u);
  EXPECT_EQ(_process->problems()[0],
            name + " (invoice.automation remind: on created): [schema.name-too-long] /name — " +
                "name must be 200 characters or fewer.");
  add("invoice", {{"number", "INV-1"}});
  oneStep();
  add("invoice", {{"number", "INV-2"}});
  oneStep();
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 0);
  // The broken automation is listed before this one and fires on the same events, yet both events
  // still reach this one.
  EXPECT_EQ(runsOf(fine).size(), 2u);
  // Two events had no workflow to start, but the list holds that problem once, so the same text is
  // not added again.
  EXPECT_EQ(_process->problems(),
            (std::vector<std::string>{_process->problems()[0],
                                      name + ": no workflow is registered for this automation"}));
}

TEST_F(ProcessTest, ProblemsKeepTheLatestTwenty) {
  std::vector<Automation> broken;
  // The ids begin with a0 to a20, followed by sevens that make the names too long.
  for (int i = 0; i < 21; ++i) {
    const std::string id = "a" + std::to_string(i) + std::string(200, '7');
    broken.push_back(bumpOn(id.c_str(), ("b" + std::to_string(i)).c_str(), "created"));
  }
  withAutomations(broken);
  start();
  ASSERT_EQ(_process->problems().size(), 20u);
  // Of 21 problems the oldest, that of a0, has been dropped. The sevens after "a1" in the prefix
  // tell it from a10 to a19.
  EXPECT_EQ(_process->problems().front().rfind("cv_a1777", 0), 0u);
  EXPECT_EQ(_process->problems().back().rfind("cv_a20777", 0), 0u);
}

TEST_F(ProcessTest, AnsweringAQuestionSavesTheValuesAndResumesTheRun) {
  const auto [asking, id, runs] = askOnNewInvoice();
  ASSERT_EQ(runs.size(), 1u);
  const std::optional<Message> question =
      internals::appMessaging(*_app).messageByKey(askKey(runs[0].id, "s1"));
  ASSERT_TRUE(question.has_value());

  EXPECT_EQ(respond("nope", true, Json::object()), "there is no such question");
  // The fields asked for are those of the question, and a value for another field refuses the
  // whole answer, even though the invoice does have a qty.
  EXPECT_EQ(respond(question->id, true, Json{{"qty", 1}}),
            "this question does not ask for \"qty\"; it asks for Number, Due");
  // Having made the choice is not enough; every field under "expects" needs a value too.
  EXPECT_EQ(respond(question->id, true, Json{{"number", "in_progress"}}), "Fill in Due");
  EXPECT_EQ(respond(question->id, true, Json{{"number", "in_progress"}, {"due", "soon"}}),
            "Due: must be a date and time");
  EXPECT_EQ(
      respond(question->id, true, Json{{"number", "in_progress"}, {"due", "2026-07-01T00:00:00Z"}}),
      "<ok>");
  const auto answers = internals::appMessaging(*_app).replies(question->id);
  // Five tries were made but there is one reply, so the four refused ones left nothing in the
  // conversation and kept the question open.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "Chose In Progress");
  EXPECT_EQ(answers[0].key, "answer-" + question->id);
  EXPECT_EQ(row("invoice", id)["qty"], 7.0);
  EXPECT_EQ(runsOf(asking)[0].status, stenza::WorkflowStatus::completed);
  const auto pairs = _process->asksOf(asking, runs[0].id);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].second->body, "Chose In Progress");

  // The question has been answered and its run has ended, so no wait is left to take a second
  // answer.
  EXPECT_EQ(respond(question->id, true, Json::object()),
            "the automation no longer waits for this answer");
}

TEST_F(ProcessTest, ARefusalSavesNothingAndEndsTheRun) {
  const auto [asking, id, runs] = askOnNewInvoice();
  const std::optional<Message> question =
      internals::appMessaging(*_app).messageByKey(askKey(runs[0].id, "s1"));
  ASSERT_TRUE(question.has_value());
  // The value sent along with a refusal is dropped: the number is still INV-1 below.
  EXPECT_EQ(respond(question->id, false, Json{{"number", "changed"}}), "<ok>");
  EXPECT_EQ(internals::appMessaging(*_app).replies(question->id).at(0).body, "Refused");
  EXPECT_EQ(row("invoice", id)["number"], "INV-1");
  // The run counts as completed, but its update step was not reached, so the qty has stayed empty.
  EXPECT_EQ(row("invoice", id)["qty"], nullptr);
  EXPECT_EQ(runsOf(asking)[0].status, stenza::WorkflowStatus::completed);
  EXPECT_TRUE(internals::appMessaging(*_app).inbox(10, "ask").empty());
}

TEST_F(ProcessTest, AnAnswerThatFailsOnALaterLookStillComesBack) {
  const auto [asking, record, runs] = askOnNewInvoice();
  const std::optional<Message> question =
      internals::appMessaging(*_app).messageByKey(askKey(runs[0].id, "s1"));
  ASSERT_TRUE(question.has_value());
  // The runtime's own connection is used because temporary tables and triggers exist just on the
  // connection that made them.
  base::Database& workflow = _process->runtime().database().connection();
  // The run is still on its way at the first look, parks at the question
  // before the second, and taking the answer there fails.
  workflow.exec(
      "CREATE TEMP TABLE parked_aside AS SELECT * FROM workflow_parked_nodes;"
      "DELETE FROM workflow_parked_nodes;");
  std::optional<Answered> got;
  // The helper respond() is not used here, as it runs the loop until an answer comes, and the
  // tables have to change between the first look and the second.
  _process->respond(question->id, false, Json::object(),
                    [&](Answered outcome) { got = std::move(outcome); });
  // A node that is not parked yet is no failure. The process looks again later, so there is no
  // outcome so far.
  EXPECT_FALSE(got.has_value());
  // The parked rows return and, from now on, any update of a wait state is aborted, so the second
  // look finds the question and then fails on taking the answer.
  workflow.exec(
      "INSERT INTO workflow_parked_nodes SELECT * FROM parked_aside;"
      "CREATE TEMP TRIGGER refuse_wait BEFORE UPDATE ON workflow_wait_states "
      "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
  _loop.runFor(std::chrono::milliseconds(50));
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().message, "database is locked");
  // Nothing was half answered: the question stays open and takes the
  // answer once the database does.
  EXPECT_TRUE(internals::appMessaging(*_app).replies(question->id).empty());
  workflow.exec("DROP TRIGGER refuse_wait");
  // The failed try has used nothing up: the same answer to the same question is now accepted.
  EXPECT_EQ(respond(question->id, false, Json::object()), "<ok>");
  EXPECT_EQ(internals::appMessaging(*_app).replies(question->id).at(0).body, "Refused");
}

TEST_F(ProcessTest, AFailureAtTheFirstLookComesBackAsTheOutcome) {
  const auto [asking, record, runs] = askOnNewInvoice();
  const std::optional<Message> question =
      internals::appMessaging(*_app).messageByKey(askKey(runs[0].id, "s1"));
  ASSERT_TRUE(question.has_value());
  // The trigger is in place before the answer is given, so the failure happens at the first look,
  // within the call of respond(). It must come back through the callback and not as an exception.
  _process->runtime().database().connection().exec(
      "CREATE TEMP TRIGGER refuse_wait BEFORE UPDATE ON workflow_wait_states "
      "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
  EXPECT_EQ(respond(question->id, false, Json::object()), "failed: database is locked");
  EXPECT_TRUE(internals::appMessaging(*_app).replies(question->id).empty());
}

TEST_F(ProcessTest, AnAnswerThatNoWaitTakesIsRefused) {
  const auto [asking, record, runs] = askOnNewInvoice();
  // A question about the waiting node whose answers go to another message,
  // for which no run waits.
  Messaging& messaging = internals::appMessaging(*_app);
  const Message other = messaging.post("elsewhere", "note", messaging.me());
  PostOptions options;
  // "answers" names the message that the replies go to in place of the question itself. Run and
  // node are real and the node is waiting, so what fails is the match with that message.
  options.data = Json{{"instance", runs[0].id}, {"node", "s1"}, {"answers", other.id}};
  const Message stray = messaging.post("Stray?", "ask", "automation:invoice.confirm", options);
  EXPECT_EQ(respond(stray.id, true, Json::object()),
            "the automation no longer waits for this answer");
  EXPECT_TRUE(messaging.replies(other.id).empty());
  // The question can no longer be answered, so it has left the list of open questions.
  for (const InboxItem& item : messaging.inbox(10, "ask")) EXPECT_NE(item.message.id, stray.id);
  // The real question's wait must not be touched by the stray answer: the run is still parked at
  // s1.
  ASSERT_EQ(runsOf(asking)[0].parkedNodes.size(), 1u);
  EXPECT_EQ(runsOf(asking)[0].parkedNodes[0].nodeId, "s1");

  // Without data there is no run to pass the answer to, which gives a refusal of its own.
  const Message loose = messaging.post("Loose?", "ask", "automation:invoice.confirm");
  EXPECT_EQ(respond(loose.id, true, Json::object()), "this question is not from an automation");
}

TEST_F(ProcessTest, AnAnswerThatNoWaitTakesLeavesTheRecordAsItWas) {
  const auto [asking, id, runs] = askOnNewInvoice();
  ASSERT_EQ(runs.size(), 1u);
  // A question asking for fields of the record whose answers go to a message
  // for which no run waits.
  Messaging& messaging = internals::appMessaging(*_app);
  const Message other = messaging.post("elsewhere", "note", messaging.me());
  PostOptions options;
  options.entity = "invoice";
  options.record = id;
  // The same fields are asked for as by the real question, and the answer below is one that the
  // real question accepts, so the refusal cannot come from the values.
  options.data = Json{{"instance", runs[0].id},
                      {"node", "s1"},
                      {"answers", other.id},
                      {"choose", "f2"},
                      {"expects", Json::array({"f5"})}};
  const Message stray = messaging.post("Stray?", "ask", "automation:invoice.confirm", options);
  EXPECT_EQ(
      respond(stray.id, true, Json{{"number", "in_progress"}, {"due", "2026-07-01T00:00:00Z"}}),
      "the automation no longer waits for this answer");
  // The values were valid, yet none is saved: a record changes just when a wait takes the answer
  // as well.
  EXPECT_EQ(row("invoice", id)["number"], "INV-1");
  EXPECT_EQ(row("invoice", id)["due"], nullptr);
  EXPECT_TRUE(messaging.replies(other.id).empty());
  ASSERT_EQ(runsOf(asking)[0].parkedNodes.size(), 1u);
  EXPECT_EQ(runsOf(asking)[0].parkedNodes[0].nodeId, "s1");
}

TEST_F(ProcessTest, AnApprovalBecomesAQuestionAndItsAnswerDecidesIt) {
  withAutomations({});
  start();
  add("invoice", {{"number", "INV-1"}});
  // Registered with the runtime directly, as no automation step in these tests makes an approval
  // gate. The spaces around the details are part of the case.
  stenza::WorkflowRegistration gate;
  gate.name = "gate";
  gate.graph =
      R"({"schemaVersion":"1.0","name":"gate","nodes":{"g":{"type":"APPROVAL_GATE","config":)"
      R"({"title":"Pay it?","details":" invoice/1 invoice.remind "}},"ok":{"type":"NOOP"}},)"
      R"("edges":[{"from":"g","to":"ok","handle":"approved"}]})";
  _process->runtime().registry().registerWorkflow(gate);
  const std::string run = _process->runtime()
                              .runWorkflow("gate", std::nullopt, std::nullopt, Json::object())
                              .instanceId;
  oneStep();
  Messaging& messaging = internals::appMessaging(*_app);
  const std::optional<Message> question = messaging.messageByKey(askKey(run, "g"));
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->body, "Pay it?");
  // The sender and the record are read from the gate's details. No automation of that name exists
  // in the model, so the name is taken from the text as it stands.
  EXPECT_EQ(question->sender, "automation:invoice.remind");
  EXPECT_EQ(messaging.recordOf(question->id), (std::pair<std::string, std::int64_t>{"invoice", 1}));
  // The approval is still open during a second step, and that step must not ask again.
  oneStep();
  EXPECT_EQ(messaging.inbox(10, "ask").size(), 1u);

  EXPECT_EQ(respond(question->id, true, Json::object()), "<ok>");
  const auto answers = messaging.replies(question->id);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "Approved");
  EXPECT_EQ(answers[0].sender, messaging.me());
  EXPECT_EQ(_process->runtime().getInstance(run)->status, stenza::WorkflowStatus::completed);
  EXPECT_TRUE(messaging.inbox(10, "ask").empty());
  const std::string approval = _process->runtime().database().select<std::string>(
      "SELECT id FROM workflow_pending_approvals", {},
      [](const base::Statement& row) { return row.getText(0); })[0];
  // The approval has already been decided by the answer, so deciding it once more, this time with
  // a refusal, reports false.
  EXPECT_FALSE(_process->decide(approval, false, messaging.me()));
  EXPECT_EQ(respond(question->id, true, Json::object()),
            "the automation no longer waits for this answer");
}

TEST(ApprovalAboutTest, ReadsEntityRecordAndAutomation) {
  // The form is entity/record, a space and entity.automation. Spaces at either end are ignored,
  // and the names may contain digits and underscores.
  const auto about = approvalAbout(" order_2/15 order_2.remind ");
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->entity, "order_2");
  EXPECT_EQ(about->record, 15);
  EXPECT_EQ(about->automation, "order_2.remind");
  // Refused in turn: no text, a capital letter in the entity, a record that is no number, no
  // automation, a capital letter in the automation, a name that begins with a digit, and a word
  // too many.
  for (const char* text : {"", "Order/1 order.x", "order/x order.x", "order/1", "order/1 Order.x",
                           "2order/1 order.x", "order/1 order.x y"}) {
    EXPECT_FALSE(approvalAbout(std::string(text)).has_value()) << text;
  }
  EXPECT_FALSE(approvalAbout(std::nullopt).has_value());
}

TEST_F(ProcessTest, AQuestionWhoseRunEndedIsMarkedDone) {
  const auto [asking, record, runs] = askOnNewInvoice();
  ASSERT_EQ(internals::appMessaging(*_app).inbox(10, "ask").size(), 1u);
  stenza::WorkflowRuntime& runtime = _process->runtime();
  // The event goes straight to the runtime, past respond(), so the run ends without anything
  // having closed its question. The next step has to notice that.
  runtime.waits().deliverEvent(
      Json{{"approved", false}},
      internals::appMessaging(*_app).messageByKey(askKey(runs[0].id, "s1"))->id, "corvanta.answer");
  oneStep();
  EXPECT_TRUE(internals::appMessaging(*_app).inbox(10, "ask").empty());
}

// A batch ends early once its runs have taken kBatchTime, the rest of its
// events left for the next: here every write of a run takes that long.
TEST_F(ProcessTest, ABatchOfEventsGivesTheLoopBackOnceItsRunsHaveTakenTheirTime) {
  withAutomations({bumpOn("a7", "remind", "created")});
  start();
  for (const char* number : {"INV-1", "INV-2", "INV-3"}) add("invoice", {{"number", number}});
  // Each write to the runs' table moves the clock by a full batch time, so the first run alone
  // uses up the batch.
  stenza::WatchHandle slow = _process->runtime().database().watch(
      {"workflow_instances"}, [&] { _clock.advance(CorvProcess::kBatchTime); });
  const auto [started, pending] = _process->drainBatch();
  // The limit is looked at between events, so the first event is still dealt with and pending says
  // that others remain.
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(pending);
  // The other two, and the update of the run that did start.
  EXPECT_EQ(_app->pendingEvents().size(), 3u);
  slow.cancel();
  // Without the slowdown the rest goes through in one call. It starts two runs, for INV-2 and
  // INV-3; the update events start none and are marked done.
  EXPECT_EQ(_process->drain(), 2);
  EXPECT_TRUE(_app->pendingEvents().empty());
}

// However many runs of the record one turn of the loop writes, the
// record's list comes once, on a later turn, with all of them.
TEST_F(ProcessTest, ARecordsRunListComesOncePerTurnOfTheLoop) {
  failedRunOnInvoice();
  std::vector<stenza::WorkflowInstanceSummary> seen;
  int lists = 0;
  bool writing = false;
  int whileWriting = 0;
  stenza::WatchHandle watch = _process->watchRuns(
      "invoice", 1, [&](const std::vector<stenza::WorkflowInstanceSummary>& runs) {
        seen = runs;
        ++lists;
        if (writing) ++whileWriting;
      });
  EXPECT_EQ(lists, 0) << "the first list comes on the next turn";
  _loop.runUntilIdle();
  ASSERT_EQ(lists, 1);
  ASSERT_EQ(seen.size(), 1u);
  const std::string workflow = *_process->workflowNameOf(seen[0].definitionId);
  _loop.post([&] {
    writing = true;
    // The keys differ, so each call starts a run of its own and is not taken for a repeat of the
    // one before.
    for (const char* key : {"k1", "k2", "k3"}) {
      _process->runtime().runWorkflow(workflow, "invoice/1", key, Json{{"record", 1}});
    }
    writing = false;
  });
  // Handles the posted turn alone. The list may be asked for during it but must not be delivered
  // yet, neither while the runs are being written nor at the end of the turn.
  _loop.processDue();
  EXPECT_EQ(whileWriting, 0);
  EXPECT_EQ(lists, 1);
  // The next turn brings one list with four runs: the one from the set-up and the three just
  // started.
  _loop.processDue();
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(seen.size(), 4u);

  // A list on its way when the watch ends does not come.
  _process->runtime().runWorkflow(workflow, "invoice/1", "k4", Json{{"record", 1}});
  // The new run has already asked for a list, so this cancels a delivery that is on its way and
  // not merely later ones.
  watch.cancel();
  _loop.runUntilIdle();
  EXPECT_EQ(lists, 2);
}

TEST_F(ProcessTest, WhyARunFailed) {
  failedRunOnInvoice();
  std::vector<stenza::WorkflowInstanceSummary> seen;
  int lists = 0;
  stenza::WatchHandle watch = _process->watchRuns(
      "invoice", 1, [&](const std::vector<stenza::WorkflowInstanceSummary>& runs) {
        seen = runs;
        ++lists;
      });
  _loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(lists, 1);
  std::optional<std::string> why;
  _process->whyFailed(seen[0].id, [&](std::optional<std::string> text) { why = std::move(text); });
  _loop.runUntilIdle();
  EXPECT_EQ(why, "DELAY requires positive integer \"durationMs\"");

  Automation later("a20", "later", "created");
  // Filled with a run beforehand, so that finding it empty later proves that the watch did deliver
  // an empty list. The automation is in no stored model and has no workflow.
  std::vector<stenza::WorkflowInstanceSummary> none = {seen[0]};
  stenza::WatchHandle empty = _process->watchAutomationRuns(
      later, [&](const std::vector<stenza::WorkflowInstanceSummary>& runs) { none = runs; });
  _loop.runUntilIdle();
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// An import of five parts cut into slices of one row, so that it stays open
// for as many turns of the loop as the test wants.
std::unique_ptr<ImportJob> startPartsImport(CorvantaApp& app, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "parts.csv";
  // The stream is a temporary that closes at the end of this statement, so the file is written in
  // full before the job opens it.
  std::ofstream(file) << "name,size\nbolt,3\nnut,2\nscrew,4\nwasher,1\npin,5\n";
  ImportJobOptions slices;
  slices.sliceRows = 1;
  slices.chunkRows = 1;
  return ImportJob::start(app, Json{{"path", file.string()}}, "import parts.csv", slices);
}

TEST_F(ProcessTest, WhatComesDueDuringAnImportWaitsAndRunsAfterItInOrder) {
  // Two minutes before the schedule's time, and set before start(), so that eight o'clock falls
  // into the three minutes for which the import is kept open.
  _clock.set(base::parseIsoUtc("2026-06-01T07:58:00Z").value());
  Automation later = bumpOn("a7", "later", "created");
  AutomationStep wait("wait");
  wait.minutes = 1;
  later.steps.insert(later.steps.begin(), wait);
  Automation morning = bumpOn("a8", "morning", "schedule");
  morning.every = "daily at 8";
  withAutomations({later, morning});
  start();
  // The run on INV-1 waits its minute; INV-2's event is pending when the
  // import starts.
  const std::int64_t first = add("invoice", {{"number", "INV-1"}, {"qty", 0}});
  // Starts the run on INV-1 and takes it to its wait. The event of INV-2, added next, has had no
  // step yet when the import begins.
  oneStep();
  const std::int64_t second = add("invoice", {{"number", "INV-2"}, {"qty", 0}});
  int told = 0;
  _process->listenWrote([&told] { ++told; });
  std::unique_ptr<ImportJob> job = startPartsImport(*_app, _temp.path());
  // One slice of one row opens the import and leaves it open, as four rows are still to come.
  ASSERT_TRUE(job->step());

  // The wait ends and eight o'clock comes while the import is open.
  _loop.runFor(std::chrono::minutes(3));
  // The import goes forward just when the test calls step(), so the time that has passed has not
  // brought it to its end.
  ASSERT_TRUE(job->running());
  EXPECT_TRUE(_process->waitingForImport());
  // Its listeners heard once that it waits, and of no write meanwhile.
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(_process->problems().empty());
  for (const auto& run : runsOf(later)) EXPECT_NE(run.status, stenza::WorkflowStatus::failed);
  // The pending event is that of INV-2. The steps taken during the import left it alone and did
  // not mark it done.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE done_at IS NULL"), 1);

  while (job->step()) {
  }
  ASSERT_TRUE(job->result().results.front().ok) << job->result().results.front().text;
  oneStep();
  EXPECT_FALSE(_process->waitingForImport());
  // INV-2's run starts from its event and waits its own minute; then the
  // visit whose wait ended, then the schedule's runs.
  EXPECT_EQ(row("invoice", first)["qty"], 2.0);
  // INV-1 has had both its own update and the schedule's. INV-2 has had just the schedule's,
  // because its own run began a moment ago and still waits.
  EXPECT_EQ(row("invoice", second)["qty"], 1.0);
  std::vector<std::int64_t> updated;
  base::Statement events = internals::appDatabase(*_app).prepare(
      "SELECT record FROM _cv_events WHERE event = 'updated' ORDER BY seq");
  while (events.step()) updated.push_back(events.getInt(0));
  // The order shows which work went first: the update after the wait on INV-1, then the schedule's
  // two runs, by record.
  EXPECT_EQ(updated, (std::vector<std::int64_t>{first, first, second}));
  _loop.runFor(std::chrono::seconds(61));
  EXPECT_EQ(row("invoice", second)["qty"], 2.0);
  EXPECT_EQ(outcomes(runsOf(later)), (Outcomes{{"completed", 2}}));
  // One run for each invoice: the eight o'clock that came during the import is made up for once
  // and not repeated.
  EXPECT_EQ(outcomes(runsOf(morning)), (Outcomes{{"completed", 2}}));
  EXPECT_TRUE(_process->problems().empty());
  EXPECT_TRUE(internals::appMessaging(*_app).inbox(10, "notice").empty());
}

TEST_F(ProcessTest, ACancelledImportLetsTheWaitingVisitsRun) {
  Automation later = bumpOn("a7", "later", "created");
  AutomationStep wait("wait");
  wait.minutes = 1;
  later.steps.insert(later.steps.begin(), wait);
  withAutomations({later});
  start();
  const std::int64_t id = add("invoice", {{"number", "INV-1"}, {"qty", 0}});
  oneStep();
  std::unique_ptr<ImportJob> job = startPartsImport(*_app, _temp.path());
  ASSERT_TRUE(job->step());
  // The wait of one minute is over well before this ends, so the qty of 0 below is due to the open
  // import.
  _loop.runFor(std::chrono::minutes(2));
  EXPECT_EQ(row("invoice", id)["qty"], 0.0);

  // A cancelled import frees the process just as a finished one does: the update held back is made
  // on the next step, once and without a failed run.
  job->cancel();
  oneStep();
  EXPECT_EQ(row("invoice", id)["qty"], 1.0);
  EXPECT_EQ(outcomes(runsOf(later)), (Outcomes{{"completed", 1}}));
  EXPECT_TRUE(_process->problems().empty());
}

}  // namespace
}  // namespace corvanta
