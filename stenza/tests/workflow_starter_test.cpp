/*
 * Checks how a start request becomes a run: definition lookup, idempotency key, graph check, new
 * row, execution. Most tests use the runtime's own starter; those about the check and its cache
 * build a second starter over the same database and engine, with a validator that counts its
 * calls. Results are read from the returned id, the instance rows, the status log and the statuses
 * a probe node saw while running.
 */
#include "stenza/workflow_starter.h"

#include <gtest/gtest.h>

#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/runtime_fixture.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

// Returns the message of a standard exception, or a marker text when the body succeeds, so one
// equality check covers both outcomes.
std::string failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no failure>";
}

// Reads the run's row status while it executes.
class StatusProbe final : public NodeExecutor {
 public:
  // Keeps a reference, so what the executor sees inside the runtime lands directly in the test's
  // own vector.
  explicit StatusProbe(std::vector<std::string>& seen) : _seen(seen) {}
  std::string nodeType() const override { return "PROBE"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    // Taking element 0 without a size check relies on the instance row being in the database
    // before the first node executes.
    _seen.push_back(context.database->select<std::string>(
        "SELECT status FROM workflow_instances WHERE id = ?", {context.instanceId},
        [](const base::Statement& row) { return row.getText(0); })[0]);
    return CompletedResult{};
  }

 private:
  std::vector<std::string>& _seen;
};

class WorkflowStarterTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override { boot({std::make_shared<StatusProbe>(_seen)}); }

  // A starter over the runtime's engine whose validator counts its checks
  // and runs `duringCheck` inside each.
  std::unique_ptr<WorkflowStarter> countingStarter() {
    _validator = std::make_unique<DefinitionValidator>(
        [this] {
          // The validator asks for the known node types through this callback, once per check,
          // which makes it the place to count.
          ++_checks;
          if (_duringCheck) _duringCheck();
          auto types = _runtime->executors().types();
          return std::set<std::string>(types.begin(), types.end());
        },
        nullptr);
    // The starter works with the validator held in the fixture. A second call here would replace
    // that validator, so a test makes just one counting starter.
    return std::make_unique<WorkflowStarter>(_runtime->database(), _runtime->engine(),
                                             _runtime->logger(), *_validator, _clock);
  }

  // Takes the starter interface, so the same helper drives the runtime's starter and the counting
  // one. A key or instance id left out stays absent from the request.
  std::string start(RunStarter& starter, const std::string& definitionId,
                    std::optional<std::string> key = std::nullopt,
                    std::optional<std::string> instanceId = std::nullopt) {
    RunStartRequest request;
    request.definitionId = definitionId;
    request.inputs = Json{{"n", 1}};
    request.idempotencyKey = std::move(key);
    request.instanceId = std::move(instanceId);
    return starter.start(request);
  }

  std::vector<std::string> _seen;
  std::unique_ptr<DefinitionValidator> _validator;
  int _checks = 0;
  std::function<void()> _duringCheck;
};

TEST_F(WorkflowStarterTest, StartsARunAndReturnsOnceItSettled) {
  add("flow", R"("a":{"type":"PROBE"},"b":{"type":"NOOP"})", R"({"from":"a","to":"b"})");
  const std::string id = start(_runtime->starter(), testId("flow"));
  // No instance id was given, so the starter made one, in the 36-character UUID text form.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(_seen, std::vector<std::string>{"running"});
  EXPECT_EQ(_runtime->getInstance(id)->status, WorkflowStatus::completed);
  // The whole sequence is compared, so it also pins that a completes before b starts.
  EXPECT_EQ(logStatuses(id),
            (std::vector<std::string>{"started", "node_started", "node_completed", "node_started",
                                      "node_completed", "completed"}));
  auto inputs = _runtime->database().select<std::string>(
      "SELECT inputs FROM workflow_instances WHERE id = ?", {id},
      [](const base::Statement& row) { return row.getText(0); });
  EXPECT_EQ(inputs, std::vector<std::string>{R"({"n":1})"});
}

TEST_F(WorkflowStarterTest, UnknownDefinitionsAndRetiredOnes) {
  EXPECT_EQ(failureOf([&] { start(_runtime->starter(), "nope"); }),
            "Workflow definition not found: nope");
  add("old", R"("a":{"type":"NOOP"})", "", "retired");
  EXPECT_EQ(failureOf([&] { start(_runtime->starter(), testId("old")); }),
            "Workflow \"old\" (" + testId("old") +
                ") is retired and cannot be started. Set its status to active to start it again.");
  EXPECT_THROW(start(_runtime->starter(), testId("old")), WorkflowDefinitionRetired);
  // Both refusals come before the insert, so no instance row is left behind.
  EXPECT_EQ(instanceCount(), 0);
}

TEST_F(WorkflowStarterTest, AnIdempotencyKeyReturnsItsFirstRunEvenAfterRetirement) {
  add("flow", R"("a":{"type":"PROBE"})");
  const std::string first = start(_runtime->starter(), testId("flow"), "key-1");
  const auto lines = logStatuses(first).size();
  _runtime->registry().setStatus(testId("flow"), "retired");
  // The key is answered before the retired status matters; a fresh start of this definition would
  // throw.
  EXPECT_EQ(start(_runtime->starter(), testId("flow"), "key-1"), first);
  EXPECT_EQ(instanceCount(), 1);
  // The repeated start neither logged anything nor executed the node again.
  EXPECT_EQ(logStatuses(first).size(), lines);
  EXPECT_EQ(_seen.size(), 1u);
}

