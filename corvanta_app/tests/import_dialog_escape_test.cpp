// Escape leaves the spreadsheet import dialog: pressed where the focus
// starts, it closes the dialog as "Cancel" does and imports nothing.

#include <QtTest/QTest>
#include <QtWidgets/QDialog>

#include "corvanta_core/engine/corvanta_app.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using ImportDialogEscapeTest = testing::DataScreenTest;

TEST_F(ImportDialogEscapeTest, EscapeWhereTheFocusStartsClosesItAndImportsNothing) {
  openShop();
  const std::size_t entities = store().model().entities.size();
  startImport(writeFile("suppliers.csv", "name,city\nOak Ltd,Leeds\n"));
  QDialog* open = dialog("import-dialog");
  ASSERT_NE(open, nullptr);
  int result = -1;
  QObject::connect(open, &QDialog::finished, [&result](int code) { result = code; });
  QWidget* start = open->focusWidget() != nullptr ? open->focusWidget() : open;
  QTest::keyClick(start, Qt::Key_Escape);
  settle();
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(store().model().entities.size(), entities);
  EXPECT_EQ(store().model().entity("supplier"), nullptr);
}

}  // namespace
}  // namespace corvanta
