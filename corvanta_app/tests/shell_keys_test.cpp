// The shell and the record page from the keys: Ctrl+S saves the record
// shown, Ctrl+F puts the cursor in the search of the page shown, and a
// record opened from the global search is shown over its entity's list, so
// that the navigation tells where it lives.

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "support/list_fixture.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class ShellKeysTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  void openFromSearch(const std::string& typed) {
    auto* search = element<QLineEdit>("global-search");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    search->clear();
    QTest::keyClicks(search, QString::fromStdString(typed));
    QTest::keyClick(search, Qt::Key_Return);
    settle();
  }
  bool navSelected(const std::string& key) {
    QWidget* tile = element(key);
    return tile != nullptr && tile->property("selected").toBool();
  }
};

TEST_F(ShellKeysTest, CtrlSSavesTheRecordShownAsItsButtonDoes) {
  testing::buildApp(folder(), testing::recordShopOps());
  testing::addRecord(folder(), "customer", Json{{"name", "Acme"}, {"note", "old"}});
  openThroughStart(folder());
  openFromSearch("Acme");
  ASSERT_EQ(shownPage(), "record customer 1");
  auto* save = element<QPushButton>("record-save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->toolTip(), "Save (Ctrl+S)");

  // Nothing to save yet: the key does nothing, as the button cannot.
  auto* note = in<QLineEdit>(nullptr, "input note");
  ASSERT_NE(note, nullptr);
  note->setFocus();
  QTest::keyClick(note, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(stored("customer", 1)["note"], "old");

  typeInto("input note", "new");
  ASSERT_TRUE(page().dirty());
  QTest::keyClick(in<QLineEdit>(nullptr, "input note"), Qt::Key_S, Qt::ControlModifier);
  settle();
  EXPECT_EQ(stored("customer", 1)["note"], "new");
  EXPECT_FALSE(page().dirty());
}

TEST_F(ShellKeysTest, ARecordFoundByTheSearchShowsOverItsOwnList) {
  testing::buildApp(folder(), testing::recordShopOps());
  testing::addRecord(folder(), "customer", Json{{"name", "Acme"}});
  openThroughStart(folder());
  click("entity invoice");
  settle();
  ASSERT_TRUE(navSelected("entity invoice"));
  openFromSearch("Acme");
  EXPECT_EQ(shownPage(), "record customer 1");
  EXPECT_EQ(shell().selection(), std::optional<std::string>("customer"));
  EXPECT_TRUE(navSelected("entity customer"));
  EXPECT_FALSE(navSelected("entity invoice"));
  EXPECT_EQ(shell().stackDepth(), 2);

  // A view of the same entity stays the page under the record.
  click("view customer/vip");
  settle();
  openFromSearch("Acme");
  EXPECT_EQ(shell().selection(), std::optional<std::string>("customer/vip"));
  EXPECT_EQ(shownPage(), "record customer 1");
}

class ShellFindTest : public testing::ListScreens<testing::ScreenTest> {};

TEST_F(ShellFindTest, CtrlFPutsTheCursorInTheSearchOfThePageShown) {
  openShop();
  click("entity customer");
  settle();
  auto* listSearch = element<QLineEdit>("list-search");
  ASSERT_NE(listSearch, nullptr);
  QWidget* start = QApplication::focusWidget();
  ASSERT_NE(start, nullptr);
  QTest::keyClick(start, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), listSearch);

  // A page without a search of its own: the global search takes it.
  click("nav-history");
  settle();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), element<QLineEdit>("global-search"));
}

}  // namespace
}  // namespace corvanta
