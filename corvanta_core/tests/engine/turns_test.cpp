/*
 * Drives the engine through _app to check how operations are grouped into turns, how a turn is
 * undone, and how a change that needs the person's consent is asked for and answered. Applied
 * operations leave journal entries that name their turn. Undo is refused while later changes build
 * on the turn, and otherwise journals a revert in a new turn. A consent question waits in _cv_asks
 * until answerAsk declines it or applies its operation; the mark, the change and the turn are kept
 * or rolled back together.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "ops/engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class TurnsTest : public EngineTest {
 protected:
  // One agent turn that applies the operations, then ends.
  std::string agentTurn(const std::vector<std::string>& entities) {
    std::string turn = _app->beginTurn("model-x", "please", "s1");
    for (const std::string& name : entities) {
      EXPECT_TRUE(_app->applyOne("set_entity", Json{{"name", name}}, "agent", turn).ok);
    }
    _app->endTurn(turn);
    return turn;
  }
};

// Sorted as text, t10 would come before t9, so the order of turns() is checked where the number of
// digits changes. Each beginTurn closes the turn before it, so only the tenth has no end time.
TEST_F(TurnsTest, NumbersTurnsWithoutLeadingZeros) {
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(_app->beginTurn(std::nullopt, "p", std::nullopt), "t" + std::to_string(i));
  }
  std::vector<Turn> turns = _app->turns();
  ASSERT_EQ(turns.size(), 10u);
  EXPECT_EQ(turns[8].id, "t9");
  EXPECT_EQ(turns[9].id, "t10");
  EXPECT_EQ(turns[9].endedAt, std::nullopt);
}

TEST_F(TurnsTest, BeginningATurnAbandonsTheOpenOne) {
  const std::string first = _app->beginTurn("m", "first", "s");
  _clock.advance(std::chrono::milliseconds(1500));
  const std::string second = _app->beginTurn(std::nullopt, "second", std::nullopt);
  std::vector<Turn> turns = _app->turns();
  EXPECT_EQ(turns[0].stop, "abandoned");
  EXPECT_EQ(turns[0].endedAt, "2026-01-01T00:00:01.500Z");
  EXPECT_EQ(turns[1].startedAt, "2026-01-01T00:00:01.500Z");
  EXPECT_EQ(turns[1].actor, "agent");
  EXPECT_EQ(turns[0].model, "m");
  EXPECT_EQ(turns[0].session, "s");
  _app->endTurn(second, "timeout");
  // A turn that has ended keeps its first stop reason, and ending an unknown turn does nothing;
  // neither call may throw.
  _app->endTurn(second, "again");
  _app->endTurn("t99");
  EXPECT_EQ(_app->turns()[1].stop, "timeout");
  _app->beginTurn(std::nullopt, "third", std::nullopt);
  _app->closeOpenTurns();
  EXPECT_EQ(_app->turns()[2].stop, "abandoned");
}

TEST_F(TurnsTest, ExplainsWhyATurnCannotBeUndone) {
  const std::string t1 = agentTurn({"customer"});
  EXPECT_EQ(_app->whyNotUndo(t1), std::nullopt);
  const std::string t2 = agentTurn({});
  const std::string t3 = agentTurn({"product"});
  const std::string t4 = _app->beginTurn(std::nullopt, "four", std::nullopt);
  _app->applyOne("set_entity", Json{{"name", "order"}}, "agent", t4);
  _app->endTurn(t4);
  const std::string t5 = agentTurn({"invoice"});
  // t4 gets another operation after t5 has run, yet the reasons below name it once, behind t5.
  // Turns are listed from the highest number down, after changes with no turn; t2 and t6, which
  // changed nothing, are left out.
  _app->applyOne("set_entity", Json{{"name", "order"}, {"label", "Purchase"}}, "agent", t4);
  _app->applyOne("set_entity", Json{{"name", "loose"}}, "agent", std::nullopt);
  const std::string running = _app->beginTurn(std::nullopt, "six", std::nullopt);

  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"t42", "no turn t42"},
      {running, "t6 is still running"},
      {t2, "t2 changed nothing"},
      {t3, "later changes build on it: undo changes made outside a turn, t5, t4 first"},
      {t1, "later changes build on it: undo changes made outside a turn, t5, t4, t3 first"},
  };
  for (const auto& [turn, reason] : cases) EXPECT_EQ(_app->whyNotUndo(turn), reason) << turn;
  // undoTurn refuses with the reason whyNotUndo gives. A refusal must not begin a turn of its own:
  // that would abandon t6, which would then no longer be reported as running.
  for (const auto& [turn, reason] : cases) {
    OpResult result = _app->undoTurn(turn);
    EXPECT_EQ(result.code, "cannot_undo");
    EXPECT_EQ(result.text, "error cannot_undo: " + *reason);
  }
}

TEST_F(TurnsTest, UndoRevertsToTheVersionBeforeTheTurnInATurnOfItsOwn) {
  agentTurn({"customer"});
  const std::string t2 = agentTurn({"order", "invoice"});
  // Inserted directly, so the record adds neither a version nor a journal entry. It gives the undo
  // something to archive when order is taken out.
  internals::appDatabase(*_app).exec("INSERT INTO \"order\" (id) VALUES (1)");
  const std::int64_t before = _app->version();

  OpResult undo = _app->undoTurn(t2);
  EXPECT_EQ(undo.text, "ok reverted: took out order (its 1 records are in the archive), invoice");
  // Three operations make version 3. The undo goes back to the content of version 1, the state
  // after the first turn, but saves it as version 4: version numbers do not run backwards.
  EXPECT_EQ(_app->version(), before + 1);
  EXPECT_EQ(_app->model().entity("order"), nullptr);
  ASSERT_NE(_app->model().entity("customer"), nullptr);
  const std::vector<Turn> turns = _app->turns();
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[2].prompt, "undo t2");
  const JournalEntry last = _app->journal().back();
  EXPECT_EQ(last.op, "revert");
  EXPECT_EQ(last.turn, "t3");
  EXPECT_EQ(last.args, (Json{{"to_version", 1}, {"undoes", "t2"}}));
  EXPECT_EQ(_app->whyNotUndo(t2), "later changes build on it: undo t3 first");

  // The undo is a turn like any other: undoing it brings the entities back.
  EXPECT_EQ(_app->undoTurn("t3").text, "ok reverted: restored order, invoice");
  EXPECT_EQ(count("SELECT count(*) FROM \"order\""), 1);
  EXPECT_NE(_app->model().entity("invoice"), nullptr);
}

TEST_F(TurnsTest, TheJournalDecodesItsArguments) {
  agentTurn({"customer"});
  std::vector<JournalEntry> journal = _app->journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].seq, 1);
  EXPECT_EQ(journal[0].actor, "agent");
  EXPECT_EQ(journal[0].op, "set_entity");
  // The call gave only the name; the journal holds the arguments with the default kind filled in.
  EXPECT_EQ(journal[0].args, (Json{{"name", "customer"}, {"kind", "master"}}));
  EXPECT_EQ(journal[0].ts, "2026-01-01T00:00:00.000Z");
}

class ConsentTest : public EngineTest {
 protected:
  // Builds the refusal that the tests pass straight to ask(), so no operation that truly needs
  // consent has to be set up. Its message becomes the question shown to the person.
  OpError consent() { return OpError("needs_consent", "2 values of a.b are not numbers (x, y)"); }
};

TEST_F(ConsentTest, AQuestionIsRecordedOnceWhileOpen) {
  // confirm is removed before the question is stored. The second ask, without confirm and from
  // turn t4, therefore matches the open question and adds no row; the stored row still names t3.
  const Json args{{"entity", "task"}, {"confirm", true}, {"name", "x"}};
  OpError first = _app->ask("set_entity", args, "agent", "t3", consent());
  EXPECT_EQ(first.text(),
            "error needs_consent: 2 values of a.b are not numbers (x, y). The person has been "
            "asked in the app; tell them, and do not try again or work around it");
  EXPECT_EQ(first.next(), std::nullopt);
  _app->ask("set_entity", Json{{"entity", "task"}, {"name", "x"}}, "agent", "t4", consent());
  std::vector<ConsentAsk> asks = _app->asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].op, "set_entity");
  EXPECT_EQ(asks[0].message, "2 values of a.b are not numbers (x, y)");
  EXPECT_EQ(asks[0].args, (Json{{"entity", "task"}, {"name", "x"}}));
  EXPECT_EQ(rows("_cv_asks"),
            "[1,\"2026-01-01T00:00:00.000Z\",\"t3\",\"agent\",\"set_entity\","
            "\"{\\\"entity\\\":\\\"task\\\",\\\"name\\\":\\\"x\\\"}\","
            "\"2 values of a.b are not numbers (x, y)\",null,null]\n");
  EXPECT_EQ(_app->answerAsk(asks[0].id, false).text, "left as it was");
  // Only an open question blocks a repeat: once it is declined, the same arguments make a new row
  // with id 2.
  _app->ask("set_entity", args, "agent", "t5", consent());
  EXPECT_EQ(_app->asks().size(), 1u);
  EXPECT_EQ(_app->asks()[0].id, 2);
}

TEST_F(ConsentTest, DecliningChangesNothingButTheQuestion) {
  _app->ask("set_entity", Json{{"name", "customer"}}, "agent", std::nullopt, consent());
  const std::string models = rows("_cv_model");
  OpResult declined = _app->answerAsk(1, false);
  EXPECT_TRUE(declined.ok);
  EXPECT_EQ(declined.text, "left as it was");
  EXPECT_TRUE(declined.notes.empty());
  EXPECT_FALSE(declined.changed);
  EXPECT_TRUE(_app->asks().empty());
  EXPECT_EQ(rows("_cv_model"), models);
  EXPECT_EQ(journalRows(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_asks WHERE answer = 'declined' AND answered_at IS "
                  "NOT NULL"),
            1);
  OpResult again = _app->answerAsk(1, true);
  EXPECT_EQ(again.text, "error no_ask: no open question 1");
  EXPECT_EQ(_app->answerAsk(77, true).code, "no_ask");
}

TEST_F(ConsentTest, AllowingAppliesTheOperationAsThePersonAndMarksItInOneGo) {
  _app->ask("set_entity", Json{{"name", "customer"}}, "agent", std::nullopt, consent());
  OpResult allowed = _app->answerAsk(1, true);
  EXPECT_EQ(allowed.text, "ok customer: master (name)");
  EXPECT_TRUE(allowed.changed);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_asks WHERE answer = 'allowed'"), 1);
  std::vector<Turn> turns = _app->turns();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].prompt, "allowed: 2 values of a.b are not numbers (x, y)");
  // The agent asked, but the change is journalled as the person's, in a turn begun for the answer.
  EXPECT_EQ(_app->journal()[0].actor, "human");
  EXPECT_EQ(_app->journal()[0].turn, "t1");
  EXPECT_EQ(_app->answerAsk(1, true).code, "no_ask");
  EXPECT_EQ(journalRows(), 1);
}

TEST_F(ConsentTest, AnAllowedOperationThatFailsIsMarkedFailed) {
  _app->ask("set_lines", Json{{"entity", "nothing"}}, "agent", std::nullopt, consent());
  OpResult result = _app->answerAsk(1, true);
  // The operation fails although the person allowed it. The answer is recorded as failed, and no
  // turn or journal entry is left behind.
  EXPECT_EQ(result.code, "unknown_entity");
  EXPECT_EQ(count("SELECT count(*) FROM _cv_asks WHERE answer = 'failed'"), 1);
  EXPECT_TRUE(_app->turns().empty());
  EXPECT_EQ(journalRows(), 0);
}

}  // namespace
}  // namespace corvanta::testing

namespace corvanta::testing {
namespace {

TEST_F(ConsentTest, AFailedMarkLeavesTheQuestionOpenAndTheChangeUnapplied) {
  _app->ask("set_entity", base::Json{{"name", "customer"}}, "agent", std::nullopt, consent());
  // The trigger makes the update that marks the answer fail. RAISE(ABORT) undoes just that
  // statement and leaves the surrounding transaction open, so answerAsk has to roll back the rest
  // itself.
  internals::appDatabase(*_app).exec(
      "CREATE TRIGGER no_marks BEFORE UPDATE ON _cv_asks BEGIN SELECT RAISE(ABORT, 'disk "
      "full'); END");
  const std::string models = rows("_cv_model");
  EXPECT_THROW(_app->answerAsk(1, true), base::SqliteError);
  EXPECT_FALSE(internals::appDatabase(*_app).inTransaction());
  EXPECT_EQ(rows("_cv_model"), models);
  EXPECT_EQ(journalRows(), 0);
  EXPECT_TRUE(_app->turns().empty());
  EXPECT_FALSE(exists("customer"));
  // The model in memory must go back too, or it would hold an entity that has no table and a
  // version the database lacks.
  EXPECT_EQ(_app->model().entity("customer"), nullptr);
  EXPECT_EQ(_app->loadedVersion(), 0);
  ASSERT_EQ(_app->asks().size(), 1u);
  internals::appDatabase(*_app).exec("DROP TRIGGER no_marks");
  EXPECT_TRUE(_app->answerAsk(1, true).ok);
  EXPECT_TRUE(_app->asks().empty());
}

TEST_F(ConsentTest, AFailedMarkAfterAFailedOperationKeepsTheModel) {
  applyOk("set_entity", base::Json{{"name", "customer"}});
  const std::string model = _app->model().toJsonText();
  _app->ask("set_lines", base::Json{{"entity", "nothing"}}, "agent", std::nullopt, consent());
  internals::appDatabase(*_app).exec(
      "CREATE TRIGGER no_marks BEFORE UPDATE ON _cv_asks BEGIN SELECT RAISE(ABORT, 'disk "
      "full'); END");
  // Two failures in a row: the operation's own unknown_entity, then the mark. The second one
  // reaches the caller, as an exception.
  EXPECT_THROW(_app->answerAsk(1, true), base::SqliteError);
  EXPECT_FALSE(internals::appDatabase(*_app).inTransaction());
  EXPECT_EQ(_app->model().toJsonText(), model);
  EXPECT_EQ(_app->loadedVersion(), 1);
  internals::appDatabase(*_app).exec("DROP TRIGGER no_marks");
  EXPECT_EQ(applyOk("set_entity", base::Json{{"name", "product"}}), "ok product: master (name)");
  EXPECT_NE(_app->model().entity("customer"), nullptr);
}

}  // namespace
}  // namespace corvanta::testing
