/*
 * Exercises set_states, which turns an ordered list of states into a status field, its final
 * states and a set of transitions. The first fixture works on a bare order document, the second on
 * the shop model with status fields of other types added. Tests put records in by plain SQL, apply
 * the operation and then compare the answer, the flow in the model, the table's columns and rows,
 * and the journal. Two small helpers flatten the flow into text so that a whole result fits in one
 * comparison.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"
#include "shop_engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Writes each transition as name:from>to in stored order, parted by blanks, with a trailing "!"
// when isAuto is false. A move added through set_transition thus reads reopen:done>open!, while
// one derived from the states reads mark_done:open>done.
std::string transitionsText(const StatusFlow& flow) {
  std::string text;
  for (const Transition& t : flow.transitions) {
    text += (text.empty() ? "" : " ") + t.name + ":" + t.from + ">" + t.to + (t.isAuto ? "" : "!");
  }
  return text;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

class SetStatesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
  }
  const Entity& order() { return *_app->model().entity("order"); }
  // The journal row with the highest seq is the operation applied last. An empty string comes back
  // when the query gives no value, so a comparison fails instead of dereferencing nothing.
  std::string lastJournalArgs() {
    auto args =
        internals::appDatabase(*_app).scalar("SELECT args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
    return args ? std::get<std::string>(*args) : std::string();
  }
};

TEST_F(SetStatesTest, StatesAndFinalStatesMakeThePathSideStatesAndMoves) {
  // Without final, the last state of the path is the final one. A final state missing from the
  // path either extends it, as closed does after open, or stands beside it after "|" and is
  // reached from "*", as lost does. Names are lowered and repeats dropped, so "new, Packed, new"
  // gives new > packed. "9 lives" and "!!" are left out, and the single state that remains has no
  // transitions.
  const struct {
    Json states;
    Json final;
    const char* text;
    const char* finals;
    const char* transitions;
  } cases[] = {
      {"new > packed > shipped", nullptr, "order.status: new > packed > shipped", "shipped",
       "mark_packed:new>packed mark_shipped:packed>shipped"},
      {"new, Packed, new", nullptr, "order.status: new > packed", "packed",
       "mark_packed:new>packed"},
      {Json::array({"new", "open"}), Json::array({"closed"}), "order.status: new > open > closed",
       "closed", "mark_open:new>open mark_closed:open>closed"},
      {Json::array({"new", "done"}), Json::array({"cancelled"}),
       "order.status: new > done | cancelled", "cancelled",
       "mark_done:new>done mark_cancelled:*>cancelled"},
      {Json::array({"new", "open"}), Json::array({"closed", "lost"}),
       "order.status: new > open > closed | lost", "closed,lost",
       "mark_open:new>open mark_closed:open>closed mark_lost:*>lost"},
      {Json::array({"new", "done"}), Json::array({"done", "lost"}),
       "order.status: new > done | lost", "done,lost", "mark_done:new>done mark_lost:*>lost"},
      {Json::array({"only", "9 lives", "!!"}), nullptr, "order.status: only", "only", ""},
  };
  // The cases run one after another on the same order, so each also replaces the flow of the case
  // before it. The exact comparison of transitions shows that no derived move of an earlier case
  // stays behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The plural "orders" finds the entity order.
    Json args{{"entity", "orders"}, {"states", c.states}};
    // A null final is left out of the arguments altogether, so the operation picks the final state
    // itself.
    if (!c.final.is_null()) args["final"] = c.final;
    EXPECT_EQ(applyOk("set_states", args), std::string("ok ") + c.text);
    ASSERT_TRUE(order().states.has_value());
    EXPECT_EQ(joined(order().states->final), c.finals);
    EXPECT_EQ(transitionsText(*order().states), c.transitions);
  }
}

TEST_F(SetStatesTest, ANewStatusFieldPutsEveryRecordOnTheFirstState) {
  // The rows get an old updated_at so that a later change to them can be seen. The times are ISO
  // text, which sorts in time order, so comparing with '2001' is enough.
  internals::appDatabase(*_app).exec(
      "INSERT INTO \"order\" (number, updated_at) VALUES ('1', '2000-01-01T00:00:00.000Z'), "
      "('2', '2000-01-01T00:00:00.000Z')");
  applyOk("set_states", Json{{"entity", "order"}, {"states", "new > done"}});
  EXPECT_EQ(columns("order"), (std::vector<std::string>{"id", "created_at", "updated_at", "number",
                                                        "date", "_uid", "status"}));
  const Field& status = order().fields.back();
  EXPECT_EQ(status.name, "status");
  EXPECT_EQ(status.type, FieldType::Status);
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE status = 'new' AND updated_at > '2001'"),
            2);
  // The journal holds the arguments in their settled form: the text "new > done" has become an
  // array, and the final state that was not given is written out.
  EXPECT_EQ(lastJournalArgs(), R"({"entity":"order","states":["new","done"],"final":["done"]})");
}

TEST_F(SetStatesTest, RepeatingTheStatesKeepsRecordsAndTheirTimes) {
  applyOk("set_states", Json{{"entity", "order"}, {"states", "new > open > done"}});
  // Record 1 already has a valid state and must keep its old time. Record 2 has no status, so the
  // repeated call has to put it on new and give it a new time.
  internals::appDatabase(*_app).exec(
      "INSERT INTO \"order\" (number, status, updated_at) VALUES "
      "('1', 'open', '2000-01-01T00:00:00.000Z'), ('2', NULL, '2000-01-01T00:00:00.000Z')");
  applyOk("set_transition",
          Json{{"entity", "order"}, {"name", "reopen"}, {"from", "done"}, {"to", "open"}});
  const OpResult again = apply(
      "set_states", Json{{"entity", "order"}, {"states", Json::array({"new", "open", "done"})}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(again.notes.empty());
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE status = 'open' AND updated_at < '2001'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE status = 'new' AND updated_at > '2001'"),
            1);
  // reopen was added by set_transition and outlives the repeated call, listed after the derived
  // moves.
  EXPECT_EQ(transitionsText(*order().states),
            "mark_open:new>open mark_done:open>done reopen:done>open!");
}

TEST_F(SetStatesTest, ADroppedStateIsKeptInTheArchive) {
  applyOk("set_states", Json{{"entity", "order"}, {"states", "new > open > done"}});
  internals::appDatabase(*_app).exec(
      "INSERT INTO \"order\" (number, status) VALUES ('1', 'open'), ('2', 'open'), ('3', 'done'), "
      "('4', 'open'), ('5', 'new')");
  // Read before the operation runs, because the archive column is named after the number that the
  // operation is about to take.
  const std::int64_t seq = internals::nextSeq(*_app);
  const OpResult result = apply("set_states", Json{{"entity", "order"}, {"states", "new > done"}});
  ASSERT_TRUE(result.ok) << result.text;
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0],
            "3 order records had a status that is no longer a state and start again at new; the "
            "old values are kept in the archive.");
  const std::string archived = "_arch_" + std::to_string(seq) + "_status";
  EXPECT_EQ(columns("order").back(), archived);
  // Only the three rows whose state was dropped have their old value in the archive column. The
  // done row and the new row keep their status and have NULL there.
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE \"" + archived + "\" = 'open'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE \"" + archived + "\" IS NULL"), 2);
  // Three records moved from open, plus the one that was on new already.
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE status = 'new'"), 4);
  const Archived& entry = _app->model().archived.back();
  EXPECT_EQ(entry.kind, ArchiveKind::Column);
  EXPECT_EQ(entry.path, "order.status");
  EXPECT_EQ(entry.physical, archived);
  EXPECT_EQ(entry.seq, seq);
  EXPECT_EQ(entry.entity, order().id);
  EXPECT_EQ(entry.definition.value("type", ""), "status");
}

TEST_F(SetStatesTest, NoStatesAnswersTheStatusFieldOrRefuses) {
  // Splitting " , " leaves no state at all, which is refused. Leaving "states" out, as further
  // down, is a question about the current flow: it answers without a change and adds no journal
  // row.
  const OpResult none = apply("set_states", Json{{"entity", "order"}, {"states", " , "}});
  EXPECT_EQ(none.code, "needs_states");
  EXPECT_EQ(none.text, "error needs_states: set_states needs the states in order");
  applyOk("set_states", Json{{"entity", "order"}, {"states", "a > b"}});
  const std::int64_t journalled = journalRows();
  const OpResult same = apply("set_states", Json{{"entity", "order"}});
  EXPECT_EQ(same.text, "ok order.status: a > b");
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(journalRows(), journalled);
  EXPECT_EQ(apply("set_states", Json{{"states", "a"}}).text,
            "error missing_argument: set_states needs \"entity\"");
}

// The shop, with a few twists: customers have a status choice and products
// a link named status.
class SetStatesShopTest : public ShopEngineTest {
 protected:
  void adjust(AppModel& shop) override {
    // The options include gone, which the test below does not use as a state, and the default has
    // to disappear together with the options when the field becomes a status.
    Field choice(shop.newId("f"), "status", FieldType::Choice);
    choice.options = std::vector<std::string>{"lead", "active", "gone"};
    choice.defaultValue = "lead";
    shop.entity("customer")->fields.push_back(choice);
    Field link(shop.newId("f"), "status", FieldType::Ref);
    link.target = "region";
    shop.entity("product")->fields.push_back(link);
  }
};

TEST_F(SetStatesShopTest, AChoiceNamedStatusBecomesTheStatusField) {
  internals::appDatabase(*_app).exec(
      "INSERT INTO customer (name, status) VALUES ('a', 'lead'), ('b', 'active'), ('c', 'gone'), "
      "('d', NULL)");
  const OpResult result =
      apply("set_states", Json{{"entity", "customer"}, {"states", "lead > active"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok customer.status: lead > active");
  const Field& status = *shopEntity("customer").field("status");
  EXPECT_EQ(status.type, FieldType::Status);
  EXPECT_FALSE(status.options.has_value());
  EXPECT_TRUE(status.defaultValue.is_null());
  base::Statement names =
      internals::appDatabase(*_app).prepare("SELECT name, status FROM customer ORDER BY id");
  std::string seen;
  while (names.step()) seen += names.getText(0) + "=" + names.getText(1) + " ";
  // c held gone, which is not among the new states, and d held NULL, so both start at lead. a and
  // b keep their values because these are states as well.
  EXPECT_EQ(seen, "a=lead b=active c=lead d=lead ");
}

TEST_F(SetStatesShopTest, ALinkNamedStatusIsRefusedAndNothingChanges) {
  internals::appDatabase(*_app).exec("INSERT INTO product (name) VALUES ('pen')");
  // The table is captured with a row in it, so a refusal that came after some of the work was done
  // would show up here.
  const std::string before = snapshot("product");
  const OpResult result = apply("set_states", Json{{"entity", "product"}, {"states", "a > b"}});
  EXPECT_EQ(result.text, "error name_taken: product.status is already in use");
  EXPECT_EQ(snapshot("product"), before);
}

TEST_F(SetStatesShopTest, KeptTransitionsAreThoseWhoseEndsAreStillStates) {
  applyOk("set_transition",
          Json{{"entity", "invoice"}, {"name", "mark_paid"}, {"from", "sent"}, {"to", "paid"}});
  applyOk("set_transition",
          Json{{"entity", "invoice"}, {"name", "void"}, {"from", "paid"}, {"to", "cancelled"}});
  const OpResult result =
      apply("set_states", Json{{"entity", "invoice"},
                               {"states", "draft > sent > paid > archived"},
                               {"final", Json::array({"archived", "cancelled"})}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok invoice.status: draft > sent > paid > archived | cancelled");
  // The hand-made mark_paid has the name that the derived move from sent to paid would get, and it
  // alone appears, with its "!". send stays next to mark_sent although both go from draft to sent,
  // as their names differ.
  EXPECT_EQ(transitionsText(*shopEntity("invoice").states),
            "mark_sent:draft>sent mark_archived:paid>archived mark_cancelled:*>cancelled "
            "mark_paid:sent>paid! send:draft>sent! void:paid>cancelled!");
  applyOk("set_states", Json{{"entity", "invoice"},
                             {"states", "draft > sent"},
                             {"final", Json::array({"cancelled"})}});
  // With paid no longer a state, mark_paid and void each lose an end and are dropped. send keeps
  // both of its ends and stays.
  EXPECT_EQ(transitionsText(*shopEntity("invoice").states),
            "mark_sent:draft>sent mark_cancelled:*>cancelled send:draft>sent!");
}

}  // namespace
}  // namespace corvanta::testing
