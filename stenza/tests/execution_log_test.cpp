/*
 * Checks the execution log, which stores a row for each step of a run and then tells subscribers
 * about it. The row is written during the call, while the event waits until the loop runs; the
 * tests therefore look at `_seen` before and after running the loop. A failed insert must leave
 * neither a row nor an event.
 */
#include "stenza/execution_log.h"

#include <gtest/gtest.h>

#include "stenza/workflow_rows.h"
#include "support/run_ids.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using testing::kDef;
using testing::kRun;

// The order of the members matters: the logger refers to the database, clock and loop above it,
// and the subscription is declared last so that it ends before the list it fills.
class ExecutionLogTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path());
  WorkflowExecutionLogger _logger{*_db, _clock, _loop};
  std::vector<WorkflowExecutionEvent> _seen;
  Subscription _subscription =
      _logger.events().subscribe([this](const auto& event) { _seen.push_back(event); });

  // A log row needs an existing run, so the definition and the instance are inserted first.
  void SetUp() override {
    _db->insert(tables::workflowDefinitions(), {{"id", kDef},
                                                {"name", std::string("f")},
                                                {"graph", std::string("{}")},
                                                {"status", std::string("active")},
                                                {"created_at", std::int64_t{1}},
                                                {"updated_at", std::int64_t{1}}});
    _db->insert(tables::workflowInstances(),
                WorkflowInstancesCompanion::insert(kRun, kDef, _clock.now()).values());
  }

  std::vector<WorkflowExecutionLog> rows() {
    return _db->select<WorkflowExecutionLog>(
        "SELECT * FROM workflow_execution_logs ORDER BY id", {},
        [](auto& row) { return WorkflowExecutionLog::fromRow(row); });
  }
};

TEST_F(ExecutionLogTest, WritesTheRowThenPublishes) {
  // The duration of 1,999,900 microseconds is stored as 1999 ms: the rest is cut off, not rounded
  // up to 2000.
  auto id = _logger.log(kRun, "node_completed",
                        {"fetch", "HTTP_REQUEST", std::nullopt, base::Json{{"code", 200}},
                         std::nullopt, std::chrono::microseconds(1999900)});
  EXPECT_GT(id, 0);
  EXPECT_TRUE(_seen.empty());
  _loop.runUntilIdle();
  ASSERT_EQ(_seen.size(), 1u);
  EXPECT_EQ(_seen[0].status, "node_completed");
  EXPECT_EQ(_seen[0].data, (base::Json{{"code", 200}}));
  EXPECT_FALSE(_seen[0].isTerminal());
  auto written = rows();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].durationMs, 1999);
  EXPECT_EQ(written[0].outputSnapshot, R"({"code":200})");
  EXPECT_EQ(written[0].inputSnapshot, std::nullopt);
  EXPECT_EQ(written[0].nodeType, "HTTP_REQUEST");
}

TEST_F(ExecutionLogTest, TerminalStatuses) {
  for (const char* status :
       {"completed", "failed", "cancelled", "compensated", "compensation_failed"}) {
    EXPECT_TRUE((WorkflowExecutionEvent{kRun, status, {}, {}, {}}.isTerminal())) << status;
  }
  // The match is on the exact spelling: "compensation_failed" ends a run, "compensationFailed"
  // does not.
  for (const char* status : {"started", "node_failed", "waiting", "compensationFailed"}) {
    EXPECT_FALSE((WorkflowExecutionEvent{kRun, status, {}, {}, {}}.isTerminal())) << status;
  }
}

TEST_F(ExecutionLogTest, FailedInsertPublishesNothing) {
  // A node type of 31 characters is too long and fails the write check.
  EXPECT_THROW(_logger.log(kRun, "node_started", {std::string("n"), std::string(31, 'T')}),
               WriteCheckError);
  // This id has no instance row, so the refusal comes from the database.
  EXPECT_THROW(_logger.log("00000000-0000-4000-8000-0000000000ff", "started"), base::SqliteError);
  _loop.runUntilIdle();
  EXPECT_TRUE(_seen.empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(ExecutionLogTest, LateListenersAndClosedStream) {
  _logger.log(kRun, "completed");
  _loop.runUntilIdle();
  std::vector<WorkflowExecutionEvent> late;
  auto subscription = _logger.events().subscribe([&](const auto& event) { late.push_back(event); });
  _loop.runUntilIdle();
  // Events are not replayed: the row written earlier stays unknown to a later subscriber.
  EXPECT_TRUE(late.empty());
  _logger.dispose();
  _logger.log(kRun, "failed",
              {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("boom")});
  _loop.runUntilIdle();
  // Disposing closes the stream only. The second call still writes its row, giving two rows but
  // one event.
  EXPECT_EQ(_seen.size(), 1u);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[1].errorMessage, "boom");
}

}  // namespace
}  // namespace stenza
