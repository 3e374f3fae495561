/*
 * Drives an invoice's grid of lines through the running screens and checks the grid, the state
 * stepper, the related lists and the read-only cells. The tests act through named widgets (clicks
 * and typed text), then compare what the page shows with what the record store holds. Most start
 * with openShop(), save or open a record, and call settle() where the screen must catch up before
 * it is read. Raw values and shown text differ: a price typed as 12.50 is stored as 1250, and a
 * discount of 15 as 0.15.
 */
#include "corvanta_app/lines_grid.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include "corvanta_app/status_stepper.h"
#include "corvanta_app/value_cells.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class LinesGridTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  // Lines are numbered from 0, and a null result means there is no such line, which the tests use
  // to check that the grid is empty.
  QWidget* line(int n) { return element("line invoice_item " + std::to_string(n)); }
  std::string total(const std::string& field) { return text("total invoice_item " + field); }
};

TEST_F(LinesGridTest, AnEmptyGridThenLinesWithDefaultsTotalsAndRemoval) {
  // Fixes the zone before the shop opens and for the whole test, so the expected delivered date
  // does not hang on the machine's zone.
  const testing::ZoneFixed zone("UTC");
  openShop();
  shell().openRecord("invoice", std::nullopt);
  ASSERT_NE(element("lines invoice_item"), nullptr);
  EXPECT_EQ(text("head invoice_item qty"), "QTY");
  // The heading is drawn in capitals, while its accessible name keeps the ordinary case.
  EXPECT_EQ(element("head invoice_item qty")->accessibleName(), "Qty");
  EXPECT_EQ(line(0), nullptr);
  EXPECT_EQ(element("total invoice_item qty"), nullptr) << "no totals without rows";
  EXPECT_EQ(text("add-line invoice_item"), "Add invoice item");

  click("add-line invoice_item");
  ASSERT_NE(line(0), nullptr);
  // A fresh line already holds a quantity and a date, while the item stays empty for the user to
  // fill.
  EXPECT_EQ(text("input qty", line(0)), "1");
  EXPECT_EQ(text("input delivered", line(0)), "2026-06-01");
  EXPECT_EQ(text("input item", line(0)), "");
  EXPECT_TRUE(page().dirty());
  typeInto("input price", "12.50", line(0));
  typeInto("input discount", "15", line(0));
  click("add-line invoice_item");
  typeInto("input price", "7.50", line(1));
  typeInto("input discount", "5", line(1));
  // Each total is a plain sum over the lines: 12.50 + 7.50 gives 20.00, and the discounts 15 + 5
  // give 20%, not an average. Both quantities are the default 1, so the amounts add up to the same
  // 20.00; the discount does not lower them.
  EXPECT_EQ(total("price"), "EUR 20.00");
  EXPECT_EQ(total("discount"), "20%");
  EXPECT_EQ(total("qty"), "2");
  EXPECT_EQ(total("amount"), "EUR 20.00");
  EXPECT_EQ(text("input amount", line(0)), "12.50");
  // A typed group comma is accepted: 1,200.00 + 12.50 gives 1212.50, and the total is written
  // without a comma.
  typeInto("input price", "1,200.00", line(1));
  EXPECT_EQ(total("price"), "EUR 1212.50");
  EXPECT_EQ(total("amount"), "EUR 1212.50");

  typeInto("input reference", "L-1");
  typeInto("input price", "7.50", line(1));
  click("record-save");
  ASSERT_TRUE(page().recordId().has_value());
  const std::int64_t id = *page().recordId();
  // A copy, so the checks below do not depend on what later saves do to the store's record.
  const std::vector<RowData> stored = records().get("invoice", id)->lines.at("invoice_item");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["price"], 1250);
  EXPECT_EQ(stored[0]["discount"], 0.15);
  EXPECT_EQ(stored[1]["delivered"], "2026-06-01");

  // The last line goes first, so its removal cannot shift the number of the line still to be
  // removed.
  click("remove-line invoice_item 1");
  settle();
  click("remove-line invoice_item 0");
  settle();
  EXPECT_EQ(line(0), nullptr);
  EXPECT_TRUE(page().dirty());
  EXPECT_TRUE(element("record-save")->isEnabled());
  click("record-save");
  // at() throws on a missing key, so the saved record must still carry the invoice_item entry, now
  // as an empty list.
  EXPECT_TRUE(records().get("invoice", id)->lines.at("invoice_item").empty());
}

