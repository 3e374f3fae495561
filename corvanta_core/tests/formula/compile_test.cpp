/*
 * Checks the SQL and type that the formula compiler produces, and the messages with which it
 * refuses a formula. Texts are parsed against the model and then compiled as an expression, a
 * condition or a formula field; the SQL is compared as text, not evaluated on rows. Other tests
 * hand over trees without going through the parser, as stored ones would be, so the compiler has
 * to do its own checking. Refusals arrive as FormulaError.
 */
#include "corvanta_core/formula/compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compile_fixture.h"
#include "corvanta_core/formula/syntax.h"

using namespace corvanta;
using namespace corvanta::formula_testing;
using base::SqlValue;

namespace {

// Folds both outcomes into one string so that a table row can expect either: the SQL and its type
// on success, or '!' and the message when a FormulaError is thrown. The entity must exist in the
// model, as its pointer is dereferenced at once.
std::string compiled(const AppModel& model, const char* entity, const char* text) {
  const Entity& home = *model.entity(entity);
  try {
    CompiledFormula c = compileExpression(model, home, parseFormula(model, home, text));
    return c.sql + " : " + c.type.str();
  } catch (const FormulaError& e) {
    return std::string("!") + e.what();
  }
}

}  // namespace

TEST(FormulaCompile, SqlAndType) {
  AppModel model = compileModel();
  // In the expected SQL, t is the record the formula belongs to, and x0, x1 and so on are the
  // tables of nested selects. Each link adds a select: customer.region.name reads region as x1
  // inside customer as x0. A link to many also joins its link table, as in count(regions).
  struct Case {
    const char* entity;
    const char* text;
    const char* expected;
  };
  // A plain number beside money is scaled to hundredths: price > 5 compares with 5 * 100. A plain
  // factor is not. Adding takes an empty operand as 0 through coalesce, while comparing and
  // multiplying leave NULL as it is. Division starts with 1.0 * because SQLite divides integers as
  // integers: 7 / 2 would be 3 instead of 3.5. Dates move by a signed modifier: due - 7 gives '-7
  // days', and due - -3 gives '+3 days', with brackets that keep the two minus signs apart.
  const Case cases[] = {
      {"item", "price > 5", R"((t."price" > (5 * 100)) : boolean)"},
      {"item", "price + 1", R"((coalesce(t."price", 0) + coalesce((1 * 100), 0)) : money)"},
      {"item", "price * 2", R"((t."price" * 2) : money)"},
      {"item", "price / 2", R"((1.0 * t."price" / 2) : money)"},
      {"item", "price / price", R"((1.0 * t."price" / t."price") : decimal)"},
      {"item", "2 / price", "!cannot divide a number by money"},
      {"item", "price * price", "!cannot multiply two amounts of money"},
      {"item", "7 / 2", "(1.0 * 7 / 2) : decimal"},
      {"item", "2 * 3", "(2 * 3) : integer"},
      {"item", "2 * 1.5", "(2 * 1.5) : decimal"},
      {"item", "2.0", "2.0 : decimal"},
      {"item", "'it''s'", "'it''s' : text"},
      {"item", "due + 7", R"(date(t."due", printf('%+d days', +7)) : date)"},
      {"item", "due - 7", R"(date(t."due", printf('%+d days', -7)) : date)"},
      {"item", "due - -3", R"(date(t."due", printf('%+d days', -(-3))) : date)"},
      {"item", "paid_at + 1",
       R"(strftime('%Y-%m-%dT%H:%M:%fZ', t."paid_at", printf('%+d days', +1)) : datetime)"},
      {"item", "due - other_date",
       R"(CAST(julianday(t."due") - julianday(t."other_date") AS INTEGER) : integer)"},
      {"item", "7 + due", "!to move a date add a whole number of days: date + 7"},
      {"item", "due + 1.5", "!to move a date add a whole number of days: date + 7"},
      {"item", "due - 'x'",
       "!subtract two dates for the days between them, or a whole number of days from a date"},
      {"item", "name + 1", "!to join text use concat(a, b)"},
      {"item", "name - 1", "!cannot subtract text"},
      {"item", "flag + 1", "!cannot add boolean and integer"},
      {"item", "flag", R"(coalesce(t."flag", 0) : boolean)"},
      {"item", "flag and total > 0", R"((coalesce(t."flag", 0) AND (t."total" > 0)) : boolean)"},
      {"item", "not total", "!not needs a yes/no value, such as a comparison"},
      {"item", "-name", "!only a number can be negative"},
      {"item", "due = paid_at", R"((t."due" = t."paid_at") : boolean)"},
      {"item", "name = 1", "!cannot compare text with integer"},
      {"item", "rate + 1", R"((coalesce(t."rate", 0) + coalesce(1, 0)) : decimal)"},
      {"invoice", "customer.name",
       R"((SELECT x0."name" FROM "customer" x0 WHERE x0."id" = t."customer_id") : text)"},
      {"invoice", "customer.region.name",
       R"((SELECT (SELECT x1."name" FROM "region" x1 WHERE x1."id" = x0."region_id") FROM "customer" x0 WHERE x0."id" = t."customer_id") : text)"},
      {"invoice", "sum(lines.amount)",
       R"((SELECT coalesce(sum(x0."amount"), 0) FROM "invoice_line" x0 WHERE x0."parent_id" = t."id") : money)"},
      {"invoice", "count(lines)",
       R"((SELECT count(*) FROM "invoice_line" x0 WHERE x0."parent_id" = t."id") : integer)"},
      {"invoice", "count(payments)",
       R"((SELECT count(*) FROM "payment" x0 WHERE x0."invoice_id" = t."id") : integer)"},
      {"invoice", "sum(lines)", "!sum needs a field of the list, e.g. sum(lines.amount)"},
      {"invoice", "sum(total)",
       "!sum needs a list, e.g. sum(lines.amount); for two values use + or min(a, b)"},
      {"invoice", "avg(lines.amount)",
       R"((SELECT CAST(round(avg(x0."amount")) AS INTEGER) FROM "invoice_line" x0 WHERE x0."parent_id" = t."id") : money)"},
      {"invoice", "avg(lines.qty)",
       R"((SELECT avg(x0."qty") FROM "invoice_line" x0 WHERE x0."parent_id" = t."id") : decimal)"},
      {"invoice", "sum(lines.product)", "!sum needs numbers, not text"},
      // A link, then a list: x0 is taken first and occurs nowhere.
      {"item", "sum(customer.invoices.total)",
       R"((SELECT (SELECT coalesce(sum(x2."total"), 0) FROM "invoice" x2 WHERE x2."customer_id" = x1."id") FROM "customer" x1 WHERE x1."id" = t."customer_id") : decimal)"},
      {"customer", "min(items.qty)",
       R"((SELECT min(x0."qty") FROM "item" x0 WHERE x0."customer_id" = t."id") : integer)"},
      {"customer", "max(items.flag)", "!max needs numbers, dates or text"},
      {"item", "count(regions)",
       R"((SELECT count(*) FROM "region" x0 JOIN "item__regions" x1 ON x1."to_id" = x0."id" WHERE x1."from_id" = t."id") : integer)"},
      {"item", "if(total > 0, 'paid', 0)", "!if mixes text and integer"},
      {"item", "if(total, 1, 2)", "!if needs a yes/no value, such as a comparison"},
      {"item", "if(flag, price, 1)",
       R"((CASE WHEN coalesce(t."flag", 0) THEN t."price" ELSE (1 * 100) END) : money)"},
      {"item", "if(1 = 1, 2, 3)", "(CASE WHEN (1 = 1) THEN 2 ELSE 3 END) : integer"},
      {"item", "coalesce(total)", "!coalesce takes at least 2 values, not 1"},
      {"item", "if(flag, 1)", "!if takes 3 values, not 2"},
      {"item", "round(1, 2, 3)", "!round takes 1 to 2 values, not 3"},
      {"item", "concat()", "!concat takes at least 1 values, not 0"},
      {"item", "today(1)", "!today takes 0 values, not 1"},
      {"item", "upper(name, name)", "!upper takes 1 value, not 2"},
      {"item", "round(2.5)", "CAST(round(2.5) AS INTEGER) : integer"},
      {"item", "round(total, 2)", R"(round(t."total", 2) : decimal)"},
      {"item", "round(total, 1.5)", "!round(x, n) needs a whole number of places"},
      {"item", "add_days(due, 1.5)", "!add_days(date, n) needs a whole number of days"},
      {"item", "year(name)", "!year needs a date, not text"},
      {"item", "abs(name)", "!abs needs numbers, not text"},
      {"item", "max(flag, flag)", "!max needs numbers, dates or text"},
      {"item", "min(price, qty)", R"(min(t."price", (t."qty" * 100)) : money)"},
      {"item", "min(due, paid_at)", R"(min(t."due", t."paid_at") : datetime)"},
      {"item", "len(price)", R"(length(t."price") : integer)"},
      {"item", "today()", "date('now', 'localtime') : date"},
      {"item", "now()", "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') : datetime"},
      {"item", "contains(name, 'a')",
       "(instr(coalesce(CAST(t.\"name\" AS TEXT), ''), coalesce(CAST('a' AS TEXT), '')) > 0) : "
       "boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(model, c.entity, c.text), c.expected) << c.text;
}

TEST(FormulaCompile, ConditionMustBeYesOrNo) {
  AppModel model = compileModel();
  const Entity& item = *model.entity("item");
  // compileCondition returns the SQL alone; the type needs no mention, since anything but boolean
  // is refused.
  EXPECT_EQ(compileCondition(model, item, parseFormula(model, item, "total > 0")),
            R"((t."total" > 0))");
  try {
    compileCondition(model, item, parseFormula(model, item, "total + 1"));
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "a condition must be yes or no, such as total > 0; this one is decimal");
  }
}

TEST(FormulaCompile, FormulaFieldsInlineAndRefuseCycles) {
  AppModel model = compileModel();
  Entity& item = *model.entity("item");
  Field a("f35", "a", "formula"), b("f36", "b", "formula");
  a.formula = parseFormula(model, item, "qty * 2");
  // a is added before b is parsed, because the text of b names it. Adding a field may move the
  // others in memory, so later steps look them up by name again.
  item.fields.push_back(a);
  b.formula = parseFormula(model, item, "a + 1");
  item.fields.push_back(b);
  // b reads no column for a: the SQL of a is set in its place, so qty * 2 appears inside b's own
  // sum.
  EXPECT_EQ(compileFormula(model, item, *item.field("b")).sql,
            R"((coalesce((t."qty" * 2), 0) + coalesce(1, 0)))");
  // Parsing accepts the self-reference; the cycle is found when the formula is compiled.
  item.field("a")->formula = parseFormula(model, item, "a + 1");
  try {
    compileFormula(model, item, *item.field("a"));
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "item.a uses itself");
  }
  // Now a is b, and b is still a + 1, so the cycle runs from b to a and back. The message differs
  // from the direct case and names the field where compiling began.
  item.field("a")->formula = parseFormula(model, item, "b");
  try {
    compileFormula(model, item, *item.field("b"));
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "item.b uses itself through other formulas");
  }
  Field money("f37", "cost", "formula");
  // compileFormula rounds a money result to whole hundredths, which compileExpression does not do
  // for price * 2 in the table above. The field is not added to item: compileFormula works on the
  // one it is given.
  money.formula = parseFormula(model, item, "qty * price");
  EXPECT_EQ(compileFormula(model, item, money).sql,
            R"(CAST(round((t."qty" * t."price")) AS INTEGER))");
  Field empty("f38", "empty", "formula");
  EXPECT_THROW(compileFormula(model, item, empty), FormulaError);
}

