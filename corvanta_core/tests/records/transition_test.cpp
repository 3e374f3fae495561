/*
 * Runs the record store against a seeded shop database to check state transitions, deletion and
 * message rendering. SetUp fills the tables with plain SQL, a test then acts through _records, and
 * the outcome is read back from the returned value, from the refusal text or from the rows of
 * _cv_events. Several tests also check that trials and refusals leave neither rows nor events
 * behind, so each test relies on starting from the same fresh seed.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "records/records_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class TransitionTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // Invoice 1 is a draft with one line of 1 x 500, so its total is above 0 and it can be sent.
    // Invoice 3 has a NULL status and stands for a record with no state. Customer 1 is linked by
    // invoices 1 and 2, customer 2 by invoice 3 alone.
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'north');"
        "INSERT INTO customer (id, name, email, region_id) VALUES (1, 'Ann', 'ann@x.org', 1), "
        "(2, 'Bob', NULL, NULL);"
        "INSERT INTO invoice (id, number, customer_id, status) VALUES (1, 1, 1, 'draft'), "
        "(2, 2, 1, 'sent'), (3, 3, 2, NULL);"
        "INSERT INTO invoice_line (parent_id, qty, price) VALUES (1, 1, 500), (2, 1, 100), "
        "(3, 1, 100)");
  }

  // Turns a refusal into its message so it can be compared as text. An action that is not refused
  // gives "done", and an exception of another type passes through and fails the test.
  std::string refusal(const std::function<void()>& action) {
    try {
      action();
      return "done";
    } catch (const RecordError& error) {
      return error.what();
    }
  }

  std::vector<std::string> events() {
    // In SQLite, joining text with NULL gives NULL, so a missing state is replaced by '-' to keep
    // the rest of the row readable.
    base::Statement query = internals::appDatabase(*_app).prepare(
        "SELECT entity || '#' || record || ' ' || event || ' ' || coalesce(state, '-') FROM "
        "_cv_events ORDER BY seq");
    std::vector<std::string> out;
    while (query.step()) out.push_back(query.getText(0));
    return out;
  }
  using Texts = std::vector<std::string>;
};

TEST_F(TransitionTest, OfferedTransitionsLeaveTheState) {
  const Entity& invoice = _records->entity("invoice");
  Texts names;
  for (const Transition* t : _records->transitionsFrom(invoice, "draft")) names.push_back(t->name);
  EXPECT_EQ(names, (Texts{"mark_sent", "mark_cancelled", "send"}));
  // A record without a state is offered no transitions at all, not those of the first state.
  EXPECT_TRUE(_records->transitionsFrom(invoice, std::nullopt).empty());
  names.clear();
  for (const Transition* t : _records->transitionsFrom(invoice, "cancelled"))
    names.push_back(t->name);
  EXPECT_TRUE(names.empty());
}

TEST_F(TransitionTest, RefusalsSayWhy) {
  EXPECT_EQ(refusal([&] { _records->transition("invoice", 2, "send"); }),
            "Send needs Draft, this one is Sent");
  EXPECT_EQ(refusal([&] { _records->transition("invoice", 3, "send"); }),
            "Send needs Draft, this one is Unset");
  EXPECT_EQ(refusal([&] { _records->transition("invoice", 1, "nope"); }), "no transition \"nope\"");
  EXPECT_EQ(refusal([&] { _records->transition("customer", 1, "x"); }), "Customer has no states");
  EXPECT_EQ(refusal([&] { _records->transition("invoice", 9, "send"); }),
            "Invoice #9 no longer exists");
  // With its only line gone the invoice's total is no longer above 0, so the state fits but the
  // condition fails.
  exec("DELETE FROM invoice_line WHERE parent_id = 1");
  EXPECT_EQ(refusal([&] { _records->transition("invoice", 1, "send"); }), "Send needs total > 0");
  // None of the refusals above may leave an event, including those that got as far as the
  // condition.
  EXPECT_TRUE(events().empty());
}

TEST_F(TransitionTest, ATransitionMovesTheStateOnce) {
  _records->transition("invoice", 1, "send");
  EXPECT_EQ(_records->get("invoice", 1)->values["status"], "sent");
  EXPECT_EQ(events(), (Texts{"invoice#1 entered_state sent"}));
}

TEST_F(TransitionTest, BlockedTransitionsSeeUnsavedLinesAndLeaveNothing) {
  exec("DELETE FROM invoice_line WHERE parent_id = 1");
  using Blocked = std::map<std::string, std::string>;
  EXPECT_EQ(_records->blockedTransitions("invoice", 1, Json::object(), Json::object()),
            (Blocked{{"send", "Send needs total > 0"}}));
  // The unsaved line gives a total of 1 x 5 = 5, which meets total > 0, so nothing is blocked
  // although the table still has no line.
  const Json lines = {{"invoice_line", Json::array({Json{{"qty", 1}, {"price", 5}}})}};
  EXPECT_EQ(_records->blockedTransitions("invoice", 1, lines, Json::object()), Blocked{});
  EXPECT_EQ(internals::appDatabase(*_app).scalarInt(
                "SELECT count(*) FROM invoice_line WHERE parent_id = 1"),
            0);
  EXPECT_TRUE(events().empty());
}

TEST_F(TransitionTest, ADraftTrialAnswersAsPreviewAndBlockedTransitionsDo) {
  exec("DELETE FROM invoice_line WHERE parent_id = 1");
  using Blocked = std::map<std::string, std::string>;
  const Json none = Json::object();
  const Json lines = {{"invoice_line", Json::array({Json{{"qty", 2}, {"price", 5}}})}};
  struct Case {
    std::int64_t id;
    Json lines;
    bool row;
    bool blocked;
  };
  // The last two members choose what the trial is asked for: the row, the blocked transitions or
  // both. Id 9 has no record and id 3 has no state, so the edge cases are compared as well.
  for (const Case& c :
       {Case{1, none, true, true}, Case{1, lines, true, true}, Case{1, lines, false, true},
        Case{1, none, true, false}, Case{9, lines, true, true}, Case{3, lines, true, true}}) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.lines.dump() + " " + std::to_string(c.row) +
                 std::to_string(c.blocked));
    const DraftTrial trial = _records->tryDraft("invoice", none, c.id, c.lines, c.row, c.blocked);
    const std::optional<RowData> row = _records->preview("invoice", none, c.id, c.lines);
    // The trial holds a row only if one was asked for and preview gives one too; ASSERT stops here
    // before a missing row could be read.
    ASSERT_EQ(trial.row.has_value(), c.row && row.has_value());
    if (trial.row) {
      EXPECT_EQ(trial.row->values, row->values);
    }
    EXPECT_EQ(trial.blocked,
              c.blocked ? _records->blockedTransitions("invoice", c.id, c.lines, none) : Blocked{});
  }
  EXPECT_EQ(_records->tryDraft("invoice", none, 1, none, true, true).blocked,
            (Blocked{{"send", "Send needs total > 0"}}));
  // The two calls differ only in the lines: none leaves send blocked, while 2 x 5 gives the
  // unsaved total of 10.
  EXPECT_EQ(_records->tryDraft("invoice", none, 1, lines, true, true).row->values["total"], 10);
  EXPECT_EQ(internals::appDatabase(*_app).scalarInt(
                "SELECT count(*) FROM invoice_line WHERE parent_id = 1"),
            0);
  EXPECT_TRUE(events().empty());
}

TEST_F(TransitionTest, DeletionIsRefusedWhileLinkedAndRecorded) {
  EXPECT_EQ(refusal([&] { _records->remove("customer", 1); }),
            "2 Invoices still refer to this customer");
  EXPECT_EQ(refusal([&] { _records->remove("customer", 2); }),
            "1 Invoice still refer to this customer");
  // Removing the invoice takes its lines along, and the event keeps the state the record had, as
  // the row can no longer tell it.
  _records->remove("invoice", 2);
  EXPECT_EQ(internals::appDatabase(*_app).scalarInt(
                "SELECT count(*) FROM invoice_line WHERE parent_id = 2"),
            0);
  EXPECT_EQ(events(), (Texts{"invoice#2 deleted sent"}));
  // Removing a line by itself records no event, so the count stays at the one from the invoice.
  _records->remove("invoice_line", 1);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(TransitionTest, MessagesShowValuesAndLinkTitles) {
  // Plain strings are copied as they are and each path is replaced by its shown value: f15 then f4
  // follows the link to the customer's name, f24 shows the status as Draft, and f23 shows the
  // stored 500 as EUR 5.00.
  const Json parts = Json::array({"Hello ", Json{{"ast", pathAst({"f15", "f4"})}}, ", ",
                                  Json{{"ast", pathAst({"f24"})}}, " invoice owes ",
                                  Json{{"ast", pathAst({"f23"})}}, "."});
  EXPECT_EQ(_records->renderMessage("invoice", 1, parts),
            "Hello Ann, Draft invoice owes EUR 5.00.");
  EXPECT_THROW(_records->renderMessage("invoice", 9, parts), RecordError);
}

}  // namespace
}  // namespace corvanta::testing
