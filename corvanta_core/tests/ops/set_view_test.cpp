/*
 * Checks set_view, which saves a named way of showing an entity's records, and set_list, which
 * adjusts the entity's one standard list. Both take columns, a sort and a grouping, so the tests
 * share a fixture and look at the same wordings. An answer text shows the settled form, lastCall
 * shows what was recorded, and the model shows what is in force. Keys left out of a later call
 * keep their earlier values, which is why several tests build on the calls before.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// An order document with a few fields, states and five records, and a
// customer master without states.
class SetViewTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    applyOk("set_entity", Json{{"name", "customer"}, {"kind", "master"}});
    applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
    applyOk("set_field", Json{{"entity", "order"}, {"name", "total"}, {"type", "integer"}});
    applyOk("set_field", Json{{"entity", "order"}, {"name", "urgent"}, {"type", "boolean"}});
    applyOk("set_ref", Json{{"from", "order"}, {"to", "customer"}, {"name", "customer"}});
    // tags may link to several customers, which makes it the field that cannot be a column in the
    // refusals below.
    applyOk("set_ref",
            Json{{"from", "order"}, {"to", "customer"}, {"name", "tags"}, {"many", true}});
    applyOk("set_states", Json{{"entity", "order"}, {"states", "open, done"}});
    // The totals surround the limit of 100 used below: two lie above it, one equals it, one lies
    // under it and one is NULL.
    internals::appDatabase(*_app).exec(
        "INSERT INTO \"order\" (number, total) VALUES (1, 50), (2, 150), (3, 300), (4, NULL), "
        "(5, 100)");
  }
  const Entity& order() { return *_app->model().entity("order"); }
};

TEST_F(SetViewTest, AViewCountsTheRecordsItShows) {
  // Only 150 and 300 pass: 100 is not greater than 100, and NULL meets no comparison.
  EXPECT_EQ(
      applyOk("set_view", Json{{"entity", "order"}, {"name", "big"}, {"filter", "total > 100"}}),
      "ok order view big: when total>100 (2 of 5 orders)");
  EXPECT_EQ(lastCall(),
            "set_view {\"entity\":\"order\",\"name\":\"big\",\"kind\":\"list\",\"filter\":"
            "\"total>100\",\"columns\":[],\"sort\":\"\",\"group_by\":\"\",\"home\":false}");
  // Leaves one record, so the next answer has to use the singular. It also has no filter, hence
  // "all" and not a share of the total.
  internals::appDatabase(*_app).exec("DELETE FROM \"order\" WHERE id > 1");
  EXPECT_EQ(applyOk("set_view", Json{{"entity", "order"}, {"view", "everything"}}),
            "ok order view everything: all (1 order)");
}

TEST_F(SetViewTest, KindsFiltersAndHome) {
  // Each key or value is an alternative wording: kanban is read as a board, where as the filter,
  // and pin with yes sets home. The view is stored under work_board.
  applyOk("set_view", Json{{"entity", "order"},
                           {"name", "Work Board"},
                           {"kind", "kanban"},
                           {"where", "urgent"},
                           {"pin", "yes"}});
  const SavedView& view = *order().view("work_board");
  EXPECT_EQ(view.kind, ViewKind::Board);
  EXPECT_TRUE(view.home);
  EXPECT_EQ(view.filterText, "urgent");
  // The filter word "all" removes both the text and the parsed filter, while home is still set
  // after the unclear "maybe".
  applyOk("set_view",
          Json{{"entity", "order"}, {"name", "work_board"}, {"filter", "all"}, {"home", "maybe"}});
  EXPECT_TRUE(order().view("work_board")->home);
  EXPECT_FALSE(order().view("work_board")->filterText.has_value());
  EXPECT_TRUE(order().view("work_board")->filter.is_null());
}

TEST_F(SetViewTest, ViewsTakeTheListKeysToo) {
  // customer_id is read as the customer link, which is already listed, so the column appears once.
  // "date newest first" is stored as a descending sort, -date.
  applyOk("set_view", Json{{"entity", "order"},
                           {"name", "recent"},
                           {"columns", "number, customer, customer_id, total"},
                           {"sort_by", "date newest first"},
                           {"group", "customer"}});
  EXPECT_EQ(lastCall(),
            "set_view {\"entity\":\"order\",\"name\":\"recent\",\"kind\":\"list\",\"filter\":\"\","
            "\"columns\":[\"number\",\"customer\",\"total\"],\"sort\":\"-date\",\"group_by\":"
            "\"customer\",\"home\":false}");
}

TEST_F(SetViewTest, RefusalsNameWhatIsWrong) {
  const std::string before = _app->model().toJsonText();
  // The calendar and Gantt cases get different messages, as one is a known kind that cannot be
  // used yet and the other is no kind at all. A date cannot group a view, though set_summary can
  // group by one. customer has no states, so a board has nothing to arrange it by.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"entity", "order"}}, "error missing_argument: set_view needs \"name\""},
      {Json{{"entity", "order"}, {"name", "9 lives"}},
       "error bad_name: \"9 lives\" cannot be used as a name"},
      {Json{{"entity", "order"}, {"name", "total"}},
       "error name_taken: order.total is already in use; call the view something else"},
      {Json{{"entity", "order"}, {"name", "v"}, {"kind", "calendar"}},
       "error bad_kind: calendar views are not built yet. kind: list or board"},
      {Json{{"entity", "order"}, {"name", "v"}, {"kind", "Gantt"}},
       "error bad_kind: kind is list or board, not \"Gantt\""},
      {Json{{"entity", "customer"}, {"name", "v"}, {"kind", "board"}},
       "error no_states: a board shows customer by status, and customer has none"},
      {Json{{"entity", "order"}, {"name", "v"}, {"filter", "total"}},
       "error bad_formula: a condition must be yes or no, such as total > 0; this one is "
       "integer"},
      {Json{{"entity", "order"}, {"name", "v"}, {"columns", "tags"}},
       "error not_listable: order.tags holds several values and cannot be a column"},
      {Json{{"entity", "order"}, {"name", "v"}, {"group_by", "date"}},
       "error not_groupable: order.date is date; group by a choice, status, yes/no or link "
       "field"},
      {Json{{"entity", "orders_x"}, {"name", "v"}},
       "error unknown_entity: no entity \"orders_x\". entities: customer, order"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("set_view", c.args).text, c.text) << c.args.dump();
  }
  EXPECT_EQ(_app->model().toJsonText(), before);
}

// Uses the same entities and rows under a suite name of its own; the set_view tests are not run
// again for it.
class SetListTest : public SetViewTest {};

TEST_F(SetListTest, ColumnsSortAndGroupingAreSetApart) {
  EXPECT_EQ(applyOk("set_list", Json{{"entity", "order"},
                                     {"columns", Json::array({"number", "customer", "total"})},
                                     {"sort", "-date"}}),
            "ok order list: number, customer, total; sort -date");
  // columns is left out here and below, and the answers still list the three columns from the
  // first call.
  EXPECT_EQ(applyOk("set_list", Json{{"entity", "order"}, {"sort", "date newest first"}}),
            "ok order list: number, customer, total; sort -date");
  // The word asc wins over the leading minus, so "-date asc" sorts upwards. order_by is another
  // key for sort.
  EXPECT_EQ(applyOk("set_list",
                    Json{{"entity", "order"}, {"order_by", "-date asc"}, {"group_by", "status"}}),
            "ok order list: number, customer, total; sort date; group by status");
  // An empty string and null clear a setting alike. The list itself remains because it still has
  // columns, and its direction falls back to ascending.
  EXPECT_EQ(applyOk("set_list", Json{{"entity", "order"}, {"sort", ""}, {"group_by", nullptr}}),
            "ok order list: number, customer, total");
  EXPECT_FALSE(order().list->descending);
}

TEST_F(SetListTest, NoColumnsNoSortNoGroupingIsTheDerivedList) {
  applyOk("set_list", Json{{"entity", "order"}, {"columns", "number"}, {"sort", "total"}});
  // The text "[]" counts as an empty list. The sort is not mentioned and therefore stays.
  EXPECT_EQ(applyOk("set_list", Json{{"entity", "order"}, {"columns", "[]"}}),
            "ok order list: sort total");
  // With columns, sort and grouping all empty, nothing is left to store, so the list is removed
  // from the model and the derived one applies.
  EXPECT_EQ(applyOk("set_list", Json{{"entity", "order"}, {"fields", Json::array()}, {"sort", ""}}),
            "ok order list: as derived");
  EXPECT_FALSE(order().list.has_value());
  EXPECT_EQ(lastCall(),
            "set_list {\"entity\":\"order\",\"columns\":[],\"sort\":\"\",\"group_by\":\"\"}");
}

TEST_F(SetListTest, RefusalsNameWhatIsWrong) {
  // Creates order_item, whose rows appear inside an order. That gives both an entity without a
  // list of its own and a field, item, that holds several values.
  applyOk("set_lines", Json{{"entity", "order"}, {"name", "item"}});
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"entity", "order"}},
       "error missing_argument: set_list needs columns, sort or group_by; columns [] goes back "
       "to the derived list"},
      {Json{{"entity", "order_item"}, {"sort", "id"}},
       "error line_list: order_item rows are shown in the lines of order; set_list is for "
       "entities with a list of their own"},
      {Json{{"entity", "order"}, {"sort", "nothing"}}, nullptr},
      {Json{{"entity", "order"}, {"columns", "item"}},
       "error not_listable: order.item holds several values and cannot be a column"},
  };
  for (const auto& c : cases) {
    const OpResult result = apply("set_list", c.args);
    EXPECT_FALSE(result.ok) << c.args.dump();
    if (c.text != nullptr) {
      EXPECT_EQ(result.text, c.text);
    }
  }
  // The case with a null text above was only checked for failing; its error code is checked here.
  EXPECT_EQ(apply("set_list", Json{{"entity", "order"}, {"sort", "nothing"}}).code,
            "unknown_field");
}

}  // namespace
}  // namespace corvanta::testing
