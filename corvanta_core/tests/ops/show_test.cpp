/*
 * Checks that the "show" operation answers with the same text the outline writers give, for the
 * whole application or for one named part, and that it stores nothing. Expected texts are computed
 * from the model rather than written out, save for one field line and the refusals.
 */
#include <gtest/gtest.h>

#include "corvanta_core/outline/describe.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/render.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class ShowTest : public ShopAppTest {
 protected:
  // Expects a shown answer that stored nothing.
  std::string shown(const Json& args) {
    // Counted before the call, so that a journal row written by show itself would be seen.
    const std::int64_t journalled = journalRows();
    const OpResult result = apply("show", args);
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(journalRows(), journalled);
    return result.text;
  }
};

TEST_F(ShowTest, TheWholeOutline) {
  const std::string whole = outline(_app->model());
  // No name at all, the words for everything and the application's own name lead to the same full
  // outline.
  for (const Json& args :
       {Json::object(), Json{{"name", "app"}}, Json{{"target", "All"}},
        Json{{"name", "everything"}}, Json{{"name", "Shop"}}, Json{{"name", "sales/app"}}}) {
    EXPECT_EQ(shown(args), whole) << args.dump();
  }
}

TEST_F(ShowTest, OnePart) {
  // A copy: every run hands the engine a new model.
  const AppModel model = _app->model().clone();
  const Entity& invoice = *model.entity("invoice");
  EXPECT_EQ(shown(Json{{"name", "invoices"}}), entityDetail(invoice, model));
  EXPECT_EQ(shown(Json{{"name", "invoice.customer"}}),
            "invoice.customer: ref -> customer, required");
  EXPECT_EQ(shown(Json{{"name", "revenue"}}), summaryLine(model, *model.summary("revenue")));
  EXPECT_EQ(shown(Json{{"name", "unpaid"}}), viewLine(invoice, *invoice.view("unpaid")));
}

TEST_F(ShowTest, UnknownTargetsFailAsTheLookupDoes) {
  // A dotted name is read as entity and field, so "summary" is looked for as an entity, although
  // plain "revenue" finds the summary.
  EXPECT_EQ(apply("show", Json{{"name", "summary.revenue"}}).code, "unknown_entity");
  EXPECT_EQ(apply("show", Json{{"name", "date"}}).text,
            "error ambiguous: \"date\" is a field of invoice, payment");
}

}  // namespace
}  // namespace corvanta::testing
