/*
 * Checks that stored views, summaries and automations still fit the model after it has changed.
 * There are two ways through: the refresh functions rewrite the stored texts and throw when
 * something no longer works, while the drop and prune functions delete what broke and add a label
 * for it. Small display parts such as columns and groupings are taken out without a label in
 * either case. The tests edit the shop model directly, then run one of these ways and compare
 * texts, labels or messages.
 */
#include "corvanta_core/ops/consistency.h"

#include <gtest/gtest.h>

#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/archive.h"
#include "shop_tables.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using Labels = std::vector<std::string>;

class ConsistencyTest : public ShopTablesTest {
 protected:
  // The refresh chain the engine runs after every operation.
  void refreshAll() {
    refreshFormulas(model());
    refreshViews(model());
    refreshSummaries(model());
    refreshAutomations(model());
  }
  // The message of the FormulaError that fn throws, or "(none)".
  template <typename Fn>
  std::string failure(Fn fn) {
    // Runs on the fixture's own model, so changes made by the function stay for the rest of the
    // test.
    return failureIn(model(), fn);
  }
  template <typename Fn>
  static std::string failureIn(AppModel& model, Fn fn) {
    try {
      fn(model);
    } catch (const FormulaError& e) {
      // Only formula errors become text; another kind of exception leaves the helper and fails the
      // test.
      return e.what();
    }
    return "(none)";
  }
  Summary& summary(const char* name) { return *model().summary(name); }
  Automation& remind() { return *entity("invoice").automation("remind_customer"); }
};

TEST_F(ConsistencyTest, RenamedFieldsShowInEveryStoredText) {
  // Only the name changes here and the id stays, which is how the stored trees still find their
  // field.
  entity("invoice").field("status")->name = "stage";
  entity("invoice").field("date")->name = "issued";
  entity("customer").field("email")->name = "mail";
  // The tree is built while the field is still called "urgent", and no text is set with it. The
  // refresh has to produce "rush" from the field's new name.
  summary("revenue").filter = tree("invoice", "urgent");
  entity("invoice").field("urgent")->name = "rush";
  refreshAll();
  EXPECT_EQ(entity("invoice").view("unpaid")->filterText, "stage!='paid'");
  EXPECT_EQ(summary("revenue").filterText, "rush");
  EXPECT_EQ(summary("revenue").exprText, "total");
  const Automation& overdue = *entity("invoice").automation("weekly_overdue");
  EXPECT_EQ(overdue.whenText, "issued<today()");
  EXPECT_EQ(remind().steps[0].toText, "customer.mail");
  EXPECT_EQ(remind().steps[0].message[1]["text"], "customer.name");
}

TEST_F(ConsistencyTest, ListPartsThatCanNoLongerServeGoQuietly) {
  Entity& invoice = entity("invoice");
  // This list consists of nothing but a grouping. Once status is plain text it cannot group, so
  // the whole list is empty and is removed.
  invoice.list = ListSpec({}, std::nullopt, false, invoice.field("status")->id);
  invoice.field("status")->type = FieldType::Text;
  invoice.views[1].spec.groupBy = invoice.field("customer")->id;
  // A link with many values can serve neither as a column nor as a grouping. What is left is the
  // columns f13 and f23 and the sort on f14.
  invoice.field("customer")->many = true;
  refreshViews(model());
  EXPECT_FALSE(invoice.list.has_value());
  // The column and the grouping on the many-valued link are gone; the rest stays.
  EXPECT_EQ(invoice.views[1].spec, ListSpec({"f13", "f23"}, "f14"));
}

TEST_F(ConsistencyTest, AnEmptiedListWithANoteStaysAndBoardsNeedStates) {
  Entity& invoice = entity("invoice");
  invoice.list = ListSpec({"f999"}, "f998", true);
  // The note alone keeps the list alive after its column and sort, which point at unknown ids,
  // have been cleared.
  invoice.list->note = "kept";
  invoice.states.reset();
  refreshViews(model());
  ASSERT_TRUE(invoice.list.has_value());
  EXPECT_TRUE(invoice.list->isEmpty());
  // A direction means nothing without a sort field, so it is reset along with it.
  EXPECT_FALSE(invoice.list->descending);
  EXPECT_EQ(invoice.views[0].kind, ViewKind::List);
}