TEST_F(WorkflowStarterTest, AKeyHeldByAnotherDefinition) {
  add("one", R"("a":{"type":"NOOP"})");
  add("two", R"("a":{"type":"NOOP"})");
  // Same graph text under another id: the first run is the answer.
  WorkflowRegistration same;
  // Registered by hand because the name and graph must equal those of "one" while the id differs.
  same.name = "one";
  same.workflowId = testId("three");
  same.graph = testing::flowGraph("one", R"("a":{"type":"NOOP"})");
  _runtime->registry().registerWorkflow(same);
  const std::string first = start(_runtime->starter(), testId("one"), "shared");
  EXPECT_EQ(start(_runtime->starter(), testId("three"), "shared"), first);
  EXPECT_EQ(failureOf([&] { start(_runtime->starter(), testId("two"), "shared"); }),
            "IdempotencyKeyConflict: \"shared\" already started run " + first + ", of definition " +
                testId("one"));
  // startedBy is stricter than start: it refuses "three" although the graphs are equal, because
  // the run belongs to the id of "one".
  EXPECT_THROW(_runtime->starter().startedBy("shared", testId("three")), IdempotencyKeyConflict);
  EXPECT_EQ(_runtime->starter().startedBy("shared", testId("one")), first);
  EXPECT_EQ(_runtime->starter().startedBy("other", testId("one")), std::nullopt);
}

TEST_F(WorkflowStarterTest, AGivenInstanceIdOfAnExistingRowStartsItAgainWithoutChecks) {
  add("flow", R"("a":{"type":"PROBE"})");
  const std::string id = testId("given");
  // With no row under this id yet, the request starts normally and the run takes the given id.
  EXPECT_EQ(start(_runtime->starter(), testId("flow"), std::nullopt, id), id);
  _runtime->registry().setStatus(testId("flow"), "retired");
  EXPECT_EQ(start(_runtime->starter(), testId("flow"), std::nullopt, id), id);
  EXPECT_EQ(instanceCount(), 1);
  const std::vector<std::string> lines = logStatuses(id);
  EXPECT_EQ(lines.front(), "started");
  // The second request reused the row: there is still one instance and one "started" line, and the
  // retirement did not stop it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "started"), 1);
}

TEST_F(WorkflowStarterTest, TheCheckRunsUntilTheCurrentGraphPassedOnce) {
  auto starter = countingStarter();
  add("flow", R"("a":{"type":"NOOP"})");
  start(*starter, testId("flow"));
  start(*starter, testId("flow"));
  EXPECT_EQ(_checks, 1);
  // Adding the same name again replaces the graph, so the earlier pass no longer counts and the
  // next start checks once more.
  add("flow", R"("a":{"type":"NOOP"},"b":{"type":"NOOP"})", R"({"from":"a","to":"b"})");
  start(*starter, testId("flow"));
  EXPECT_EQ(_checks, 2);
  add("bad", R"("a":{"type":"MISSING"})");
  EXPECT_THROW(start(*starter, testId("bad")), WorkflowValidationException);
  EXPECT_THROW(start(*starter, testId("bad")), WorkflowValidationException);
  // A failed check is not remembered: both starts of "bad" ran it, giving 2 + 2 = 4.
  EXPECT_EQ(_checks, 4);
  EXPECT_EQ(starter->cachedDefinitions(), std::vector<std::string>{testId("flow")});
}

TEST_F(WorkflowStarterTest, TheCacheHoldsTheLatest256Definitions) {
  auto starter = countingStarter();
  // One definition more than the cache holds: w0 to w256 make 257, so the last start pushes out
  // w0.
  for (int i = 0; i < 257; ++i) {
    const std::string name = "w" + std::to_string(i);
    add(name, R"("a":{"type":"NOOP"})");
    start(*starter, testId(name));
  }
  std::vector<std::string> cached = starter->cachedDefinitions();
  ASSERT_EQ(cached.size(), 256u);
  // The list runs from oldest to newest, so w1 now leads it.
  EXPECT_EQ(cached.front(), testId("w1"));
  EXPECT_EQ(cached.back(), testId("w256"));
  start(*starter, testId("w0"));
  // The loop cost 257 checks, and w0 needs one again because it was dropped.
  EXPECT_EQ(_checks, 258);
}

TEST_F(WorkflowStarterTest, TwoStartsRacingForOneKeyBothGetTheFirstRun) {
  auto starter = countingStarter();
  add("flow", R"("a":{"type":"NOOP"})");
  std::string rival = testId("rival");
  // The other start's row lands between this start's lookup and its insert.
  _duringCheck = [&] {
    _duringCheck = nullptr;
    // The rival run belongs to the same definition, so the shared key leads to its id and not to a
    // conflict error.
    WorkflowInstancesCompanion row =
        WorkflowInstancesCompanion::insert(rival, testId("flow"), _clock.now());
    row.idempotencyKey = std::optional<std::string>("race");
    _runtime->database().insert(tables::workflowInstances(), row.values());
  };
  // The start had already passed its own key lookup, so it learns of the rival at the insert and
  // returns that run's id without adding a second row.
  EXPECT_EQ(start(*starter, testId("flow"), "race"), rival);
  EXPECT_EQ(instanceCount(), 1);
}

}  // namespace
}  // namespace stenza
