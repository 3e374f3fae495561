#include "corvanta_core/ops/table_references.h"

#include <gtest/gtest.h>

namespace corvanta::testing {
namespace {

bool archived(std::string_view table) { return table.starts_with("_arch_"); }

TEST(TableReferencesTest, ClausesIntoTheArchiveAreTakenOut) {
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
  EXPECT_EQ(withReference(R"(CREATE TABLE a (b_id INTEGER , c TEXT))", "b_id", "b"),
            R"(CREATE TABLE a (b_id INTEGER REFERENCES "b"("id") , c TEXT))");
  const char* linked = R"(CREATE TABLE a (b_id INTEGER REFERENCES "x"("id")))";
  EXPECT_EQ(withReference(linked, "b_id", "b"), linked);
  EXPECT_EQ(withReference(linked, "nope", "b"), linked);
}

}  // namespace
}  // namespace corvanta::testing
