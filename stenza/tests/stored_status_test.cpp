// The status words that run rows and parking rows store, read back as
// statuses.
#include <gtest/gtest.h>

#include <string>

#include "stenza/coordination_rows.h"
#include "stenza/parked_status.h"
#include "stenza/workflow_rows.h"
#include "stenza/workflow_status.h"

namespace stenza {
namespace {

TEST(ParkedStatusTest, EveryWordReadsAsItsStatusAndBack) {
  const struct {
    const char* word;
    ParkedStatus status;
  } cases[] = {
      {"pending", ParkedStatus::pending},   {"registered", ParkedStatus::registered},
      {"active", ParkedStatus::active},     {"resolved", ParkedStatus::resolved},
      {"approved", ParkedStatus::approved}, {"rejected", ParkedStatus::rejected},
      {"expired", ParkedStatus::expired},   {"cancelled", ParkedStatus::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(parkedStatusByName(c.word), c.status);
    EXPECT_EQ(toString(c.status), c.word);
  }
  EXPECT_EQ(toString(ParkedStatus::unknown), "");
}

TEST(ParkedStatusTest, OtherTextsNameNoStatus) {
  for (const char* text : {"", "Pending", "pending ", "canceled", "unknown", "completed"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parkedStatusByName(text), ParkedStatus::unknown);
  }
}

TEST(ParkedStatusTest, RowsReadTheirStoredStatus) {
  WorkflowWaitState wait;
  wait.status = "expired";
  EXPECT_EQ(wait.parkedStatus(), ParkedStatus::expired);
  WorkflowPendingApproval approval;
  approval.status = "rejected";
  EXPECT_EQ(approval.parkedStatus(), ParkedStatus::rejected);
  WorkflowCallbackState callback;
  callback.status = "registered";
  EXPECT_EQ(callback.parkedStatus(), ParkedStatus::registered);
  WorkflowLoopState loop;
  loop.status = "active";
  EXPECT_EQ(loop.parkedStatus(), ParkedStatus::active);
  WorkflowSubworkflowLink link;
  link.status = "later";
  EXPECT_EQ(link.parkedStatus(), ParkedStatus::unknown);
}

TEST(StoredRunStatusTest, NamesReadAsTheirStatusAndOtherTextsAsRunning) {
  for (int i = 0; i <= static_cast<int>(WorkflowStatus::compensationFailed); ++i) {
    const auto status = static_cast<WorkflowStatus>(i);
    SCOPED_TRACE(std::string(toString(status)));
    EXPECT_EQ(storedRunStatus(toString(status)), status);
  }
  for (const char* text : {"", "Completed", "compensation_failed", "done"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(storedRunStatus(text), WorkflowStatus::running);
  }
  WorkflowInstance row;
  row.status = "waiting";
  EXPECT_EQ(row.runStatus(), WorkflowStatus::waiting);
  row.status = "paused";
  EXPECT_EQ(row.runStatus(), WorkflowStatus::running);
}

}  // namespace
}  // namespace stenza
