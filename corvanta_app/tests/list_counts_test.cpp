// The list page writes its counts with the locale's digit groups: the
// number of rows in its header and each group heading's count.

#include <QtCore/QLocale>

#include "support/list_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class ListCountsTest : public testing::ListScreens<testing::ScreenTest> {
 protected:
  void SetUp() override {
    testing::ListScreens<testing::ScreenTest>::SetUp();
    _old = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    QLocale::setDefault(_old);
    testing::ListScreens<testing::ScreenTest>::TearDown();
  }
  QLocale _old;
};

TEST_F(ListCountsTest, TheRowCountIsGroupedAsTheLocaleGroupsIt) {
  openShop();
  for (int i = 0; i < 1001; ++i) store().records().save("visit", Json{{"note", "called"}});
  store().changed();
  click("entity visit");
  settle();
  EXPECT_EQ(text("list-count"), "1,001");
}

}  // namespace
}  // namespace corvanta
