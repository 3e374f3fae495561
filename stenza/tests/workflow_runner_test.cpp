/*
 * Starts workflows by name or id through the runtime and follows them in two ways: the event
 * stream of the returned handle, and awaitWorkflow, which reports a final outcome or an error to a
 * callback. Flows made of NOOP nodes end quickly, while a DELAY node keeps a run open until the
 * loop has been moved past its time. A repeated key leads back to the existing run instead of
 * starting another. The last test checks the mapping from event words to outcomes on its own.
 */
#include "stenza/workflow_runner.h"

#include <gtest/gtest.h>

#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/runtime_fixture.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

class WorkflowRunnerTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override { boot(); }

  // Listens to the handle's stream; what arrives goes to _seen and _closed.
  std::vector<std::string> follow(const WorkflowRunHandle& handle) {
    handle.events->listen(
        [this](const WorkflowExecutionEvent& event) { _seen.push_back(event.status); },
        [this] { _closed = true; });
    // What the stream delivers arrives through the loop, so it has to run before the returned copy
    // is of use. Later arrivals still land in _seen and _closed, because the callbacks stay
    // attached.
    _loop.runUntilIdle();
    return _seen;
  }

  std::vector<std::string> _seen;
  bool _closed = false;

  std::optional<base::Result<WorkflowOutcome>> awaited(const std::string& id) {
    // The callback may fire long after this method has returned, so the slot it fills is shared
    // with it. The returned value is only a copy of the present state; tests that wait longer look
    // at the same slot through _awaits.
    auto result = std::make_shared<std::optional<base::Result<WorkflowOutcome>>>();
    _runtime->runner().awaitWorkflow(
        id, [result](base::Result<WorkflowOutcome> outcome) { *result = std::move(outcome); });
    _awaits.push_back(result);
    return *result;
  }

  std::vector<std::shared_ptr<std::optional<base::Result<WorkflowOutcome>>>> _awaits;
};

TEST_F(WorkflowRunnerTest, ARunThatEndsInItsFirstDriveReplaysItsEventsAndCloses) {
  add("flow", R"("a":{"type":"NOOP"},"b":{"type":"NOOP"})", R"({"from":"a","to":"b"})");
  WorkflowRunHandle handle = _runtime->runWorkflow("flow", std::nullopt, std::nullopt, Json{});
  // The listener is attached after runWorkflow has returned, yet the list must begin with
  // "started". Events sent before anyone listens therefore have to be kept and replayed in order.
  EXPECT_EQ(follow(handle),
            (std::vector<std::string>{"started", "node_started", "node_completed", "node_started",
                                      "node_completed", "completed"}));
  EXPECT_TRUE(_closed);
  // By id as well.
  EXPECT_EQ(
      _runtime->runWorkflow(testId("flow"), std::nullopt, std::nullopt, Json{}).instanceId.size(),
      36u);
}

TEST_F(WorkflowRunnerTest, ASecondRunWithTheSameKeyStartsNothing) {
  add("flow", R"("d":{"type":"DELAY","config":{"durationMs":5000}})");
  WorkflowRunHandle first = _runtime->runWorkflow("flow", "c-1", "k-1", Json{});
  WorkflowRunHandle again = _runtime->runWorkflow("flow", "c-1", "k-1", Json{});
  EXPECT_EQ(again.instanceId, first.instanceId);
  EXPECT_EQ(instanceCount(), 1);
  // The found run's stream follows it from now on, up to its end.
  EXPECT_EQ(follow(again), std::vector<std::string>{});
  // Six seconds take the run past its delay of 5000 ms. Only "completed" arrives, since the stream
  // of a found run does not replay what happened before.
  _loop.runFor(std::chrono::seconds(6));
  EXPECT_TRUE(_closed);
  EXPECT_EQ(_seen, std::vector<std::string>{"completed"});
  EXPECT_EQ(_runtime->getInstance(first.instanceId)->status, WorkflowStatus::completed);
  // A found run that has ended has no further events.
  WorkflowRunHandle ended = _runtime->runWorkflow("flow", std::nullopt, "k-1", Json{});
  EXPECT_TRUE(ended.events->isClosed());
}

