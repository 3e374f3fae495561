/*
 * Checks how model names become SQL names: quoting, the column or join table a field is kept in,
 * and the names reserved for the system. Quoting is tested first as text and then against an
 * in-memory SQLite database, which shows that the quoted name is really taken as one identifier.
 */
#include "corvanta_core/sql_names.h"

#include <gtest/gtest.h>

#include "base/sqlite.h"

namespace corvanta {
namespace {

TEST(SqlNamesTest, QuoteDoublesEmbeddedQuotes) {
  EXPECT_EQ(q("customer"), "\"customer\"");
  EXPECT_EQ(q("order_line"), "\"order_line\"");
  // An embedded quote is doubled, which is how SQL writes a quote inside a quoted identifier.
  EXPECT_EQ(q("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(q("x\"; DROP TABLE t; --"), "\"x\"\"; DROP TABLE t; --\"");
}

TEST(SqlNamesTest, HostileNameStaysOneIdentifier) {
  base::Database db(":memory:");
  db.exec("CREATE TABLE t (a)");
  const std::string name = "x\"; DROP TABLE t; --";
  db.exec("CREATE TABLE " + q(name) + " (" + q("c\"") + " TEXT)");
  // The count of 2 proves both halves: t still exists, and the new table bears the whole odd name.
  // The name is bound as a value here, so the lookup doesn't depend on q.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                         "(?, 't')",
                         {base::SqlValue(name)}),
            2);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM pragma_table_info(?) WHERE name = 'c\"'",
                         {base::SqlValue(name)}),
            1);
}

TEST(SqlNamesTest, ColumnsAndPlaces) {
  Field text("f1", "name", "text");
  Field ref("f2", "customer", "ref");
  Field many("f3", "tags", "ref");
  many.many = true;
  Field lines("f4", "lines", "lines");
  Field formula("f5", "total", "formula");
  Field status("f6", "status", "status");

  EXPECT_EQ(columnOf(text), "name");
  EXPECT_EQ(columnOf(ref), "customer_id");
  // A name is given even for a field that has no column, so hasColumn has to be asked separately:
  // a link to many is kept in a join table instead.
  EXPECT_EQ(columnOf(many), "tags_id");
  EXPECT_TRUE(hasColumn(text));
  EXPECT_TRUE(hasColumn(ref));
  EXPECT_TRUE(hasColumn(status));
  EXPECT_FALSE(hasColumn(many));
  EXPECT_FALSE(hasColumn(lines));
  EXPECT_FALSE(hasColumn(formula));
  EXPECT_EQ(placeOf(text), Place::Column);
  EXPECT_EQ(placeOf(ref), Place::Column);
  EXPECT_EQ(placeOf(many), Place::Join);
  EXPECT_EQ(placeOf(lines), Place::None);
  EXPECT_EQ(placeOf(formula), Place::None);

  const Entity order("e1", "order", "document", "number");
  EXPECT_EQ(joinTable(order, many), "order__tags");
}

TEST(SqlNamesTest, SystemNames) {
  const Entity master("e1", "customer", "master", "name");
  const Entity line("e2", "order_line", "line", "description", "order");
  for (const char* name : {"id", "created_at", "updated_at"}) {
    EXPECT_TRUE(isSystem(master, name)) << name;
    EXPECT_TRUE(isSystem(line, name)) << name;
  }
  // These names are taken only in line entities; elsewhere a field may use them.
  for (const char* name : {"parent", "parent_id", "position"}) {
    EXPECT_FALSE(isSystem(master, name)) << name;
    EXPECT_TRUE(isSystem(line, name)) << name;
  }
  // Names are compared with regard to case.
  EXPECT_FALSE(isSystem(line, "ID"));
  EXPECT_FALSE(isSystem(line, "name"));
}

}  // namespace
}  // namespace corvanta
