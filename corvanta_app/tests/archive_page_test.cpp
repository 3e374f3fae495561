// The archive page, offscreen, on an application that removed an entity
// with its records, removed fields and set old values aside; the restore
// dialog under the old name, a new one, after a refusal, and cancelled.

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Prepares an application with four archived items and finds them on the page. keyOf() turns a
// kind and a path into the item's id, and the page's widgets are named after that id: "item " for
// the card, "restore " for its button.
class ArchivePageTest : public testing::DataScreenTest {
 protected:
  // The shop with a supplier (one record) removed, customer.note removed
  // with a value, invoice.customer (a link) removed, and visit.note turned
  // into a number, which sets its text aside.
  void openWithArchive() {
    // The extra entity and link field are built first and records added while the folder is still
    // closed, so the removals below have data to set aside.
    std::vector<OpCall> ops = testing::shopOps();
    ops.push_back({"set_entity", Json{{"name", "supplier"}}});
    ops.push_back({"set_field", Json{{"entity", "invoice"}, {"name", "customer"}}});
    testing::buildApp(folder(), ops);
    testing::addRecord(folder(), "supplier", Json{{"name", "Acme"}});
    testing::addRecord(folder(), "customer", Json{{"name", "Ann"}, {"note", "vip"}});
    testing::addRecord(folder(), "visit", Json{{"note", "sunny"}});
    openThroughStart(folder());
    ASSERT_NE(host().shell(), nullptr);
    // Through the store, so that the journal's times are the test clock's.
    const BatchResult tidy = store().app().applyAll(
        {{"remove", Json{{"name", "supplier"}, {"confirm", true}}},
         {"remove", Json{{"name", "customer.note"}, {"confirm", true}}},
         {"remove", Json{{"name", "invoice.customer"}, {"confirm", true}}},
         {"set_field",
          Json{{"entity", "visit"}, {"name", "note"}, {"type", "integer"}, {"confirm", true}}}},
        "tidy up");
    // The batch reports a failure through failedAt; the last result then holds the reason.
    ASSERT_FALSE(tidy.failedAt) << tidy.results.back().text;
    // The batch went straight to the engine, so the store is told of the change before the page
    // opens.
    store().changed();
    click("nav-archive");
    settle();
  }
  // A missing item fails the test but returns "", so the test goes on and its later checks report
  // too.
  std::string keyOf(const std::string& kind, const std::string& path) {
    for (const ArchiveItem& item : store().app().archive()) {
      if (item.kind == kind && item.path == path) return item.id;
    }
    ADD_FAILURE() << "no archived " << kind << " " << path;
    return "";
  }
  std::string cardText(const std::string& key, const char* part) {
    QWidget* card = element("item " + key);
    if (card == nullptr) return "<no card " + key + ">";
    return card->findChild<QLabel*>(part)->text().toStdString();
  }
};

TEST_F(ArchivePageTest, ItemsShowTitlesAndFactsAndRestoreUnderANewNameAfterARefusal) {
  // The facts show local times, so the zone is fixed to make 09:00 hold on any machine.
  const testing::ZoneFixed zone("UTC");
  openWithArchive();
  const std::string supplier = keyOf("entity", "supplier");
  const std::string note = keyOf("field", "customer.note");
  const std::string link = keyOf("field", "invoice.customer");
  const std::string column = keyOf("column", "visit.note");
  // One item for each of the four operations. They ran as one batch, which is why the facts below
  // name the same turn, t2.
  EXPECT_EQ(text("archive-count"), "4");
  EXPECT_EQ(cardText(supplier, "item-title"), "supplier");
  EXPECT_EQ(cardText(supplier, "item-facts"),
            "master · name · 1 record · archived by remove in t2 09:00");
  EXPECT_EQ(cardText(note, "item-facts"), "text · 1 value · archived by remove in t2 09:00");
  EXPECT_EQ(cardText(link, "item-facts"), "ref · 0 links · archived by remove in t2 09:00");
  EXPECT_EQ(cardText(column, "item-title"), "Old values of visit.note");

  click("restore " + column);
  QDialog* open = dialog("restore-dialog");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->windowTitle(), "Restore Old values of visit.note?");
  // visit.note still exists as a number, so its old text is offered under a name of its own.
  EXPECT_EQ(text("restore-name"), "note_before");
  EXPECT_EQ(text("restore-text"),
            "They come back as a field of their own, beside visit.note as it is now. The restore "
            "shows in the History and can be undone there.");
  click("restore-cancel");
  settle();
  // Cancelling closes the dialog and leaves no message, so nothing claims that a restore took
  // place.
  EXPECT_EQ(dialog("restore-dialog"), nullptr);
  EXPECT_EQ(shell().message(), "");

  click("restore " + supplier);
  EXPECT_EQ(text("restore-text"),
            "The supplier records come back with it. The restore shows in the History and can be "
            "undone there.");
  // The name customer is taken, so the restore is refused. The dialog stays open with the reason,
  // and supplier is still missing from the model.
  typeInto("restore-name", "customer");
  click("restore-go");
  ASSERT_NE(dialog("restore-dialog"), nullptr);
  const std::string refusal = text("restore-error");
  EXPECT_FALSE(refusal.empty());
  // The engine's "error " prefix must not reach the user.
  EXPECT_FALSE(refusal.starts_with("error ")) << refusal;
  EXPECT_EQ(store().model().entity("supplier"), nullptr);

  // The spaces are trimmed, and Return does the same as the restore button.
  typeInto("restore-name", "  vendor ");
  QTest::keyClick(element<QLineEdit>("restore-name"), Qt::Key_Return);
  settle();
  EXPECT_EQ(dialog("restore-dialog"), nullptr);
  EXPECT_EQ(shell().message().substr(0, 3), "ok ");
  ASSERT_NE(store().model().entity("vendor"), nullptr);
  EXPECT_EQ(store().records().list("vendor").size(), 1u);
  // The new name travels as the argument "as", while the turn's prompt still names the item as it
  // was archived.
  const JournalEntry last = store().app().journal().back();
  EXPECT_EQ(last.args.value("as", Json()), "vendor");
  EXPECT_EQ(store().app().turns().back().prompt, "restore supplier");
  // The restored item leaves the archive: 4 - 1 = 3.
  EXPECT_EQ(text("archive-count"), "3");
}

