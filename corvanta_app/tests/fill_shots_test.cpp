// A new invoice filled from a document in the real window, both themes: the
// form with the fields read marked, the line items and the message; and the
// button while the document is read. Under ctest these run on a virtual X
// display (shots.discussion) and the pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "support/fill_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class FillPictures : public testing::FillScreens<testing::PictureTest> {
 protected:
  testing::DocumentReading _documents{_loop, _temp.path() / "documents"};
};

TEST_P(FillPictures, ANewInvoiceFilledFromADocument) {
  const testing::ZoneFixed zone("UTC");
  openFillShop();
  shell().openRecord("invoice", std::nullopt);
  typeInto("input note", "Walk-in order", &page());
  holdReadings();
  fillWith(_documents.png("invoice.png"));
  ASSERT_EQ(held.size(), 1u);
  shoot("fill-reading");
  EXPECT_EQ(in<QPushButton>(&page(), "record-fill")->text().toStdString(), "Reading…");

  held.front()(DocumentAnswer{
      Json{{"note", "From the scan"},
           {"reference", "INV-2026-041"},
           {"vendor", "Acme Supplies"},
           {"date", "2026-03-04"},
           {"lines", Json::array({Json{{"item", "Oak shelf"}, {"qty", 2}, {"price", 48.5}},
                                  Json{{"item", "Brass hinges"}, {"qty", 8}, {"price", 2.25}},
                                  Json{{"item", "Wood glue"}, {"qty", 1}, {"price", 6.9}}})}},
      std::nullopt});
  settle();
  const QImage filled = shoot("fill-done");
  EXPECT_EQ(filled.size(), QSize(1280, 800));
  QWidget* grid = element("add-line invoice_item");
  ASSERT_NE(grid, nullptr);
  for (QWidget* up = grid->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      scroll->ensureWidgetVisible(grid, 0, 16);
      break;
    }
  }
  shoot("fill-lines");
  EXPECT_EQ(shell().message(),
            "Filled 3 fields and 3 lines from invoice.png. Check them, then save.\n"
            "The document is kept in Picture.\n"
            "Kept as you had them: Note.");
}

VEMILOTA_BOTH_THEMES(FillPictures);

}  // namespace
}  // namespace corvanta
