/*
 * Tests set_note, which puts a note on the app or on one of its parts, or clears it. The target is
 * a name or a dotted path that the op resolves to an entity, one of its parts or a summary. The
 * tests check how it is resolved, how the text is tidied before it is stored, and that refused
 * targets leave the snapshot as it was.
 */
#include <gtest/gtest.h>

#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SetNoteTest : public ShopAppTest {};

// No target means the app, and no text means clear. Clearing a note that is not there succeeds but
// counts as no change. A text of one space clears as well, so a blank note is never stored here.
TEST_F(SetNoteTest, WithoutArgumentsTheAppsNoteIsCleared) {
  const OpResult result = apply("set_note", Json::object());
  EXPECT_EQ(result.text, "ok no note on app");
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(applyOk("set_note", Json{{"note", "our shop"}}), "ok note on app");
  EXPECT_EQ(_app->model().note, "our shop");
  EXPECT_EQ(applyOk("set_note", Json{{"name", "Shop"}, {"text", " "}}), "ok no note on app");
  EXPECT_EQ(_app->model().note, std::nullopt);
}

// Blank lines at both ends go, and so does the space that ends a line, including the carriage
// return. The first line also loses its indentation, while the four spaces before "inner" stay.
// The journal holds the tidied text.
TEST_F(SetNoteTest, LinesLoseTrailingSpaceAndKeepTheirIndentation) {
  applyOk("set_note", Json{{"target", "invoice"}, {"comment", "\n  first  \r\n\n    inner\t\n  "}});
  EXPECT_EQ(entity("invoice").note, "first\n\n    inner");
  EXPECT_EQ(_app->journal().back().args,
            (Json{{"name", "invoice"}, {"note", "first\n\n    inner"}}));
}

// Summaries can be reached as home.revenue or by their bare name, and both are answered with the
// prefix summary.
TEST_F(SetNoteTest, EveryKindOfPartTakesANote) {
  const struct {
    const char* target;
    const char* answer;
  } cases[] = {
      {"customers", "ok note on customer"},
      {"customer.email", "ok note on customer.email"},
      {"invoice.has_lines", "ok note on invoice.has_lines"},
      {"invoice.send", "ok note on invoice.send"},
      {"invoice.unpaid", "ok note on invoice.unpaid"},
      {"invoice.remind_customer", "ok note on invoice.remind_customer"},
      {"invoice.list", "ok note on invoice.list"},
      {"home.revenue", "ok note on summary.revenue"},
      {"invoices_by_status", "ok note on summary.invoices_by_status"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyOk("set_note", Json{{"name", c.target}, {"note", "n"}}), c.answer) << c.target;
  }
  const Entity& invoice = entity("invoice");
  EXPECT_EQ(invoice.rule("has_lines")->note, "n");
  EXPECT_EQ(invoice.states->transition("send")->note, "n");
  EXPECT_EQ(invoice.view("unpaid")->note(), "n");
  EXPECT_EQ(invoice.automation("remind_customer")->note, "n");
  EXPECT_EQ(invoice.list->note, "n");
  EXPECT_EQ(_app->model().summary("revenue")->note, "n");
}

// The payment has no list of its own, so the note creates one just to hold it. Once the note is
// cleared the list would be empty, and it is removed again.
TEST_F(SetNoteTest, ClearingTheNoteOfAnEmptyListDropsTheList) {
  EXPECT_EQ(applyOk("set_note", Json{{"name", "payment.list"}, {"note", "by date"}}),
            "ok note on payment.list");
  ASSERT_TRUE(entity("payment").list.has_value());
  EXPECT_EQ(applyOk("set_note", Json{{"name", "payment.list"}}), "ok no note on payment.list");
  EXPECT_FALSE(entity("payment").list.has_value());
}

// Both parts answer to customer.email, so the order in which the op looks them up decides. The
// rule's note has to stay unset.
TEST_F(SetNoteTest, AFieldWinsOverARuleOfTheSameName) {
  applyOk("set_rule", Json{{"entity", "customer"}, {"name", "email"}, {"check", "name != ''"}});
  applyOk("set_note", Json{{"name", "customer.email"}, {"note", "n"}});
  EXPECT_EQ(field("customer", "email").note, "n");
  EXPECT_EQ(entity("customer").rule("email")->note, std::nullopt);
}

// The prefix home is matched by case, so "Home.revenue" is looked up as an entity. A transition
// made by set_states cannot hold a note until set_transition has made it explicit.
TEST_F(SetNoteTest, Refusals) {
  const std::string before = snapshot();
  const struct {
    const char* target;
    const char* text;
  } cases[] = {
      {"summary.nothing", "error unknown_target: no summary \"nothing\""},
      {"Home.revenue", "error unknown_target: no entity \"Home\""},
      {"nothing", "error unknown_target: no entity or summary \"nothing\""},
      {"nowhere.total", "error unknown_target: no entity \"nowhere\""},
      {"invoice.nothing",
       "error unknown_field: no field \"nothing\" on invoice. fields: number, date, customer, "
       "lines, total, status"},
      {"invoice.mark_sent",
       "error auto_transition: invoice.mark_sent is made by set_states; set it with "
       "set_transition first to give it a note"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("set_note", Json{{"name", c.target}, {"note", "n"}}).text, c.text) << c.target;
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta::testing