TEST_F(LinesGridTest, TheStepperMarksTheStoredStateAndASideStateAsAChip) {
  openShop();
  const std::int64_t id = records().save("invoice", Json{{"reference", "S-1"}});
  // `when` lists the expected marks in the order draft, sent, paid. A state off that path marks
  // all three as "after" and adds a chip; a null state gives the same marks without a chip.
  struct Case {
    Json state;
    std::vector<std::string> when;
    bool chip;
  } cases[] = {
      {"draft", {"current", "after", "after"}, false},
      {"sent", {"before", "current", "after"}, false},
      {"void", {"after", "after", "after"}, true},
      {nullptr, {"after", "after", "after"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.dump());
    // Passing the id updates the one invoice on each round, and it is opened again afterwards so
    // that the page shows the new state.
    records().save("invoice", Json{{"status", c.state}}, id);
    shell().openRecord("invoice", id);
    std::vector<std::string> when;
    for (const char* state : {"draft", "sent", "paid"}) {
      QWidget* step = page().findChild<QWidget*>(QString("step ") + state);
      ASSERT_NE(step, nullptr);
      when.push_back(step->property("when").toString().toStdString());
    }
    EXPECT_EQ(when, c.when);
    auto* chip = page().findChild<StatusChip*>("status void");
    EXPECT_EQ(chip != nullptr, c.chip);
    if (chip != nullptr) {
      EXPECT_EQ(chip->text(), "VOID");
      EXPECT_EQ(chip->accessibleName(), "Void");
      EXPECT_EQ(chip->tone(), StateTone::Side);
    }
  }
}

TEST_F(LinesGridTest, RelatedListsShowAChipPerLinkAndOpenTheirRecords) {
  openShop();
  const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}});
  const std::int64_t invoice =
      records().save("invoice", Json{{"reference", "R-1"}, {"customer", ann}});
  shell().openRecord("customer", ann);
  // The list is named after the entity alone for the customer field, while the other links add
  // their field in brackets to tell them apart.
  EXPECT_EQ(text("related invoice.customer"), "Invoices");
  EXPECT_EQ(text("related invoice.bill_to"), "Invoices (Bill To)");
  EXPECT_EQ(text("related thing.owner"), "Things (Owner)");
  // Both things are saved while Ann's page is open. Only Fan lists her in its fans, so Other must
  // stay out of that list further down.
  const std::int64_t fan =
      records().save("thing", Json{{"name", "Fan"}, {"fans", Json::array({ann})}});
  records().save("thing", Json{{"name", "Other"}});
  settle();
  auto* table = element<QTableView>("related-table");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->model()->rowCount(), 1);
  std::vector<std::string> heads;
  for (int c = 0; c < table->model()->columnCount(); ++c) {
    heads.push_back(table->model()
                        ->headerData(c, Qt::Horizontal, Qt::AccessibleTextRole)
                        .toString()
                        .toStdString());
  }
  // That column would repeat the open customer on each row, so the list leaves it out.
  EXPECT_EQ(std::count(heads.begin(), heads.end(), "Customer"), 0) << "the pair's own field";

  click("related invoice.bill_to");
  settle();
  EXPECT_EQ(text("related-none"), "No invoices yet");
  EXPECT_TRUE(element<QPushButton>("related invoice.bill_to")->isChecked());

  click("related thing.fans");
  settle();
  // Looked up anew after the switch, since the earlier pointer may belong to a table that is gone.
  table = element<QTableView>("related-table");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->model()->rowCount(), 1) << "only the things whose fans hold Ann";
  emit table->clicked(table->model()->index(0, 0));
  EXPECT_EQ(shownPage(), "record thing " + std::to_string(fan));
  shell().openRecord("customer", ann);

  click("related invoice.customer");
  settle();
  table = element<QTableView>("related-table");
  ASSERT_NE(table, nullptr);
  // The shown page's table (older pages down the stack hold theirs) is as
  // tall as its one line.
  QTableView* shown = nullptr;
  for (auto* each : host().findChildren<QTableView*>("related-table")) {
    if (each->isVisible()) shown = each;
  }
  ASSERT_NE(shown, nullptr);
  // The height left under row 0: a viewport of 40 with the row at 0 and 36 high leaves 4, the most
  // allowed.
  const int below =
      shown->viewport()->height() - shown->rowViewportPosition(0) - shown->rowHeight(0);
  EXPECT_LE(below, 4) << "blank room under the one line";
  emit table->clicked(table->model()->index(0, 0));
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(invoice));
  // Four records were opened on top of the first page: Ann, Fan, Ann again and the invoice.
  // Opening Ann a second time adds a page instead of going back to hers.
  EXPECT_EQ(shell().stackDepth(), 5);
}

