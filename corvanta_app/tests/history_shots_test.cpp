// The import dialog (a new entity, and into an existing one), the history
// page and the archive page with a refused restore, in the real window and
// both themes. Under ctest these run on a virtual X display (shots.history)
// and the pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "corvanta_core/engine/corvanta_app.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class HistoryPictures : public testing::DataScreens<testing::PictureTest> {};

TEST_P(HistoryPictures, ImportHistoryAndArchive) {
  // The zone is pinned so that a time drawn in a picture does not depend on the machine's own
  // zone.
  const testing::ZoneFixed zone("UTC");
  openShop({{"set_field", Json{{"entity", "customer"}, {"name", "email"}, {"type", "email"}}}});
  store().records().save("customer", Json{{"name", "Ann"}, {"email", "ann@example.com"}});

  startImport(writeFile("suppliers.csv",
                        "name,city,since,rating,active\nNorth Mill,Oslo,2024-01-02,4,yes\n"
                        "Blue Dye,Rome,2023-11-20,5,no\nHarbour Co,Oslo,2022-06-30,3,yes\n"));
  QDialog* planned = dialog("import-dialog");
  ASSERT_NE(planned, nullptr);
  EXPECT_FALSE(shoot(*planned, "import-new").isNull());
  click("import-go");
  // The import waits behind a pause that the fixture holds; the new entity is selected only once
  // the pauses have run.
  runPauses();
  EXPECT_EQ(shell().selection(), "supplier");

  startImport(writeFile("customers.csv",
                        "name,email,colour\nAnn,ann@new.example,red\n"
                        "Bo,bo@example.com,blue\n"));
  QDialog* into = dialog("import-dialog");
  ASSERT_NE(into, nullptr);
  // Ann was saved above, so her row is an update although its email differs from the stored one;
  // Bo matches no record and is added.
  EXPECT_EQ(text("import-summary"), "2 rows: 1 added, 1 updated");
  EXPECT_FALSE(shoot(*into, "import-into").isNull());
  click("import-go");
  runPauses();

  CorvantaApp& app = store().app();
  // The id returned here ties the change, the reply and the end of the turn together, and names
  // the widgets clicked below.
  const std::string turn = app.beginTurn("gemma3", "Add a phone number to customers", "acp_1");
  ASSERT_TRUE(app.applyOne("set_field",
                           Json{{"entity", "customer"}, {"name", "phone"}, {"type", "phone"}},
                           "agent", turn)
                  .ok);
  store().messaging().chatReplied(turn, "Customers now have a phone field.", Json::array(),
                                  "end_turn");
  app.endTurn(turn);
  // Removes a whole entity and a single field outside the turn; failedAt stays empty only if both
  // succeed.
  ASSERT_FALSE(app.applyAll({{"remove", Json{{"name", "supplier"}, {"confirm", true}}},
                             {"remove", Json{{"name", "customer.note"}, {"confirm", true}}}},
                            "tidy up")
                   .failedAt);
  // The changes above went straight to the app, so the store has to announce them before the page
  // is read.
  store().changed();
  click("nav-history");
  settle();
  click("turn " + turn);
  settle();
  EXPECT_FALSE(element<QPushButton>("undo " + turn)->isEnabled());
  const QImage history = shoot("history");
  EXPECT_EQ(history.size(), QSize(1280, 800));

  click("nav-archive");
  settle();
  std::string supplier;
  // The restore button is named by the item's id, which is known only at run time, so it is looked
  // up by path.
  for (const ArchiveItem& item : app.archive()) {
    if (item.path == "supplier") supplier = item.id;
  }
  click("restore " + supplier);
  // An entity called customer still exists, so the name is taken: the restore is refused and the
  // dialog stays open with its error.
  typeInto("restore-name", "customer");
  click("restore-go");
  QDialog* refused = dialog("restore-dialog");
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(element("restore-error")->isHidden());
  shoot("archive");
  EXPECT_FALSE(shoot(*refused, "archive-restore-error").isNull());
}

VEMILOTA_BOTH_THEMES(HistoryPictures);

}  // namespace
}  // namespace corvanta