TEST_F(ConsistencyTest, WhatNoLongerWorksIsRefusedWithItsName) {
  // The changes are plain function pointers, so each lambda must do without captures and work only
  // on the model it is given.
  const struct {
    void (*change)(AppModel&);
    void (*refresh)(AppModel&);
    const char* message;
  } cases[] = {
      {[](AppModel& m) { m.entity("invoice")->field("status")->type = FieldType::Integer; },
       &refreshViews,
       "view invoice.unpaid (status != \"paid\") would no longer work: "
       "cannot compare integer with text"},
      {[](AppModel& m) { m.entity("invoice")->field("status")->type = FieldType::Text; },
       &refreshSummaries,
       "summary invoices_by_status (count) would no longer work: its group field is gone or can "
       "no longer group"},
      {[](AppModel& m) { m.summaries[0].entity = "e404"; }, &refreshSummaries,
       "summary revenue (sum(total)) would no longer work: its entity is gone"},
      {[](AppModel& m) {
         // "sent" leaves the order of states, and the automation that starts on entering it has
         // nothing left to wait for.
         m.entity("invoice")->states->order = {"draft", "paid"};
       },
       &refreshAutomations,
       "automation invoice.remind_customer runs on entering sent, which would no longer be a state "
       "of invoice"},
      {[](AppModel& m) { m.entity("customer")->field("email")->id = "f404"; }, &refreshAutomations,
       "automation invoice.remind_customer (customer.email) would no longer work: the formula uses "
       "a field of customer that is gone"},
      {[](AppModel& m) { m.entity("invoice")->field("status")->id = "f99"; }, &refreshAutomations,
       "automation invoice.weekly_overdue sets 'cancelled' into a field that would be gone"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh clone, so the damage done by one cannot cause the message of
    // the next.
    AppModel changed = model().clone();
    c.change(changed);
    const std::string message = failureIn(changed, c.refresh);
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(ConsistencyTest, ASummaryWhoseSumNoLongerAddsNumbersNamesTheReason) {
  Summary prices;
  prices.name = "prices";
  prices.entity = "e9";
  prices.fn = SummaryFn::Sum;
  prices.expr = tree("product", "price");
  model().summaries.push_back(prices);
  // The summary passes while price is still numeric, which ties the failure below to the change of
  // type alone.
  refreshSummaries(model());
  entity("product").field("price")->type = FieldType::Text;
  EXPECT_EQ(failure(&refreshSummaries),
            "summary prices (sum(price)) would no longer work: sum needs numbers, not text");
}

TEST_F(ConsistencyTest, AskedFieldsMustStayAnswerable) {
  Entity& invoice = entity("invoice");
  AutomationStep ask("ask");
  // A choice step needs a field with options to pick from, which "urgent" does not have.
  ask.choose = invoice.field("urgent")->id;
  remind().steps.push_back(ask);
  EXPECT_EQ(failure(&refreshAutomations),
            "automation invoice.remind_customer chooses from urgent, which would no longer be a "
            "choice");
  // The choice is cleared first, so that the next failure can come only from the expected fields.
  remind().steps.back().choose.reset();
  // A link cannot be filled from a typed answer, so the message gives both the field's name and
  // its type.
  remind().steps.back().expects = {invoice.field("customer")->id};
  EXPECT_EQ(failure(&refreshAutomations),
            "automation invoice.remind_customer asks for customer, which would be ref: not "
            "something an answer fills");
  remind().steps.back().expects = {"f404"};
  EXPECT_EQ(failure(&refreshAutomations),
            "automation invoice.remind_customer asks for a field that would be gone");
  AutomationStep create("create");
  create.target = "e404";
  // The whole step is replaced, so no leftover from the question can be reported in place of the
  // missing target.
  remind().steps.back() = create;
  EXPECT_EQ(failure(&refreshAutomations),
            "automation invoice.remind_customer creates a record of an entity that would be gone");
}

TEST_F(ConsistencyTest, RemovingAFieldTakesOutWhatReadIt) {
  archiveField(*_ctx, entity("invoice_line"), "qty");
  Labels labels;
  // The loss spreads past the direct readers: revenue sums total, and total itself goes in this
  // call. The labels do not follow the chain, as "invoice.total" comes before
  // "invoice_line.amount".
  dropBrokenFormulas(*_ctx, labels);
  EXPECT_EQ(labels,
            (Labels{"invoice.total", "invoice_line.amount",
                    "the condition on invoice.send (total > 0)", "summary revenue (sum(total))"}));
  EXPECT_EQ(entity("invoice").field("total"), nullptr);
  const Transition& send = *entity("invoice").states->transition("send");
  // Only the condition is cleared. The transition stays and can be used without it.
  EXPECT_TRUE(send.when.is_null());
  EXPECT_EQ(model().summary("revenue"), nullptr);
  // The list loses its total column quietly.
  EXPECT_EQ(entity("invoice").list->columns, (std::vector<std::string>{"f13", "f14", "f15"}));
}

TEST_F(ConsistencyTest, RemovingTheStatusFieldTakesOutAutomationsOnItsStates) {
  entity("invoice").states.reset();
  archiveField(*_ctx, entity("invoice"), "status");
  Labels labels;
  // An automation started by a lost state goes whole, while one that merely writes the status
  // loses that step. Both get a label, but the board that becomes a list does not.
  dropBrokenFormulas(*_ctx, labels);
  EXPECT_EQ(
      labels,
      (Labels{"view invoice.unpaid (status != \"paid\")", "summary invoices_by_status (count)",
              "automation invoice.remind_customer", "step 1 of invoice.weekly_overdue (update)"}));
  EXPECT_EQ(entity("invoice").views[0].kind, ViewKind::List);
}

TEST_F(ConsistencyTest, StepsAreNumberedByTheirPlaceWhenTheyGo) {
  AutomationStep create("create");
  create.target = "e25";
  AutomationStep ask("ask");
  ask.choose = "f404";
  ask.expects = {"f404", entity("invoice").field("date")->id};
  // Both create steps aim at e25 and will go. The question keeps one good field, the date, so it
  // is trimmed and not removed.
  remind().steps = {create, create, ask};
  // The target disappears because e25 is the last entity in the model.
  model().entities.pop_back();
  Labels labels;
  pruneAutomations(model(), labels);
  // Places are counted after earlier removals: once the first create step is gone the second
  // becomes step 1, and then the question does. One label covers both its lost choice and its lost
  // field.
  EXPECT_EQ(labels, (Labels{"step 1 of invoice.remind_customer (create)",
                            "step 1 of invoice.remind_customer (create)",
                            "what step 1 of invoice.remind_customer asks for"}));
  ASSERT_EQ(remind().steps.size(), 1u);
  EXPECT_FALSE(remind().steps[0].choose.has_value());
  EXPECT_EQ(remind().steps[0].expects, (std::vector<std::string>{"f14"}));
}

}  // namespace
}  // namespace corvanta::testing
