// The status words that run rows and parking rows store, read back as
// statuses.
#include <gtest/gtest.h>

#include <string>

#include "stenza/coordination_rows.h"
#include "stenza/definition_status.h"
#include "stenza/durable_timers.h"
#include "stenza/parked_status.h"
#include "stenza/workflow_rows.h"
#include "stenza/workflow_status.h"

namespace stenza {
namespace {

// Pins each stored word in both directions. These words sit in database rows, so changing one
// would make rows already written read as unknown.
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
  // The unknown status has no word of its own and gives an empty text, so the text of an
  // unrecognised row cannot be recovered from its status.
  EXPECT_EQ(toString(ParkedStatus::unknown), "");
}

// Matching is exact: a capital letter, a trailing space or the spelling with one l is enough to
// miss. The word "unknown" is no stored word either and gets there by the same fallback.
TEST(ParkedStatusTest, OtherTextsNameNoStatus) {
  for (const char* text : {"", "Pending", "pending ", "canceled", "unknown", "completed"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parkedStatusByName(text), ParkedStatus::unknown);
  }
}

// Each row type keeps the status as text and converts it when asked. The last case shows that a
// word nobody knows, "later", gives unknown and no error.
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
  // Walks the enum by number, which relies on its values running without gaps from 0 and on
  // compensationFailed being the last. A status added after it would not be checked here.
  for (int i = 0; i <= static_cast<int>(WorkflowStatus::compensationFailed); ++i) {
    const auto status = static_cast<WorkflowStatus>(i);
    SCOPED_TRACE(std::string(toString(status)));
    EXPECT_EQ(storedRunStatus(toString(status)), status);
  }
  // "compensation_failed" is the spelling of the execution log, not the name a run row stores, so
  // it falls back to running like any other unknown text.
  for (const char* text : {"", "Completed", "compensation_failed", "done"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(storedRunStatus(text), WorkflowStatus::running);
  }
  WorkflowInstance row;
  row.status = "waiting";
  EXPECT_EQ(row.runStatus(), WorkflowStatus::waiting);
  // A row with an unrecognised status counts as running, hence as not ended.
  row.status = "paused";
  EXPECT_EQ(row.runStatus(), WorkflowStatus::running);
}

// A run's end has a second spelling in the execution log; each place reads
// only its own, so a run row's name is no log word and a log word no name.
TEST(EndLogWordTest, EveryTerminalStatusHasOneLogWordAndBack) {
  const struct {
    WorkflowStatus status;
    const char* word;
  } cases[] = {{WorkflowStatus::completed, "completed"},
               {WorkflowStatus::failed, "failed"},
               {WorkflowStatus::cancelled, "cancelled"},
               {WorkflowStatus::compensated, "compensated"},
               {WorkflowStatus::compensationFailed, "compensation_failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(endLogWord(c.status), c.word);
    EXPECT_EQ(statusOfEndLogWord(c.word), c.status);
  }
  // Statuses of runs that have not ended yield no word at all, so a caller has to handle the empty
  // optional.
  for (WorkflowStatus open : {WorkflowStatus::notStarted, WorkflowStatus::running,
                              WorkflowStatus::waiting, WorkflowStatus::compensating}) {
    EXPECT_EQ(endLogWord(open), std::nullopt) << toString(open);
  }
  // "compensationFailed" is the name from the run row and is refused here, the mirror image of the
  // check on stored run statuses above. "node_failed" and "started" are log words, but they do not
  // end a run.
  for (const char* word : {"", "compensationFailed", "node_failed", "started", "waiting"}) {
    EXPECT_EQ(statusOfEndLogWord(word), std::nullopt) << word;
  }
}

// An object without a kind counts as external. A kind that is present but unrecognised or not a
// string gives other, and so does an entry that is no object at all, such as the empty array.
TEST(ParkedKindTest, EntriesReadTheirKindWithExternalWhenAbsent) {
  const struct {
    const char* entry;
    ParkedKind kind;
  } cases[] = {{R"({"kind":"retry","token":"2"})", ParkedKind::retry},
               {R"({"kind":"delay"})", ParkedKind::delay},
               {R"({"kind":"wait"})", ParkedKind::wait},
               {R"({"kind":"subworkflow"})", ParkedKind::subworkflow},
               {R"({"token":"t"})", ParkedKind::external},
               {R"({"kind":"ask"})", ParkedKind::other},
               {R"({"kind":3})", ParkedKind::other},
               {R"([])", ParkedKind::other}};
  for (const auto& c : cases) {
    EXPECT_EQ(parkedKindOf(base::parseJson(c.entry)), c.kind) << c.entry;
  }
  EXPECT_EQ(toString(ParkedKind::retry), "retry");
  EXPECT_EQ(toString(ParkedKind::other), "");
  EXPECT_EQ(parkedKindByName("Retry"), ParkedKind::other);
}

// A timer's retry word is "node-retry", while a parked entry uses "retry". The two vocabularies
// are separate, so "retry" read as a timer word gives other.
TEST(TimerKindTest, WordsReadAsTheirKindAndBack) {
  const struct {
    const char* word;
    TimerKind kind;
  } cases[] = {{"wait", TimerKind::wait},
               {"approval", TimerKind::approval},
               {"callback", TimerKind::callback},
               {"delay", TimerKind::delay},
               {"node-retry", TimerKind::nodeRetry}};
  for (const auto& c : cases) {
    EXPECT_EQ(timerKindByName(c.word), c.kind) << c.word;
    EXPECT_EQ(toString(c.kind), c.word);
  }
  EXPECT_EQ(timerKindByName("retry"), TimerKind::other);
  EXPECT_EQ(toString(TimerKind::other), "");
}

TEST(DefinitionStatusTest, RowsReadTheirStatus) {
  WorkflowDefinition row;
  row.status = "retired";
  EXPECT_EQ(row.definitionStatus(), DefinitionStatus::retired);
  row.status = "active";
  EXPECT_EQ(row.definitionStatus(), DefinitionStatus::active);
  // A word other than the two known ones reads as other instead of failing, so code that needs an
  // active definition has to compare with active and not just rule out retired.
  row.status = "draft";
  EXPECT_EQ(row.definitionStatus(), DefinitionStatus::other);
  EXPECT_EQ(toString(DefinitionStatus::retired), "retired");
}

}  // namespace
}  // namespace stenza
