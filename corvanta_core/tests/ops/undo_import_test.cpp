// Undoing the person's turn that imported a spreadsheet, and undoing the undo.

#include <gtest/gtest.h>

#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class UndoImportTest : public DataTest {};

TEST_F(UndoImportTest, AnImportThatAddedAndUpdatedIsUndoneAndRedone) {
  insert("customer", "name, email", "'Acme', 'info@acme.com'");
  const std::string path = writeFile("customers.csv", "name,email\nAcme,new@acme.com\nBolt,\n");
  ASSERT_TRUE(run("import_csv", Json{{"path", path}}).ok);
  const std::string imported = _app->turns().back().id;

  const OpResult undo = _app->undoTurn(imported);
  EXPECT_EQ(undo.text, "ok reverted: took out 1 imported record; put back 1 record as before");
  EXPECT_EQ(count("SELECT count(*) FROM customer"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE email = 'info@acme.com'"), 1);

  const OpResult redo = _app->undoTurn(_app->turns().back().id);
  EXPECT_EQ(redo.text, "ok reverted: put back 2 records as before");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE email = 'new@acme.com'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = 'Bolt'"), 1);
}

}  // namespace
}  // namespace corvanta::testing