TEST_F(LinesGridTest, CellsOfYesNoFormulasStatesAndFiles) {
  openShop();
  const std::int64_t id = records().save("thing", Json{{"name", "Anvil"}, {"weight", 50}});
  // The row is a copy, so the made-up file path below reaches the cell without being saved.
  RowData row = *records().get("thing", id);
  row.values["manual"] = "elsewhere/notes.txt";
  const Entity& thing = records().entity("thing");
  QWidget holder;
  auto* big = qobject_cast<QLabel*>(cellView(records(), *thing.field("big"), row, {}, &holder));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->text(), "✓");
  auto* active =
      qobject_cast<QLabel*>(cellView(records(), *thing.field("active"), row, {}, &holder));
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->text(), "–");
  QWidget* manual = cellView(records(), *thing.field("manual"), row, {}, &holder);
  EXPECT_EQ(manual->findChildren<QWidget*>().size(), 0u) << "no stored file: an empty cell";
  // The currency is passed in, yet the text stays a bare 50, since weight is not shown as money.
  auto* weight =
      qobject_cast<QLabel*>(cellView(records(), *thing.field("weight"), row, "EUR", &holder));
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->text(), "50");
  EXPECT_EQ(weight->font().family(), Ledger::kMono);

  // Saved without a status, the invoice still gets a DRAFT chip, because a new one starts in that
  // state.
  const std::int64_t invoice = records().save("invoice", Json{{"reference", "C-1"}});
  const RowData sent = *records().get("invoice", invoice);
  const Entity& invoices = records().entity("invoice");
  auto* chip =
      dynamic_cast<StatusChip*>(cellView(records(), *invoices.field("status"), sent, {}, &holder));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->text(), "DRAFT");
  EXPECT_EQ(chip->tone(), StateTone::Plain);
}

// The computed Amount of a line is drawn in the face, size and ink of the
// price typed beside it, not as a muted note.
TEST_F(LinesGridTest, AComputedCellLooksLikeItsNeighbours) {
  openShop();
  shell().openRecord("invoice", std::nullopt);
  click("add-line invoice_item");
  typeInto("input price", "12.50", line(0));
  settle();
  auto* amount = line(0)->findChild<QLabel*>("input amount");
  auto* price = line(0)->findChild<QLineEdit*>("input price");
  ASSERT_NE(amount, nullptr);
  ASSERT_NE(price, nullptr);
  // Qt applies the style's font and palette when a widget is polished, so both are polished before
  // these are compared.
  amount->ensurePolished();
  price->ensurePolished();
  EXPECT_EQ(amount->text(), "12.50");
  EXPECT_EQ(amount->font().family(), price->font().family());
  EXPECT_EQ(amount->font().pointSizeF(), price->font().pointSizeF());
  // A label draws its text in its foreground role and a line edit in Text, so each colour is read
  // from the role its widget uses.
  EXPECT_EQ(amount->palette().color(amount->foregroundRole()),
            price->palette().color(QPalette::Text));
}

// In the window of 1280 by 800 every heading is shown whole ("DELIVERED",
// not "DELIVER…"), and each heading, cell and total of a column starts at
// the same place.
TEST_F(LinesGridTest, EveryHeadingIsWholeAndOverItsColumn) {
  openShop();
  shell().openRecord("invoice", std::nullopt);
  click("add-line invoice_item");
  typeInto("input price", "12.50", line(0));
  settle();
  QWidget* grid = element("lines invoice_item");
  ASSERT_NE(grid, nullptr);
  // Heading, cell and total have different parents, so their left edges are comparable only once
  // mapped into the grid.
  const auto leftOf = [grid](QWidget* part) { return part->mapTo(grid, QPoint(0, 0)).x(); };
  const char* columns[] = {"item", "qty", "price", "discount", "delivered", "amount"};
  for (const char* column : columns) {
    SCOPED_TRACE(column);
    auto* head = element<QLabel>(std::string("head invoice_item ") + column);
    ASSERT_NE(head, nullptr);
    const QMargins margins = head->contentsMargins();
    // The room inside the margins must hold the full text: a heading 90 wide with margins of 8 and
    // 8 can show up to 74.
    EXPECT_GE(head->width() - margins.left() - margins.right(),
              QFontMetrics(head->font()).horizontalAdvance(head->text()));
    // Climbs from the input to the cell that is a direct child of the line. The input must sit
    // inside such a cell, since the climb starts at its parent.
    auto* cell = line(0)->findChild<QWidget*>(QString("input ") + column)->parentWidget();
    while (cell->parentWidget() != line(0)) cell = cell->parentWidget();
    EXPECT_EQ(leftOf(head), leftOf(cell));
    // Not all columns need a total, so the check is skipped where there is none.
    if (QWidget* total = element(std::string("total invoice_item ") + column)) {
      EXPECT_EQ(leftOf(total), leftOf(cell));
    }
  }
}

}  // namespace
}  // namespace corvanta