TEST_F(ArchivePageTest, TheFormerNameOrAnEmptyOneSendsNoNewName) {
  openWithArchive();
  const std::string note = keyOf("field", "customer.note");
  click("restore " + note);
  EXPECT_EQ(text("restore-name"), "note");
  click("restore-go");
  settle();
  EXPECT_EQ(dialog("restore-dialog"), nullptr);
  // The offered name equals the former one, so no "as" is sent and the field returns to its old
  // place.
  EXPECT_FALSE(store().app().journal().back().args.contains("as"));
  EXPECT_NE(store().model().entity("customer")->field("note"), nullptr);

  const std::string supplier = keyOf("entity", "supplier");
  click("restore " + supplier);
  // An emptied name falls back to the former one instead of being refused.
  typeInto("restore-name", "");
  click("restore-go");
  settle();
  EXPECT_EQ(dialog("restore-dialog"), nullptr);
  EXPECT_FALSE(store().app().journal().back().args.contains("as"));
  EXPECT_NE(store().model().entity("supplier"), nullptr);
}

TEST_F(ArchivePageTest, AnEmptyArchiveSaysWhatWillShow) {
  openShop();
  click("nav-archive");
  settle();
  EXPECT_EQ(text("archive-count"), "0");
  EXPECT_EQ(text("archive-empty"),
            "Nothing archived. What is removed or changed keeps its data here, ready to restore.");
}

// Counts the paints a widget receives.
struct PaintCount : QObject {
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  // Returning false lets the event go on to the widget, so counting doesn't change what is drawn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST_F(ArchivePageTest, AChangeRedrawsTheCardsAtTheirWidthWithoutAnEmptyScrollBar) {
  openWithArchive();
  store().changed();
  auto* list = element<QScrollArea>("archive-list");
  // The counter goes in before the events run. A scroll bar that appeared for a moment and hid
  // again would pass the visibility check below, but its paint would be counted.
  const PaintCount bar(list->verticalScrollBar());
  settle();
  // A second round gives events posted during the first one a chance to run before anything is
  // checked.
  settle();
  EXPECT_FALSE(list->verticalScrollBar()->isVisible());
  EXPECT_EQ(bar.paints, 0);
  // The cards fill the whole viewport, so no width stays reserved for a scroll bar.
  EXPECT_EQ(list->widget()->width(), list->viewport()->width());
}

TEST(ArchiveTexts, TitlesFactsAndFormerNames) {
  const testing::ZoneFixed zone("UTC");
  // The date of "now" decides how a time is shown: 08:00 on the same day stands alone, while one
  // from 2025 carries its date, "3 Feb 2025 04:05".
  const base::WallTime now = base::parseIsoUtc("2026-06-01T12:00:00Z").value();
  // Details an item lacks drop out of the facts: tag has no time, turn or operation and ends in
  // plain "archived". The count's word follows the kind, with records for an entity, links for a
  // ref field and values for a column, singular at 1. The former name is the last part of the
  // path, so invoice.buyer gives buyer, and a column adds "_before".
  struct Case {
    ArchiveItem item;
    const char* title;
    const char* facts;
    const char* former;
  } cases[] = {
      {{.id = "4:entity:order",
        .kind = "entity",
        .path = "order",
        .type = "document",
        .fields = {"number", "date"},
        .rows = 12,
        .ts = "2026-06-01T08:00:00Z",
        .turn = "t3",
        .op = "remove"},
       "order",
       "document · number, date · 12 records · archived by remove in t3 08:00",
       "order"},
      {{.id = "5:entity:tag", .kind = "entity", .path = "tag", .type = "master", .rows = 1},
       "tag",
       "master · 1 record · archived",
       "tag"},
      {{.id = "6:field:invoice.buyer",
        .kind = "field",
        .path = "invoice.buyer",
        .type = "ref",
        .rows = 2,
        .op = "remove"},
       "invoice.buyer",
       "ref · 2 links · archived by remove",
       "buyer"},
      {{.id = "7:field:visit.place",
        .kind = "field",
        .path = "visit.place",
        .type = "text",
        .ts = "2025-02-03T04:05:00Z"},
       "visit.place",
       "text · archived 3 Feb 2025 04:05",
       "place"},
      {{.id = "8:column:visit.note",
        .kind = "column",
        .path = "visit.note",
        .rows = 1,
        .turn = "t9"},
       "Old values of visit.note",
       "1 value · archived in t9",
       "note_before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.id);
    EXPECT_EQ(archiveTitle(c.item), c.title);
    EXPECT_EQ(archiveFacts(c.item, now), c.facts);
    EXPECT_EQ(formerName(c.item), c.former);
  }
}

}  // namespace
}  // namespace corvanta
