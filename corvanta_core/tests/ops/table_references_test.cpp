/*
 * Tests the editing of REFERENCES clauses inside CREATE TABLE text, as needed when tables or
 * columns move into or out of the archive. A clause can be removed, added to a column, or turned
 * into a "kept" comment from which it can later be restored. Results are compared as whole
 * statements, so the text around a clause must survive unchanged, spaces included.
 */
#include "corvanta_core/ops/table_references.h"

#include <gtest/gtest.h>

namespace corvanta::testing {
namespace {

// Tells an archived table by its name prefix; withoutReferences removes the column clauses whose
// target this accepts.
bool archived(std::string_view table) { return table.starts_with("_arch_"); }

TEST(TableReferencesTest, ClausesIntoTheArchiveAreTakenOut) {
  // The target may be quoted, in brackets or bare, and the keywords in either case. What belongs
  // to the clause goes with it, such as ON UPDATE, MATCH and DEFERRABLE, but a DEFAULT after it
  // stays. A FOREIGN KEY constraint of the table itself is not touched.
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {R"(CREATE TABLE "a" ("id" INTEGER PRIMARY KEY, "b_id" INTEGER REFERENCES "_arch_3_b"("id")))",
       R"(CREATE TABLE "a" ("id" INTEGER PRIMARY KEY, "b_id" INTEGER))"},
      {R"(CREATE TABLE "a" ("x" INTEGER NOT NULL REFERENCES "_arch_3_b"("id") ON DELETE CASCADE, )"
       R"("y" INTEGER NOT NULL REFERENCES "c"("id") ON DELETE CASCADE, PRIMARY KEY ("x", "y")))",
       R"(CREATE TABLE "a" ("x" INTEGER NOT NULL, )"
       R"("y" INTEGER NOT NULL REFERENCES "c"("id") ON DELETE CASCADE, PRIMARY KEY ("x", "y")))"},
      {"CREATE TABLE a (b INTEGER references [_arch_1_b] (id) on update set null match simple "
       "not deferrable initially immediate default 3, c TEXT)",
       "CREATE TABLE a (b INTEGER default 3, c TEXT)"},
      {"CREATE TABLE a (b INTEGER REFERENCES _arch_1_b DEFERRABLE, c TEXT)",
       "CREATE TABLE a (b INTEGER, c TEXT)"},
      // Quoted texts and names that merely look like clauses stay as they are.
      {R"(CREATE TABLE a ("references" TEXT DEFAULT 'REFERENCES "_arch_1_b"', c INTEGER))",
       R"(CREATE TABLE a ("references" TEXT DEFAULT 'REFERENCES "_arch_1_b"', c INTEGER))"},
      {R"(CREATE TABLE a (b INTEGER REFERENCES "_arch_""x"("id")))",
       R"(CREATE TABLE a (b INTEGER))"},
      {R"(CREATE TABLE a (b INTEGER, FOREIGN KEY (b) REFERENCES "_arch_1_b"("id")))",
       R"(CREATE TABLE a (b INTEGER, FOREIGN KEY (b) REFERENCES "_arch_1_b"("id")))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(withoutReferences(c.sql, &archived), c.expected);
  }
}

TEST(TableReferencesTest, AReferenceIsAddedAtTheEndOfItsColumn) {
  EXPECT_EQ(
      withReference(R"(CREATE TABLE "a" ("id" INTEGER PRIMARY KEY, "b_id" INTEGER))", "b_id", "b"),
      R"(CREATE TABLE "a" ("id" INTEGER PRIMARY KEY, "b_id" INTEGER REFERENCES "b"("id")))");
  // The clause goes directly after the type, before the space that precedes the comma.
  EXPECT_EQ(withReference(R"(CREATE TABLE a (b_id INTEGER , c TEXT))", "b_id", "b"),
            R"(CREATE TABLE a (b_id INTEGER REFERENCES "b"("id") , c TEXT))");
  const char* linked = R"(CREATE TABLE a (b_id INTEGER REFERENCES "x"("id")))";
  // A column that already has a reference keeps it, even to another table, and an unknown column
  // changes nothing. Both return the statement as it was.
  EXPECT_EQ(withReference(linked, "b_id", "b"), linked);
  EXPECT_EQ(withReference(linked, "nope", "b"), linked);
}

TEST(TableReferencesTest, ArchivedDataKeepsItsClausesToLiveTablesInComments) {
  const char* line =
      R"(CREATE TABLE "_arch_2_l" ("id" INTEGER PRIMARY KEY, "parent_id" INTEGER NOT NULL )"
      R"(REFERENCES "o"("id") ON DELETE CASCADE, "p_id" INTEGER REFERENCES "_arch_2_p"("id")))";
  const char* kept =
      R"(CREATE TABLE "_arch_2_l" ("id" INTEGER PRIMARY KEY, "parent_id" INTEGER NOT NULL )"
      R"(/*kept REFERENCES "o"("id") ON DELETE CASCADE*/, )"
      R"("p_id" INTEGER REFERENCES "_arch_2_p"("id")))";
  // The flag says that the table itself is archived. Its clause to the live table "o" becomes an
  // SQL comment, which the database ignores, while the clause to another archived table stays
  // active.
  EXPECT_EQ(withReferencesKept(line, true), kept);
  EXPECT_EQ(withKeptReference(kept, "parent_id", "o"), line);
  // Adding a reference to a column with a kept clause restores that clause, ON DELETE CASCADE
  // included, instead of writing a plain one beside it.
  EXPECT_EQ(withReference(kept, "parent_id", "o"), line);
  // The caller names the target, so a table that is now called "order" gets the clause with its
  // old actions.
  EXPECT_EQ(withKeptReference(kept, "parent_id", "order"),
            std::string(R"(CREATE TABLE "_arch_2_l" ("id" INTEGER PRIMARY KEY, )"
                        R"("parent_id" INTEGER NOT NULL REFERENCES "order"("id") ON DELETE )"
                        R"(CASCADE, "p_id" INTEGER REFERENCES "_arch_2_p"("id")))"));
  // No value means there was nothing to restore: p_id has an active clause but no kept one, and
  // "nope" is no column.
  EXPECT_EQ(withKeptReference(kept, "p_id", "p"), std::nullopt);
  EXPECT_EQ(withKeptReference(kept, "nope", "p"), std::nullopt);

  // A live table keeps the clause of an archived column and loses the one
  // into the archive.
  EXPECT_EQ(withReferencesKept(R"(CREATE TABLE a ("_arch_3_b_id" INTEGER REFERENCES "b"("id"), )"
                               R"("c_id" INTEGER REFERENCES "_arch_1_c"("id"), )"
                               R"("d_id" INTEGER REFERENCES "d"("id")))",
                               false),
            R"(CREATE TABLE a ("_arch_3_b_id" INTEGER /*kept REFERENCES "b"("id")*/, )"
            R"("c_id" INTEGER, "d_id" INTEGER REFERENCES "d"("id")))");
}

}  // namespace
}  // namespace corvanta::testing