TEST_F(WorkflowRunnerTest, UnknownWorkflows) {
  try {
    _runtime->runWorkflow("ghost", std::nullopt, std::nullopt, Json{});
    FAIL();
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), "No workflow registered with name or id \"ghost\".");
  }
}

TEST_F(WorkflowRunnerTest, AwaitingARunThatEndedAndOneThatEndsLater) {
  add("quick", R"("a":{"type":"NOOP"})");
  add("slow", R"("d":{"type":"DELAY","config":{"durationMs":5000}})");
  const std::string quick =
      _runtime->runWorkflow("quick", std::nullopt, std::nullopt, Json{}).instanceId;
  // The run has already ended, so the callback fires before awaitWorkflow returns, and the result
  // is there without running the loop.
  auto done = awaited(quick);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->value(), (WorkflowOutcome{WorkflowStatus::completed, std::nullopt}));

  const std::string slow =
      _runtime->runWorkflow("slow", std::nullopt, std::nullopt, Json{}).instanceId;
  EXPECT_FALSE(awaited(slow).has_value());
  // Four seconds fall short of the 5000 ms delay and the next two go past it, which places the
  // callback at the end of the run and not earlier.
  _loop.runFor(std::chrono::seconds(4));
  EXPECT_FALSE(_awaits.back()->has_value());
  _loop.runFor(std::chrono::seconds(2));
  ASSERT_TRUE(_awaits.back()->has_value());
  EXPECT_EQ(_awaits.back()->value().value().status, WorkflowStatus::completed);
}

TEST_F(WorkflowRunnerTest, AwaitingAnIdNoRunHasFailsInsteadOfWaitingForever) {
  auto done = awaited(testId("nobody"));
  ASSERT_TRUE(done.has_value());
  // Two layers are checked here: the optional says that the callback was called, and the Result
  // inside it says whether the wait succeeded. This one was called with an error.
  ASSERT_FALSE(done->has_value());
  EXPECT_EQ(done->error().code, "notFound");
  EXPECT_EQ(done->error().message, "No workflow run has the id " + testId("nobody"));
}

TEST_F(WorkflowRunnerTest, StoredOutputsThatAreNoObjectFailTheWait) {
  add("flow", R"("a":{"type":"NOOP"})");
  const std::string id =
      _runtime->runWorkflow("flow", std::nullopt, std::nullopt, Json{}).instanceId;
  WorkflowInstancesCompanion change;
  // Replaces the outputs of a completed run with a JSON array. The wait must then report an error
  // although the run itself completed, because outputs have to be an object.
  change.outputs = std::optional<std::string>("[1]");
  _runtime->database().update(tables::workflowInstances(), change.values(),
                              Where::equals("id", id));
  auto done = awaited(id);
  ASSERT_TRUE(done.has_value());
  ASSERT_FALSE(done->has_value());
  EXPECT_EQ(done->error().code, "invalidOutputs");
}

TEST(WorkflowOutcomeTest, EventStatusesGiveOutcomes) {
  // Only the underscore form "compensation_failed" is recognised. The camel-case spelling, and
  // words about a single node such as "node_failed", say nothing about the end of the run and map
  // to running. The error text is carried over in all cases, including those.
  const std::pair<const char*, WorkflowStatus> cases[] = {
      {"completed", WorkflowStatus::completed},
      {"failed", WorkflowStatus::failed},
      {"cancelled", WorkflowStatus::cancelled},
      {"compensated", WorkflowStatus::compensated},
      {"compensation_failed", WorkflowStatus::compensationFailed},
      {"compensationFailed", WorkflowStatus::running},
      {"node_failed", WorkflowStatus::running}};
  for (const auto& [word, status] : cases) {
    WorkflowExecutionEvent event{"i", word, std::nullopt, std::string("why"), {}};
    EXPECT_EQ(outcomeOfEvent(event), (WorkflowOutcome{status, std::string("why")})) << word;
  }
}

}  // namespace
}  // namespace stenza
