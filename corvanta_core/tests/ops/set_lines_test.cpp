/*
 * Tests set_lines, which gives a document a list of line items kept in a child entity. The op
 * either makes that child or, when asked to adopt, turns an existing empty entity into it. The
 * fixture starts each test with a document named order, and the tests follow the result through
 * the model, the table layout, the foreign key and the journal. Repeated and refused calls are
 * checked by comparing the schema before and after.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class SetLinesTest : public EngineTest {
 protected:
  // The base SetUp has to come first, since applyOk needs the app it prepares. The name order is
  // an SQL keyword, which is why the statements below put it in quotes.
  void SetUp() override {
    EngineTest::SetUp();
    applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
  }
};

// The plural "orders" finds the entity order. With no name given, the field is called lines and
// the child order_line, with description as its title.
TEST_F(SetLinesTest, MakesALineEntityRightAfterItsParent) {
  applyOk("set_entity", Json{{"name", "customer"}});
  EXPECT_EQ(applyOk("set_lines", Json{{"entity", "orders"}}),
            "ok order.lines: lines -> order_line (description)");
  std::vector<std::string> order;
  for (const Entity& entity : _app->model().entities) order.push_back(entity.name);
  // The customer was made before the lines and still ends up last, so the child is inserted behind
  // its parent and not added at the end.
  EXPECT_EQ(order, (Names{"order", "order_line", "customer"}));
  const Entity& line = *_app->model().entity("order_line");
  EXPECT_EQ(line.kind.text(), "line");
  EXPECT_EQ(line.parent, "order");
  EXPECT_EQ(line.title, "description");
  EXPECT_EQ(columns("order_line"), (Names{"id", "created_at", "updated_at", "parent_id", "position",
                                          "description", "_uid"}));
  // Checks the column text itself: a line cannot exist without its parent, and the database
  // deletes the lines together with it.
  EXPECT_NE(schemaSql("order_line")
                .find("\"parent_id\" INTEGER NOT NULL REFERENCES \"order\"(\"id\") ON DELETE "
                      "CASCADE, \"position\" INTEGER NOT NULL DEFAULT 0"),
            std::string::npos);
  EXPECT_TRUE(exists("cv_ix_order_line__parent_id__position"));
}

// Order 1 takes lines a and b with it, and c stays because it belongs to order 2.
TEST_F(SetLinesTest, DeletingTheParentRowDeletesItsLines) {
  applyOk("set_lines", Json{{"entity", "order"}});
  internals::appDatabase(*_app).exec("INSERT INTO \"order\" (id) VALUES (1), (2)");
  internals::appDatabase(*_app).exec(
      "INSERT INTO order_line (parent_id, description) VALUES (1, 'a'), (1, 'b'), (2, 'c')");
  internals::appDatabase(*_app).exec("DELETE FROM \"order\" WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM order_line"), 1);
  // The inserts name no _uid, yet the remaining line has one of 32 characters, so rows written
  // with plain SQL get theirs too.
  EXPECT_EQ(count("SELECT count(DISTINCT _uid) FROM order_line WHERE length(_uid) = 32"), 1);
}

// The second call spells out the default name in another case and still finds the same field. The
// unchanged sequence number shows that a call without effect takes no place in the journal.
TEST_F(SetLinesTest, ASecondCallAnswersTheExistingFieldAndChangesNothing) {
  applyOk("set_lines", Json{{"entity", "order"}});
  const std::string before = schema();
  const std::int64_t seq = internals::nextSeq(*_app);
  OpResult again = apply("set_lines", Json{{"entity", "order"}, {"name", "Lines"}});
  EXPECT_EQ(again.text, "ok order.lines: lines -> order_line (description)");
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(schema(), before);
  EXPECT_EQ(internals::nextSeq(*_app), seq);
}

// A master entity cannot carry lines as it is, so the op first makes it a document, which adds
// number and date. The child's name comes from the field's: items gives project_item, just as
// lines gives order_line.
TEST_F(SetLinesTest, AMasterParentBecomesADocumentWithANote) {
  applyOk("set_entity", Json{{"name", "project"}});
  internals::appDatabase(*_app).exec("INSERT INTO project (name) VALUES ('x')");
  OpResult result = apply("set_lines", Json{{"entity", "project"}, {"name", "items"}});
  EXPECT_EQ(result.text, "ok project.items: lines -> project_item (description)");
  EXPECT_EQ(result.notes, (Names{"project is now a document, because it has line items"}));
  const Entity& project = *_app->model().entity("project");
  EXPECT_EQ(project.kind.text(), "document");
  std::vector<std::string> fields;
  for (const Field& field : project.fields) fields.push_back(field.name + ":" + field.id);
  // project_item takes e6 and f7 before the kind change and the lines field take theirs.
  EXPECT_EQ(fields, (Names{"name:f5", "number:f8", "date:f9", "items:f10"}));
  // The table already exists, so the new columns stand behind _uid. The field items has no column
  // here, because its link is kept in the child's parent_id.
  EXPECT_EQ(columns("project"),
            (Names{"id", "created_at", "updated_at", "name", "_uid", "number", "date"}));
  // The row was there before the project had numbers, and the change of kind gives it number 1.
  EXPECT_EQ(count("SELECT number FROM project"), 1);
}

TEST_F(SetLinesTest, RefusalsNameWhatStandsInTheWay) {
  applyOk("set_entity", Json{{"name", "customer"}});
  applyOk("set_entity", Json{{"name", "task_item"}});
  applyOk("set_lines", Json{{"entity", "order"}});
  // Where a name is taken, the answer proposes a call that can be sent as it stands, with _items
  // added to the name. The name of 38 letters fails through its child: with "order_" in front it
  // has 44 characters, and the message shows that longer name. An existing child is a name clash
  // without adopt, and cannot_adopt with it if the entity does not qualify.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"entity", "order_line"}},
       "error nested_lines: order_line is a line of order and cannot have lines"},
      {Json{{"entity", "order"}, {"name", "date"}},
       "error name_taken: order.date is already in use. next: set_lines(entity=\"order\", "
       "name=\"date_items\")"},
      {Json{{"entity", "order"}, {"name", "created_at"}},
       "error name_taken: order.created_at is already in use. next: set_lines(entity=\"order\", "
       "name=\"created_at_items\")"},
      {Json{{"entity", "order"}, {"name", "extras"}, {"child", "customer"}},
       "error name_taken: order.extras is already in use. next: set_lines(entity=\"order\", "
       "name=\"extras_items\")"},
      {Json{{"entity", "order"}, {"name", "!!"}},
       "error bad_name: \"!!\" cannot be used as a name"},
      {Json{{"entity", "order"}, {"name", std::string(38, 'x')}},
       "error bad_name: \"order_" + std::string(38, 'x') + "\" cannot be used as a name"},
      {Json{{"entity", "supplier"}},
       "error unknown_entity: no entity \"supplier\". entities: order, order_line, customer, "
       "task_item. next: set_entity(name=\"supplier\")"},
      {Json{{"entity", "order"}, {"name", "extras"}, {"child", "customer"}, {"adopt", true}},
       "error cannot_adopt: customer cannot become lines of order"},
      {Json{{"entity", "order"}, {"name", "extras"}, {"child", "nobody_line"}, {"adopt", "yes"}},
       "error cannot_adopt: nobody_line cannot become lines of order"},
  };
  const std::string before = schema();
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(apply("set_lines", args).text, text) << args.dump();
  }
  // Compared once after the loop, so a table or index left behind by any refused call is found
  // here.
  EXPECT_EQ(schema(), before);
}

// Both arguments are given loosely: "Task Items" finds task_item, and the string "true" counts as
// a boolean. Adoption gives the entity the shape of a newly made line, with description in place
// of name and the parent columns before it.
TEST_F(SetLinesTest, AdoptsAnEmptyUnlinkedEntity) {
  applyOk("set_entity", Json{{"name", "task"}, {"kind", "document"}});
  applyOk("set_entity", Json{{"name", "task_item"}});
  OpResult result = apply(
      "set_lines",
      Json{{"entity", "task"}, {"name", "items"}, {"child", "Task Items"}, {"adopt", "true"}});
  EXPECT_EQ(result.text, "ok task.items: lines -> task_item (description)");
  const Entity& item = *_app->model().entity("task_item");
  EXPECT_EQ(item.kind.text(), "line");
  EXPECT_EQ(item.parent, "task");
  EXPECT_EQ(item.title, "description");
  EXPECT_FALSE(item.fields[0].required);
  EXPECT_EQ(columns("task_item"), (Names{"id", "created_at", "updated_at", "parent_id", "position",
                                         "description", "_uid"}));
  std::vector<std::string> order;
  for (const Entity& entity : _app->model().entities) order.push_back(entity.name);
  EXPECT_EQ(order, (Names{"order", "task", "task_item"}));
  base::Statement op =
      internals::appDatabase(*_app).prepare("SELECT args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
  // The assertion stops the test if there is no row, because getText needs a row to read from.
  ASSERT_TRUE(op.step());
  // The journal keeps the resolved child name and a real boolean, not the spelling of the call.
  EXPECT_EQ(op.getText(0), R"({"entity":"task","name":"items","child":"task_item","adopt":true})");
}

// A single row is enough to refuse adoption, since an existing row would have no parent to fill
// the required parent_id. The row and the kind of the entity must both come through unchanged.
TEST_F(SetLinesTest, RefusesToAdoptAnEntityWithRowsOrLinks) {
  applyOk("set_entity", Json{{"name", "task"}, {"kind", "document"}});
  applyOk("set_entity", Json{{"name", "task_item"}});
  internals::appDatabase(*_app).exec("INSERT INTO task_item (name) VALUES ('kept')");
  EXPECT_EQ(
      apply("set_lines", Json{{"entity", "task"}, {"child", "task_item"}, {"adopt", true}}).code,
      "cannot_adopt");
  EXPECT_EQ(rows("task_item").find("kept") != std::string::npos, true);
  EXPECT_EQ(_app->model().entity("task_item")->kind, EntityKind::Master);
}

}  // namespace
}  // namespace corvanta::testing
