// Operations that fail after their SQL has run leave schema, rows, journal
// and model exactly as they were.

#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class ApplyRollbackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    applyOk("set_entity", Json{{"name", "project"}});
    // The rows go straight into the table, so that a rollback has data to preserve as well as
    // schema.
    internals::appDatabase(*_app).exec("INSERT INTO project (name) VALUES ('alpha'), ('beta')");
  }

  // The defaulted comparison covers every member, so a member added here is checked by all the
  // tests that compare states.
  struct State {
    std::string schema, rows, models, ops, modelJson;
    std::int64_t version = 0;
    bool operator==(const State&) const = default;
  };

  // Both sides are read: the tables in the database and the model held in memory. A rollback that
  // restored only one of them would show as a difference.
  State state() {
    return State{schema(),
                 rows("project"),
                 rows("_cv_model"),
                 rows("_cv_ops"),
                 _app->model().toJsonText(),
                 _app->loadedVersion()};
  }

  // The current model with one more master entity "memo" (table made too).
  AppModel withMemo(const std::string& title) {
    // The change is made on a clone, so the running app knows nothing of it until it loads the
    // stored copy.
    AppModel model = _app->model().clone();
    // The title names a field. With "name" the model is valid, since that is the one field added
    // below; with "gone" it is not.
    Entity memo(model.newId("e"), "memo", "master", title);
    memo.fields.push_back(Field(model.newId("f"), "name", "text"));
    model.entities.push_back(memo);
    return model;
  }

  static constexpr const char* kMemoTable =
      "CREATE TABLE memo (id INTEGER PRIMARY KEY, created_at TEXT, updated_at TEXT, name TEXT)";
};

TEST_F(ApplyRollbackTest, AModelThatFailsValidationUndoesTheTablesAndRows) {
  // The flaw sits in memo while the operation works on project, so the operation's own work is
  // sound and only the check of the whole model fails.
  storeElsewhere(withMemo("gone"), kMemoTable);
  _app->refresh();
  // The snapshot is taken after the refresh; otherwise loading the outside version would itself
  // count as a difference.
  const State before = state();
  OpResult result = apply("set_lines", Json{{"entity", "project"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "error internal: memo: title field gone is missing");
  EXPECT_TRUE(result.notes.empty());
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(exists("project_line"));
  EXPECT_EQ(columns("project"),
            (std::vector<std::string>{"id", "created_at", "updated_at", "name", "_uid"}));
}

TEST_F(ApplyRollbackTest, AFormulaThatNoLongerWorksRefusesTheChange) {
  AppModel model = withMemo("name");
  Field calc(model.newId("f"), "calc", "formula");
  // The formula points at a field id that no field has, so it cannot be resolved whatever its text
  // says.
  calc.formula = corvanta::testing::pathAst({"f999"});
  calc.formulaText = "ghost";
  model.entities.back().fields.push_back(calc);
  storeElsewhere(model, kMemoTable);
  _app->refresh();
  const State before = state();
  OpResult result = apply("set_entity", Json{{"name", "project"}, {"kind", "document"}});
  EXPECT_EQ(result.code, "breaks_formula");
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the reason open.
  EXPECT_EQ(result.text.rfind("error breaks_formula: memo.calc = ", 0), 0u) << result.text;
  EXPECT_EQ(state(), before);
}

TEST_F(ApplyRollbackTest, AnSqliteFailureIsAnInternalError) {
  // The table is made behind the model's back. The name looks free to the operation, and the clash
  // appears only when SQLite creates the table.
  internals::appDatabase(*_app).exec("CREATE TABLE customer (id INTEGER PRIMARY KEY, kept TEXT)");
  internals::appDatabase(*_app).exec("INSERT INTO customer (kept) VALUES ('mine')");
  const State before = state();
  OpResult result = apply("set_entity", Json{{"name", "customer"}});
  EXPECT_EQ(result.code, "internal");
  EXPECT_NE(result.text.find("already exists"), std::string::npos) << result.text;
  EXPECT_EQ(state(), before);
  EXPECT_EQ(rows("customer"), "[1,\"mine\"]\n");
}

TEST_F(ApplyRollbackTest, ARunThatChangesNothingUsesNoSequenceNumber) {
  const std::int64_t seq = internals::nextSeq(*_app);
  const State before = state();
  // "Projects" resolves to the existing project, so the operation succeeds with nothing to do.
  OpResult result = apply("set_entity", Json{{"name", "Projects"}});
  EXPECT_EQ(result.text, "ok project: master (name)");
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(internals::nextSeq(*_app), seq);
  applyOk("set_entity", Json{{"name", "task"}});
  // The next real operation gets the very number read at the start, which shows that the idle run
  // left no gap.
  EXPECT_EQ(count("SELECT max(seq) FROM _cv_ops"), seq);
}

TEST_F(ApplyRollbackTest, AnOperationOutsideATransactionTakesTheWriteLockFirst) {
  base::Database other(_folder + "/app.db");
  // An immediate transaction takes SQLite's write lock at once but still lets other connections
  // read, so the snapshot below works.
  other.exec("BEGIN IMMEDIATE");
  // The short timeout makes the blocked operation give up after about 20 milliseconds.
  internals::appDatabase(*_app).setBusyTimeout(std::chrono::milliseconds(20));
  const State before = state();
  try {
    // A busy database comes out as an exception, not as a failed result, so reaching the next line
    // is a failure.
    apply("set_entity", Json{{"name", "task"}});
    FAIL();
  } catch (const base::SqliteError& error) {
    EXPECT_TRUE(error.isBusy());
  }
  EXPECT_FALSE(internals::appDatabase(*_app).inTransaction());
  other.exec("ROLLBACK");
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(apply("set_entity", Json{{"name", "task"}}).ok);
}

TEST_F(ApplyRollbackTest, AnOperationStartsFromTheNewestStoredModel) {
  storeElsewhere(withMemo("name"), kMemoTable);
  EXPECT_EQ(_app->model().entity("memo"), nullptr);
  OpResult result = apply("set_entity", Json{{"name", "memo"}, {"label", "Memo Pad"}});
  EXPECT_TRUE(result.ok) << result.text;
  EXPECT_EQ(_app->model().entity("memo")->label, "Memo Pad");
  // The setup, the copy stored from outside and this operation each account for one version.
  EXPECT_EQ(_app->loadedVersion(), 3);
  EXPECT_EQ(_app->version(), 3);
  // The other process's table got its identity column and trigger.
  EXPECT_TRUE(exists("cv_tr_memo___uid"));
}

}  // namespace
}  // namespace corvanta::testing