TEST(FormulaCompile, StoredTreesThatCannotChangeTheStatement) {
  AppModel model = compileModel();
  const Entity& item = *model.entity("item");
  using base::Json;
  // Each tree breaks one rule: a number node must hold a number, functions and operators must be
  // ones the compiler knows, a path step must match a field id, a node of kind name is not
  // compiled, and infinity and NaN cannot be written as SQL numbers.
  const Json bad[] = {
      Json{{"k", "num"}, {"v", "1); DROP TABLE item; --"}},
      Json{{"k", "fn"}, {"f", "sqlite_version"}, {"a", Json::array()}},
      Json{{"k", "op"},
           {"o", "|| 'x' ||"},
           {"a", Json::array({formula::num(std::int64_t{1}), formula::num(std::int64_t{2})})}},
      Json{{"k", "path"}, {"s", Json::array({"f27\" FROM item; --"})}},
      Json{{"k", "name"}, {"v", "price"}},
      formula::num(std::numeric_limits<double>::infinity()),
      formula::num(std::numeric_limits<double>::quiet_NaN()),
  };
  for (const Json& tree : bad)
    EXPECT_THROW(compileExpression(model, item, tree), FormulaError) << tree;
  // Text may hold any characters, since a quote in it is doubled. The leading quote here becomes
  // two after the opening one, so the rest stays inside the literal.
  auto text = compileExpression(model, item, formula::str("'); DROP TABLE item; --"));
  EXPECT_EQ(text.sql, "'''); DROP TABLE item; --'");
  // Only the database's own refusal for nesting refuses a formula, not a
  // text that reads like it.
  EXPECT_EQ(compileExpression(model, item, formula::str("parser stack overflow")).sql,
            "'parser stack overflow'");
  // "--" would open an SQL comment that a line break inside a later text literal ends.
  Json negated = formula::op("neg", Json::array({formula::num(std::int64_t{-5})}));
  EXPECT_EQ(compileExpression(model, item, negated).sql, "(-(-5))");
  Json deep = formula::num(std::int64_t{1});
  // Wraps 1 in a thousand negations. Each round moves the tree so far into the new one, where
  // copying would repeat the whole tree every time.
  for (int i = 0; i < 1000; ++i) {
    Json operands = Json::array();
    operands.push_back(std::move(deep));
    deep = formula::op("neg", std::move(operands));
  }
  try {
    compileExpression(model, item, deep);
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "the formula is nested too deeply");
  }
}

