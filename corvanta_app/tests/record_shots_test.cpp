// The record page in the real window, both themes: a new record refused for
// a missing field, and a stored record with a computed total. Under ctest
// these run on a virtual X display (shots.record) and the pictures land in
// VEMILOTA_SHOTS.

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>

#include "corvanta_app/record_page.h"
#include "corvanta_app/theme.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class RecordPictures : public testing::PictureTest {
 protected:
  void SetUp() override {
    PictureTest::SetUp();
    _pages = withRecordPage({});
  }
};

TEST_P(RecordPictures, NewRefusedAndStoredRecord) {
  const std::filesystem::path folder = _temp.path() / "Corner Shop.vemilota";
  std::vector<OpCall> ops = testing::shopOps();
  ops.push_back({"set_field", Json{{"entity", "invoice"}, {"name", "customer"}}});
  ops.push_back({"set_field", Json{{"entity", "invoice"}, {"name", "qty"}, {"type", "integer"}}});
  ops.push_back({"set_field", Json{{"entity", "invoice"}, {"name", "price"}, {"type", "money"}}});
  ops.push_back(
      {"set_field",
       Json{{"entity", "invoice"}, {"name", "reference"}, {"type", "text"}, {"required", true}}});
  ops.push_back({"set_field", Json{{"entity", "invoice"}, {"name", "paid"}, {"type", "boolean"}}});
  ops.push_back(
      {"set_field", Json{{"entity", "invoice"}, {"name", "remarks"}, {"type", "long_text"}}});
  ops.push_back({"set_formula", Json{{"entity", "invoice"}, {"name", "total = qty * price"}}});
  testing::buildApp(folder, ops);
  testing::addRecord(folder, "customer", Json{{"name", "Acme"}});
  const std::int64_t id = testing::addRecord(
      folder, "invoice",
      Json{{"note", "March order"}, {"qty", 3}, {"price", "12.50"}, {"reference", "M-3"}});
  openThroughStart(folder);
  ASSERT_NE(host().shell(), nullptr);

  host().shell()->openRecord("invoice", std::nullopt);
  shoot("record-new");
  QTest::keyClicks(element<QLineEdit>("input qty"), "2");
  click("record-save");
  const QImage refused = shoot("record-refused");
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_TRUE(element("error reference")->isVisible());
  EXPECT_EQ(refused.size(), QSize(1280, 800));

  host().shell()->openRecord("invoice", id);
  shoot("record-stored");
  QWidget* shown = element<QStackedWidget>("page-stack")->currentWidget();
  auto* total = shown->findChild<QLabel*>("input total");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->text(), "37.50");
}

VEMILOTA_BOTH_THEMES(RecordPictures);

}  // namespace
}  // namespace corvanta
