/*
 * Tests set_formula, which gives an entity a field computed from a formula. The fixture changes
 * the shop model in adjust before the app runs on it. Tests then send JSON arguments through apply
 * or applyOk and compare the answer text with the model, the table columns and the journal row the
 * op leaves behind. Refusals are checked by comparing a snapshot from before with one from after.
 * The last test nests formulas to the deepest level that is accepted and runs the record reads
 * against them, so its depth numbers are tied to the SQL the app builds.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "shop_engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// The shop, with a product list laid out over the price and a saved view
// sorted by it, so that a price turned computed shows where lists follow.
class SetFormulaTest : public ShopEngineTest {
 protected:
  // The price reference is used up before push_back, because growing the fields vector may move
  // its elements and leave the reference dangling. Keep edits to existing fields above the line
  // that adds code.
  void adjust(AppModel& shop) override {
    Entity& product = *shop.entity("product");
    Field& price = *product.field("price");
    price.label = "Unit price";
    price.note = "before tax";
    product.fields.push_back(Field(shop.newId("f"), "code", FieldType::Text));
    // Lists name their columns and sort by field id, not by field name. Here f11 is the price, so
    // replacing that field under a new id would leave these entries pointing nowhere unless the op
    // rewrites them.
    product.list = ListSpec({"f10", "f11"}, "f11");
    product.views.push_back(SavedView("cheap", ViewKind::List, ListSpec({"f11"}, "f11")));
  }
  const Entity& line() { return shopEntity("invoice_line"); }
  // Returns the arguments of the newest journal row, the one with the highest seq, as the stored
  // JSON text. An empty journal gives an empty string. A value that is not text makes std::get
  // throw, which fails the test.
  std::string lastJournalArgs() {
    auto args =
        internals::appDatabase(*_app).scalar("SELECT args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
    return args ? std::get<std::string>(*args) : std::string();
  }
};

// With no formula argument, the name is split at the equals sign into the field name and its
// formula. The journal then holds the two as separate arguments, with the spaces around the
// operator gone, so the stored op no longer depends on the shorthand.
TEST_F(SetFormulaTest, TheNameMayCarryTheFormula) {
  EXPECT_EQ(
      applyOk("set_formula", Json{{"entity", "invoice_line"}, {"name", "gross = qty * price"}}),
      "ok invoice_line.gross: money = qty*price");
  const Field& gross = *line().field("gross");
  EXPECT_EQ(gross.type, FieldType::Formula);
  EXPECT_EQ(gross.result, FieldType::Money);
  // A field that did not exist before is added behind the existing ones.
  EXPECT_EQ(line().fields.back().name, "gross");
  EXPECT_EQ(lastJournalArgs(), R"({"entity":"invoice_line","name":"gross","formula":"qty*price"})");
}

// The formula comes under the key calc here. A leading name is dropped when it is the field's own,
// whatever its case, so "Gross=qty" is read as "qty". With another name in front, as in "other =
// qty", the text is refused as a bad formula.
TEST_F(SetFormulaTest, TheFieldsOwnNameBeforeTheFormulaIsDropped) {
  // The cases run in order on one shop, so the second one re-sets the field the first one made,
  // and its type goes from money to integer. A null text means that the error code is checked and
  // not the wording.
  const struct {
    const char* formula;
    const char* text;
  } cases[] = {
      {"gross = qty * price", "ok invoice_line.gross: money = qty*price"},
      {"Gross=qty", "ok invoice_line.gross: integer = qty"},
      // A comparison is not a name before the formula: the whole text stays.
      {"gross == qty", "error bad_formula: invoice_line.gross uses itself"},
      {"other = qty", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const OpResult result = apply(
        "set_formula", Json{{"entity", "invoice_line"}, {"name", "gross"}, {"calc", c.formula}});
    if (c.text != nullptr) {
      EXPECT_EQ(result.text, c.text);
    } else {
      EXPECT_EQ(result.code, "bad_formula") << result.text;
    }
  }
}

TEST_F(SetFormulaTest, ReSettingAFormulaKeepsTheField) {
  // The id is copied out before the op, so the comparison does not rely on the old field object
  // still being there.
  const std::string id = line().field("amount")->id;
  EXPECT_EQ(
      applyOk("set_formula",
              Json{{"entity", "invoice_line"}, {"name", "amount"}, {"expr", "qty * price * 2"}}),
      "ok invoice_line.amount: money = qty*price*2");
  EXPECT_EQ(line().field("amount")->id, id);
}

// Turning a stored field into a computed one replaces it: the old column is renamed into the
// archive and a new field takes over its name, place, label and note. The lists and views that
// pointed at the old id have to move to the new one.
TEST_F(SetFormulaTest, AStoredFieldBecomesComputedAndItsValuesAreArchived) {
  internals::appDatabase(*_app).exec(
      "INSERT INTO product (name, price) VALUES ('pen', 150), ('ink', 990), ('pad', NULL)");
  const std::string oldId = shopEntity("product").field("price")->id;
  // Read before the op runs, because the op uses this number in the name of the archived column.
  // Read afterwards, it would already be the number of the op to come.
  const std::int64_t seq = internals::nextSeq(*_app);
  const OpResult result = apply(
      "set_formula", Json{{"entity", "product"}, {"name", "price"}, {"formula", "len(name)"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok product.price: integer = len(name)");
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0],
            "product.price is now computed; the values typed into it are kept in the archive.");
  const Entity& product = shopEntity("product");
  // Still name, price and code: the computed field stands at index 1, where the stored one was,
  // and is not added at the end.
  ASSERT_EQ(product.fields.size(), 3u);
  const Field& price = product.fields[1];
  EXPECT_EQ(price.name, "price");
  // The new id is what makes the checks on the list and the view below meaningful. With an
  // unchanged id they would pass even if the op never touched them.
  EXPECT_NE(price.id, oldId);
  EXPECT_EQ(price.label, "Unit price");
  EXPECT_EQ(price.note, "before tax");
  EXPECT_EQ(product.list->columns, (std::vector<std::string>{"f10", price.id}));
  EXPECT_EQ(product.list->sort, price.id);
  EXPECT_EQ(product.views[0].spec.sort, price.id);
  const std::string archived = "_arch_" + std::to_string(seq) + "_price";
  // The archived column keeps its place between name and code. There is no column named price any
  // more, since a computed field stores nothing in the table.
  EXPECT_EQ(columns("product"), (std::vector<std::string>{"id", "created_at", "updated_at", "name",
                                                          archived, "code", "_uid"}));
  // The sum is 150 + 990 = 1140. SQL sum skips the NULL of the third product, so the typed values
  // came through the rename unharmed.
  EXPECT_EQ(count("SELECT sum(\"" + archived + "\") FROM product"), 1140);
  // The archive entry remembers the field under its old path, while the column itself carries the
  // _arch_ name.
  EXPECT_EQ(_app->model().archived.back().path, "product.price");
  EXPECT_EQ(_app->model().archived.back().kind, ArchiveKind::Field);
}

// The field code was added by adjust and nothing has been written into it, so there are no typed
// values to tell the user about. The change still succeeds, just without the note that the price
// gives above.
TEST_F(SetFormulaTest, AnEmptyStoredFieldGivesNoNote) {
  const OpResult result = apply(
      "set_formula", Json{{"entity", "product"}, {"name", "code"}, {"formula", "upper(name)"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_TRUE(result.notes.empty());
}

// Names are refused for being missing, malformed, built in or taken by another part of the entity.
// A formula is refused when it is missing, cannot be parsed or reads an unknown name.
TEST_F(SetFormulaTest, RefusalsLeaveEverythingAsItWas) {
  internals::appDatabase(*_app).exec("INSERT INTO product (name, price) VALUES ('pen', 150)");
  const std::string before = snapshot("product");
  // A null text stands for a formula error whose wording is left open; the loop then checks that
  // the code is bad_formula.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"entity", "product"}, {"formula", "1"}},
       "error missing_argument: set_formula needs \"name\""},
      {Json{{"entity", "product"}, {"name", "x"}},
       "error missing_argument: set_formula needs \"formula\", e.g. qty * unit_price or "
       "sum(lines.amount)"},
      {Json{{"entity", "product"}, {"name", "9 lives"}, {"formula", "1"}},
       "error bad_name: \"9 lives\" cannot be used as a name"},
      {Json{{"entity", "product"}, {"name", "created_at"}, {"formula", "1"}},
       "error name_taken: product.created_at is built in"},
      {Json{{"entity", "invoice"}, {"name", "status"}, {"formula", "1"}},
       "error name_taken: invoice.status is already in use"},
      {Json{{"entity", "invoice"}, {"name", "customer"}, {"formula", "1"}},
       "error name_taken: invoice.customer is already in use"},
      {Json{{"entity", "invoice"}, {"name", "lines"}, {"formula", "1"}},
       "error name_taken: invoice.lines is already in use"},
      {Json{{"entity", "invoice"}, {"name", "number"}, {"formula", "1"}},
       "error name_taken: invoice.number is already in use"},
      {Json{{"entity", "invoice_line"}, {"name", "parent_id"}, {"formula", "1"}},
       "error name_taken: invoice_line.parent_id is built in"},
      {Json{{"entity", "product"}, {"name", "x"}, {"formula", "nothing + 1"}}, nullptr},
      {Json{{"entity", "product"}, {"name", "x"}, {"formula", "1 +"}}, nullptr},
  };
  // The snapshot is compared once, after the loop, so a change left by any of the cases shows up
  // there. The trace names the case whose answer was wrong.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const OpResult result = apply("set_formula", c.args);
    EXPECT_FALSE(result.ok);
    if (c.text != nullptr) {
      EXPECT_EQ(result.text, c.text);
    } else {
      EXPECT_EQ(result.code, "bad_formula") << result.text;
    }
  }
  EXPECT_EQ(snapshot("product"), before);
}

// The formula "1" is valid by itself, so the refusal comes from the other formula that reads qty.
// The code breaks_formula tells this apart from bad_formula, which is about the new text.
TEST_F(SetFormulaTest, AFieldOthersReadCannotTurnComputed) {
  const std::string before = snapshot("invoice_line");
  const OpResult result =
      apply("set_formula", Json{{"entity", "invoice_line"}, {"name", "qty"}, {"formula", "1"}});
  EXPECT_EQ(result.code, "breaks_formula") << result.text;
  EXPECT_EQ(snapshot("invoice_line"), before);
}

// How deeply a formula may nest is what SQLite reads in every statement the
// app builds from it: the deepest formula of each shape that is taken works
// in another formula that reads it, in a view's filter, in a summary, and in
// every read of a list sorted by it or filtered on it (pages, windows deep
// in the list and at its end, counts, totals, groups); one level more is
// refused as nested too deeply, never with SQLite's own error.
TEST_F(SetFormulaTest, FormulasAreTakenAsDeepAsTheDatabaseReadsThemEverywhere) {
  // Takes the arguments by value and adds the entity, so the calls below name only what differs
  // between them.
  const auto on = [](Json args) {
    args["entity"] = "invoice";
    return args;
  };
  applyOk("set_field", on({{"name", "flag"}, {"type", "boolean"}}));
  applyOk("set_field", on({{"name", "qty"}, {"type", "integer"}}));
  applyOk("set_field", on({{"name", "description"}, {"type", "text"}}));
  // This field lies on the far side of the invoice's customer link, so the shape that reads
  // customer.credit has to reach into another table at each level.
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "credit"}, {"type", "money"}});
  // Records that tie under the formula across the groups, so that groups
  // sharing their first value are told apart too.
  internals::appDatabase(*_app).exec(
      "INSERT INTO customer (id, name, credit) VALUES (1, 'Ann', 100), (2, 'Bob', NULL);"
      "INSERT INTO invoice (id, number, customer_id, flag, qty, description) VALUES "
      "(1, 1, 1, 1, 2, 'a'), (2, 2, 2, 0, 2, 'a'), (3, 3, 1, NULL, 3, 'b'), "
      "(4, 4, NULL, 1, NULL, NULL), (5, 5, 2, 0, 3, 'b')");
  // A formula of depth n is inner repeated n times, then innermost, then close repeated n times.
  // For "plus" at depth 2 this gives "qty + (qty + (qty))". The minus shape has nothing to close,
  // so at depth 2 it is simply "--qty".
  const struct {
    const char* label;
    const char* inner;
    const char* innermost;
    const char* close;
    // Tells whether the formula yields text, which decides the filter and the summary measure that
    // suit it.
    bool text;
    // The greatest depth that is accepted. The test checks both sides of it: this depth must work
    // in the reads below, and one more must be refused. A change in the SQL built for a shape can
    // therefore call for a new number here.
    int deepest;
  } shapes[] = {
      {"if", "if(flag, 0, ", "qty", ")", false, 15},
      {"upper", "upper(", "description", ")", true, 9},
      {"plus", "qty + (", "qty", ")", false, 13},
      {"times", "qty * (", "qty", ")", false, 26},
      {"minus", "-", "qty", "", false, 40},
      {"coalesce", "coalesce(qty, ", "qty", ")", false, 16},
      {"coalesce after a literal", "coalesce(1, ", "qty", ")", false, 16},
      {"max after a literal", "max(0, ", "qty", ")", false, 16},
      {"abs", "abs(", "qty", ")", false, 26},
      {"round", "round(", "qty", ")", false, 16},
      {"link", "customer.credit + (", "qty", ")", false, 11},
      {"concat", "concat(description, ", "description", ")", true, 9},
  };
  // Each read the app makes of the invoices with the formula at its
  // deepest: `sorted` is sorted by it, `filtered` the view filtered on it.
  using Read = std::function<void(Records&, const ListOptions& sorted, const ListOptions& filtered,
                                  const SavedView& view)>;
  // Gives a copy of the options cut to two rows from the offset. With five invoices, offset 1 lies
  // inside the list and offset 3 covers the fourth and fifth rows, the end of the sorted list.
  const auto page = [](ListOptions options, std::int64_t offset) {
    options.offset = offset;
    options.limit = 2;
    return options;
  };
  // The results of these reads are ignored. What counts is whether SQLite accepts the statement,
  // and a refusal arrives as an exception in the loop below. The labels go into the trace, so a
  // failure names its read.
  const std::vector<std::pair<const char*, Read>> reads = {
      {"the first page, filtered", [](Records& r, const auto&, const auto& filtered,
                                      const auto&) { r.list("invoice", filtered); }},
      {"the first page, sorted and searched",
       [](Records& r, const auto& sorted, const auto&, const auto&) {
         ListOptions searched = sorted;
         searched.search = "a";
         r.list("invoice", searched);
       }},
      {"a window deep in the list, sorted",
       [&](Records& r, const auto& sorted, const auto&, const auto&) {
         r.list("invoice", page(sorted, 1));
       }},
      {"a window deep in the list, filtered",
       [&](Records& r, const auto&, const auto& filtered, const auto&) {
         r.list("invoice", page(filtered, 1));
       }},
      {"the last window, sorted", [&](Records& r, const auto& sorted, const auto&,
                                      const auto&) { r.list("invoice", page(sorted, 3)); }},
      {"one group's page, sorted",
       [&](Records& r, const auto& sorted, const auto&, const auto&) {
         ListOptions group = page(sorted, 0);
         // Picks the group whose flag is 1, which holds invoices 1 and 4, so the group's condition
         // and the sort by the formula meet in one read.
         group.group = ListOptions::Group{"flag", 1};
         r.list("invoice", group);
       }},
      {"the count, filtered", [](Records& r, const auto&, const auto& filtered,
                                 const auto&) { r.lists().count("invoice", filtered); }},
      {"the totals, filtered",
       [](Records& r, const auto&, const auto& filtered, const auto&) {
         r.lists().totals("invoice", filtered, {"deep", "total"});
       }},
      {"the read ahead, sorted and filtered",
       [](Records& r, const auto& sorted, const auto& filtered, const auto&) {
         // Takes the view's filter from one set of options and the sort from the other, so that
         // the deep formula appears twice in the same read.
         ListOptions both = filtered;
         both.sort = sorted.sort;
         r.lists().readAhead("invoice", both, {"deep"});
       }},
      {"the groups, sorted", [](Records& r, const auto& sorted, const auto&,
                                const auto&) { r.lists().groups("invoice", "flag", sorted); }},
      {"the groups, filtered", [](Records& r, const auto&, const auto& filtered,
                                  const auto&) { r.lists().groups("invoice", "flag", filtered); }},
      {"the groups by a link, sorted and filtered",
       [](Records& r, const auto& sorted, const auto& filtered, const auto&) {
         ListOptions both = filtered;
         both.sort = sorted.sort;
         r.lists().groups("invoice", "customer", both);
       }},
      {"the groups by the formula, sorted",
       [](Records& r, const auto& sorted, const auto&, const auto&) {
         // Here the formula is both what the rows are grouped by and what they are sorted by.
         r.lists().groups("invoice", "deep", sorted);
       }},
      {"the view's count", [](Records& r, const auto&, const auto&,
                              const SavedView& view) { r.count(r.entity("invoice"), &view); }},
      {"the summary", [](Records& r, const auto&, const auto&,
                         const auto&) { r.summarize(*r.model().summary("deep_summary")); }},
  };
  const auto repeated = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  // For each shape the order matters: set the deepest formula, add the parts that read it, run the
  // reads, try one level more, then remove those parts. The field deep itself stays and is set
  // again by the next shape.
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.label);
    // For the shape "if" at depth 2 this builds "if(flag, 0, if(flag, 0, qty))".
    const auto formula = [&](int n) {
      return on(
          {{"name", "deep"},
           {"formula", repeated(shape.inner, n) + shape.innermost + repeated(shape.close, n)}});
    };
    const std::string filter = shape.text ? "deep != ''" : "deep > 0";
    const OpResult taken = apply("set_formula", formula(shape.deepest));
    // A shape refused at its stated depth ends the whole test, since the reads would otherwise run
    // against a missing field or the formula of the shape before.
    ASSERT_TRUE(taken.ok) << taken.text;
    // Reading deep from a second formula puts another reader on top of a formula that is already
    // at its limit.
    applyOk("set_formula", on({{"name", "reader"}, {"formula", "deep"}}));
    applyOk("set_view", on({{"name", "deep_view"}, {"filter", filter}}));
    applyOk("set_summary", on({{"name", "deep_summary"},
                               {"measure", shape.text ? "count" : "sum(deep)"},
                               {"filter", filter}}));
    // Copied after set_view, so the options below carry the filter as the op stored it.
    const SavedView view = *shopEntity("invoice").view("deep_view");
    ListOptions sorted;
    sorted.sort = Sort{"deep", true};
    sorted.limit = 50;
    ListOptions filtered;
    filtered.view = view;
    filtered.limit = 50;
    // Windows away from the list's ends are read through the list's order.
    RecordsOptions nearEndsOnly;
    nearEndsOnly.windowReach = 0;
    for (const auto& [what, read] : reads) {
      SCOPED_TRACE(what);
      // A new Records for each read, so nothing that an earlier read left in the object can answer
      // a later one.
      Records records(*_app, nearEndsOnly);
      try {
        read(records, sorted, filtered, view);
      } catch (const std::exception& e) {
        // Records the failure and carries on, so one run shows all the reads a shape breaks and
        // not just the first.
        ADD_FAILURE() << e.what();
      }
    }

    // The exact text matters: it shows that the depth check answered and not an SQLite error
    // passed through. It is asked while the reader, the view and the summary still depend on deep.
    EXPECT_EQ(apply("set_formula", formula(shape.deepest + 1)).text,
              "error bad_formula: the formula is nested too deeply");
    // These go before the next shape, which may turn deep from a number into text, so that it is
    // set with none of them reading it. The summary belongs to no entity and is addressed with the
    // prefix summary.
    for (const char* part : {"invoice.reader", "invoice.deep_view", "summary.deep_summary"})
      applyOk("remove", Json{{"name", part}});
  }
}

}  // namespace
}  // namespace corvanta::testing