// Each link of a path is one more nested sub-select: a stored path through
// thousands of links is refused like any other tree nested too deeply.
TEST(FormulaCompile, LongStoredPathsAreRefusedNotACrash) {
  AppModel model = compileModel();
  Entity& item = *model.entity("item");
  // parent leads from item to item, so a path can repeat f39 any number of times with each step
  // valid. That leaves length as the only reason for a refusal.
  item.fields.push_back(field("f39", "parent", "ref", "item"));
  std::vector<std::string> links(100'000, "f39");
  std::vector<std::string> toName = links, toList = links;
  toName.push_back("f27");
  // f31 is the many link regions, so this path ends in a list for count, while toName ends at a
  // plain text field. Both ways of following links are covered.
  toList.push_back("f31");
  const base::Json trees[] = {
      formula::path(toName),
      formula::fn("count", base::Json::array({formula::path(toList)})),
  };
  for (const base::Json& tree : trees) {
    try {
      compileExpression(model, item, tree);
      // ADD_FAILURE does not leave the test as FAIL would, so the second tree is still tried.
      ADD_FAILURE() << tree["k"];
    } catch (const FormulaError& e) {
      EXPECT_STREQ(e.what(), "the formula is nested too deeply");
    }
  }
  // Three links through the same field do compile, which shows that the depth is refused and not
  // the link back to item.
  std::vector<std::string> three(3, "f39");
  three.push_back("f27");
  EXPECT_EQ(compileExpression(model, item, formula::path(three)).type.text(), "text");
}
