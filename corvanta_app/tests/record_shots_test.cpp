// The record page in the real window, both themes: a new record refused for
// a missing field, a stored invoice with its lines grid, totals, stepper and
// transitions, a customer with its related invoices, and the record picker.
// Under ctest these run on a virtual X display (shots.record) and the
// pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>

#include "corvanta_app/theme.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

using RecordPictures = testing::RecordScreens<testing::PictureTest>;

TEST_P(RecordPictures, NewRefusedAndStoredRecord) {
  const testing::ZoneFixed zone("UTC");
  testing::buildApp(folder(), testing::recordShopOps());
  const std::int64_t acme = testing::addRecord(folder(), "customer", Json{{"name", "Acme"}});
  {
    std::unique_ptr<CorvantaApp> app = testing::openFixtureApp(folder());
    // The writer lives inside this block so that it, and the app it refers to, are gone before the
    // window opens the same folder below.
    Records writer(*app, RecordsOptions{"human", false, nullptr});
    Json rows = Json::array();
    const char* items[] = {"Oak shelf", "Brass hinges", "Wood glue", "Sanding sheets"};
    // The rows get quantities 1 to 4 and prices 12.50, 15.50, 18.50 and 21.50; only the second
    // carries a discount. The totals checked below are worked out from these numbers.
    for (int i = 0; i < 4; ++i) {
      rows.push_back(Json{{"item", items[i]},
                          {"qty", i + 1},
                          {"price", std::to_string(12 + 3 * i) + ".50"},
                          {"discount", i == 1 ? 0.05 : 0.0}});
    }
    writer.save("invoice", Json{{"note", "March order"}, {"reference", "M-3"}, {"customer", acme}},
                std::nullopt, Json{{"invoice_item", rows}});
    writer.save("invoice", Json{{"note", "April order"}, {"reference", "A-4"}, {"customer", acme}});
    app->close();
  }
  openThroughStart(folder());
  ASSERT_NE(host().shell(), nullptr);

  shell().openRecord("invoice", std::nullopt);
  shoot("record-new");
  // Only the note is filled in, so the save is refused and the error appears at the empty
  // reference field.
  typeInto("input note", "Walk-in");
  click("record-save");
  const QImage refused = shoot("record-refused");
  EXPECT_FALSE(element("record-error")->isHidden());
  EXPECT_TRUE(element("error reference")->isVisible());
  EXPECT_EQ(refused.size(), QSize(1280, 800));

  // Record 1 is the March invoice, saved first and the only one with lines.
  shell().openRecord("invoice", 1);
  shoot("record-stored");
  scrollTo("add-line invoice_item");
  // Each line has its own quantity input, so the search is limited to the first line, counted from
  // 0.
  typeInto("input qty", "3", in(&page(), "line invoice_item 0"));
  shoot("record-lines");
  // The price column adds up to 12.50 + 15.50 + 18.50 + 21.50 = 68.00, whatever the quantities
  // are.
  EXPECT_EQ(text("total invoice_item price", &page()), "EUR 68.00");
  // With the first quantity now 3, the total is 37.50 + 31.00 + 55.50 + 86.00 = 210.00: quantity
  // times price, with the second line's discount not taken off.
  EXPECT_EQ(text("input total", &page()), "EUR 210.00");

  shell().openRecord("customer", acme);
  settle();
  scrollTo("related-table");
  shoot("record-related");
  EXPECT_EQ(text("related invoice.customer", &page()), "Invoices");
}

TEST_P(RecordPictures, ThePicker) {
  openShop();
  for (const char* name : {"Acme", "Acorn Studio", "Birch & Co", "Cedar Works"}) {
    records().save("customer", Json{{"name", name}});
  }
  shell().openRecord("thing", std::nullopt);
  click("input owner");
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  typeInto("pick-search", "Ac", picker);
  settle();
  // "Ac" matches Acme and Acorn Studio but neither of the other two names.
  EXPECT_EQ(in<QListWidget>(picker, "pick-list")->count(), 2);
  shoot(*picker, "record-picker");
  typeInto("pick-search", "Zed", picker);
  settle();
  shoot(*picker, "record-picker-none");
  EXPECT_EQ(text("pick-none", picker), "Nothing found");
  press("pick-cancel", picker);
}

// Without this line the TEST_P bodies above would have no parameters to run with.
VEMILOTA_BOTH_THEMES(RecordPictures);

}  // namespace
}  // namespace corvanta
