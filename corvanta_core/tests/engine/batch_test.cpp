/*
 * Checks that a list of operations runs as one turn which is kept or undone as a whole, and that a
 * preview runs the same kind of list and keeps nothing. The tests take a snapshot of the tables
 * and of the loaded model before a call and compare it afterwards. A second connection or a second
 * app on the same folder provides the lock and the foreign changes.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "ops/engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class BatchTest : public EngineTest {
 protected:
  // Holds stored rows together with the model in memory, so a rollback that restored the database
  // but left the loaded model changed would show as a difference.
  struct State {
    std::string schema, models, ops, turns, modelJson;
    std::int64_t version, nextSeq;
    bool operator==(const State&) const = default;
  };
  State state() {
    return State{schema(),
                 rows("_cv_model"),
                 rows("_cv_ops"),
                 rows("_cv_turns"),
                 _app->model().toJsonText(),
                 _app->loadedVersion(),
                 internals::nextSeq(*_app)};
  }
};

TEST_F(BatchTest, AppliesEveryOperationInOneEndedTurn) {
  BatchResult out = _app->applyAll({{"set_entity", Json{{"name", "customer"}}},
                                    {"set_entity", Json{{"name", "order"}, {"kind", "doc"}}},
                                    {"set_lines", Json{{"entity", "order"}}}});
  ASSERT_EQ(out.results.size(), 3u);
  EXPECT_EQ(out.failedAt, std::nullopt);
  EXPECT_EQ(out.results[2].text, "ok order.lines: lines -> order_line (description)");
  // One row stands for all three calls. Its end time is filled in, which closes the turn, and
  // "outline edit" is the prompt used when the caller gives none.
  EXPECT_EQ(rows("_cv_turns"),
            "[\"t1\",1,\"2026-01-01T00:00:00.000Z\",\"2026-01-01T00:00:00.000Z\",\"human\","
            "\"outline edit\",null,null,\"end_turn\"]\n");
  std::vector<JournalEntry> journal = _app->journal();
  ASSERT_EQ(journal.size(), 3u);
  for (const JournalEntry& entry : journal) EXPECT_EQ(entry.turn, "t1");
  // The journal keeps the arguments in their settled form: "doc" was passed and "document" is
  // stored.
  EXPECT_EQ(journal[1].args, (Json{{"name", "order"}, {"kind", "document"}}));
  // Each operation stores a model version of its own, so the third one is at version 3.
  EXPECT_EQ(journal[2].modelVersion, 3);
  EXPECT_EQ(_app->loadedVersion(), 3);
}

// One call of a pattern becomes several journal entries. They name the pattern as their actor but
// carry the batch's turn, which is what lets undoTurn take them back together.
TEST_F(BatchTest, APatternsStepsAreJournalledInTheBatchsTurnAndUndoneWithIt) {
  BatchResult out = _app->applyAll(
      {{"use_pattern", Json{{"pattern", "contact"}, {"name", "client"}}}}, "clients");
  ASSERT_EQ(out.failedAt, std::nullopt) << out.results.back().text;
  const std::vector<JournalEntry> journal = _app->journal();
  ASSERT_FALSE(journal.empty());
  for (const JournalEntry& entry : journal) {
    EXPECT_EQ(entry.turn, "t1") << entry.op;
    EXPECT_EQ(entry.actor, "pattern:contact") << entry.op;
  }
  // The model starts at version 0 and each journalled step raises it by one, so the version equals
  // the number of entries.
  EXPECT_EQ(_app->loadedVersion(), static_cast<std::int64_t>(journal.size()));
  ASSERT_TRUE(exists("client"));

  const OpResult undone = _app->undoTurn("t1");
  EXPECT_TRUE(undone.ok) << undone.text;
  EXPECT_FALSE(exists("client"));
  EXPECT_EQ(_app->model().entity("client"), nullptr);
}

TEST_F(BatchTest, AFailureUndoesTheWholeBatch) {
  applyOk("set_entity", Json{{"name", "customer"}});
  const State before = state();
  BatchResult out = _app->applyAll({{"set_entity", Json{{"name", "order"}}},
                                    {"make_it_so", Json::object()},
                                    {"set_entity", Json{{"name", "never"}}}},
                                   "two things");
  // The batch stops at the call that fails, so the third call has no result.
  ASSERT_EQ(out.results.size(), 2u);
  // The first result still says ok although its work is undone. A caller has to look at failedAt
  // to know whether anything was kept.
  EXPECT_TRUE(out.results[0].ok);
  EXPECT_EQ(out.results[1].code, "unknown_op");
  EXPECT_EQ(out.failedAt, 1u);
  // The snapshot includes the turns, so a failed batch leaves no turn behind either.
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(exists("order"));
}

// The name "customers" finds the entity customer that is already there, so the call succeeds
// without a change.
TEST_F(BatchTest, ABatchThatChangesNothingStillRecordsItsTurn) {
  applyOk("set_entity", Json{{"name", "customer"}});
  BatchResult out = _app->applyAll({{"set_entity", Json{{"name", "customers"}}}}, "again");
  EXPECT_FALSE(out.results[0].changed);
  // The two rows are the empty model of version 0 and the one stored by the first call; the batch
  // adds none.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_model"), 2);
  EXPECT_EQ(journalRows(), 1);
  // The first call ran outside a turn, so the batch's turn is the only one and is named t1.
  ASSERT_EQ(_app->turns().size(), 1u);
  EXPECT_EQ(_app->turns()[0].prompt, "again");
  EXPECT_EQ(_app->turns()[0].stop, "end_turn");
  EXPECT_EQ(_app->whyNotUndo("t1"), "t1 changed nothing");
}

// Unlike a batch that changes nothing, an empty list does not even record a turn.
TEST_F(BatchTest, AnEmptyBatchTouchesNothing) {
  const State before = state();
  BatchResult out = _app->applyAll({});
  EXPECT_TRUE(out.results.empty());
  EXPECT_TRUE(_app->previewAll({}).empty());
  EXPECT_EQ(state(), before);
}

// A preview stops at the first failing call, as a batch does: three calls give two answers.
TEST_F(BatchTest, APreviewLeavesNothingBehind) {
  applyOk("set_entity", Json{{"name", "project"}});
  const State before = state();
  std::vector<OpPreview> previews = _app->previewAll({{"set_lines", Json{{"entity", "project"}}},
                                                      {"set_entity", Json{{"name", "!!"}}},
                                                      {"set_entity", Json{{"name", "never"}}}});
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].result.text, "ok project.lines: lines -> project_line (description)");
  // The preview reports what the operation does beyond its own line, here the change of the
  // entity's kind.
  EXPECT_EQ(previews[0].result.notes,
            (std::vector<std::string>{"project is now a document, because it has line items"}));
  EXPECT_TRUE(previews[0].consents.empty());
  EXPECT_EQ(previews[1].result.code, "bad_name");
  EXPECT_EQ(state(), before);
  // The mark has to be cleared on the failing path as well, which is the one taken here.
  EXPECT_FALSE(_app->previewing());
}

TEST_F(BatchTest, ALockedDatabaseAnswersBusy) {
  base::Database other(_folder + "/app.db");
  // Takes the write lock on another connection, so the app can still read but cannot begin to
  // write.
  other.exec("BEGIN IMMEDIATE");
  // Shortens the wait, which is ten seconds on an app as it opens, so that the test does not hang
  // on each call.
  internals::appDatabase(*_app).setBusyTimeout(std::chrono::milliseconds(20));
  BatchResult out = _app->applyAll({{"set_entity", Json{{"name", "customer"}}}});
  ASSERT_EQ(out.results.size(), 1u);
  // The lock is missed before any call runs, and it is reported as a failure of the first one
  // instead of being thrown.
  EXPECT_EQ(out.failedAt, 0u);
  EXPECT_EQ(out.results[0].code, "busy");
  EXPECT_EQ(out.results[0].text, "error busy: the app is busy: database is locked");
  std::vector<OpPreview> previews = _app->previewAll({{"set_entity", Json{{"name", "x"}}}});
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].result.code, "busy");
  EXPECT_EQ(_app->answerAsk(1, false).code, "busy");
  other.exec("ROLLBACK");
  // The same call works once the lock is gone, so the busy answers left no transaction or preview
  // open.
  EXPECT_TRUE(_app->applyAll({{"set_entity", Json{{"name", "customer"}}}}).results[0].ok);
}

// The app under test loaded version 0 and is not told of the other's change. The batch must load
// the newest model itself before it applies anything.
TEST_F(BatchTest, ABatchStartsFromWhatAnotherProcessStored) {
  auto other = CorvantaApp::open(_folder, EngineOptions{&_clock});
  ASSERT_TRUE(other->applyAll({{"set_entity", Json{{"name", "customer"}}}}).results[0].ok);
  BatchResult out = _app->applyAll({{"set_entity", Json{{"name", "order"}, {"kind", "doc"}}}});
  ASSERT_TRUE(out.results[0].ok) << out.results[0].text;
  // This hint can only come from a model that holds customer, which the other app stored.
  EXPECT_NE(out.results[0].text.find("set_ref from order to customer"), std::string::npos);
  EXPECT_EQ(_app->version(), 2);
  EXPECT_EQ(_app->loadedVersion(), 2);
  other->refresh();
  EXPECT_EQ(other->model().toJsonText(), _app->model().toJsonText());
  std::vector<JournalEntry> journal = _app->journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].seq, 1);
  EXPECT_EQ(journal[1].seq, 2);
  // Journal and turn numbers go on from those in the database, so the two apps do not give the
  // same number twice.
  EXPECT_EQ(journal[1].turn, "t2");
}

}  // namespace
}  // namespace corvanta::testing
