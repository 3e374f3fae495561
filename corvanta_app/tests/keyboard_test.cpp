// The window from the keyboard alone: Enter presses the focused button, the
// navigation takes Tab and its keys, Escape leaves a record page (after
// cancelling an open edit), going back lands on the record opened, the
// focused field and entry show it, dialogs take the focus, and the counts
// read as the locale writes them. Every key goes to the focused widget.

#include <QtCore/QLocale>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanta_app/outline_editor.h"
#include "corvanta_app/theme.h"
#include "list_table.h"
#include "nav_column.h"
#include "outline_view.h"
#include "support/data_screen_fixture.h"
#include "support/list_fixture.h"
#include "support/locale_scope.h"
#include "support/outline_fixture.h"

namespace corvanta {
namespace {

using base::Json;

QWidget* focused() { return QApplication::focusWidget(); }

std::string focusedKey() {
  return focused() == nullptr ? "<none>" : focused()->objectName().toStdString();
}

// Types `typed` on a new line after the first line that holds `word`, with
// the keys, the cursor put at that line's end.
void typeLineAfter(detail::OutlineView& text, const std::string& word, const char* typed) {
  const std::string shown = text.text().toStdString();
  const std::size_t end = shown.find('\n', shown.find(word));
  int line = 0;
  int index = 0;
  text.lineIndexFromPosition(int(end), &line, &index);
  text.setFocus(Qt::TabFocusReason);
  text.setCursorPosition(line, index);
  QTest::keyClick(&text, Qt::Key_Return);
  QTest::keyClicks(&text, typed);
}

// Presses the key on the focused widget, as the keyboard does.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  ASSERT_NE(focused(), nullptr);
  QTest::keyClick(focused(), key, modifiers);
}

template <typename Base>
class Keys : public testing::ListScreens<Base> {
 protected:
  QTableView* table() { return this->template element<QTableView>("list-table"); }
  // Tabs from where the focus is until it is on the widget `matches`
  // takes, at most `most` times; that widget or null.
  template <typename Match>
  QWidget* tabUntil(Match matches, int most = 40) {
    for (int tab = 0; tab < most; ++tab) {
      // With nothing focused, the window takes the key.
      QTest::keyClick(focused() != nullptr ? focused() : this->host().window(), Qt::Key_Tab);
      if (focused() != nullptr && matches(focused())) return focused();
    }
    return nullptr;
  }
  QWidget* tabTo(const std::string& key) {
    return tabUntil([&](QWidget* w) { return w->objectName().toStdString() == key; });
  }
  // The list of invoices shown, the table holding the focus.
  void invoicesFocused() {
    // A display without a window manager activates no window by itself.
    this->host().activateWindow();
    this->shell().select("invoice");
    this->settle();
    ASSERT_NE(table(), nullptr);
    this->template element<QLineEdit>("list-search")->setFocus();
    ASSERT_EQ(tabUntil([&](QWidget* w) { return w == table(); }), table());
  }
};

using KeysTest = Keys<testing::ScreenTest>;

TEST_F(KeysTest, EnterPressesTheFocusedPushOrToolButtonOfAPage) {
  openShop();
  add("invoice", {{"note", "one"}});
  shell().select("invoice");
  settle();
  // A push button of the page: "New invoice".
  element<QLineEdit>("list-search")->setFocus();
  ASSERT_NE(tabTo("list-new"), nullptr);
  press(Qt::Key_Return);
  settle();
  EXPECT_EQ(shownPage(), "record invoice new");
  // A tool button: back, with the keypad's Enter.
  auto* back = element<QToolButton>("record-back");
  ASSERT_NE(back, nullptr);
  back->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Enter, Qt::KeypadModifier);
  settle();
  EXPECT_EQ(shownPage(), "page invoice");
  // Enter in a field presses nothing.
  element<QLineEdit>("list-search")->setFocus();
  press(Qt::Key_Return);
  settle();
  EXPECT_EQ(shownPage(), "page invoice");
}

TEST_F(KeysTest, TheNavigationTakesTabShowsItAndOpensWithEnterOrSpace) {
  openShop();
  settle();
  element<QWidget>("agent-toggle")->setFocus(Qt::TabFocusReason);
  QWidget* tile = tabUntil([](QWidget* w) { return dynamic_cast<detail::NavTile*>(w) != nullptr; });
  ASSERT_NE(tile, nullptr) << "Tab never reaches the navigation";
  EXPECT_EQ(focusedKey(), "nav-home");

  // Drawn with the ring along its top edge while focused, without it after.
  const QColor ring = Ledger::lightScheme().amber;
  const auto topMiddle = [](QWidget* w) {
    return w->grab().toImage().pixelColor(w->width() / 2, 0);
  };
  EXPECT_EQ(topMiddle(tile), ring);

  // The arrows move among the entries, top to bottom as they are seen.
  struct Step {
    Qt::Key key;
    const char* to;
  };
  const std::vector<Step> steps = {
      {Qt::Key_Down, "entity invoice"}, {Qt::Key_Down, "entity customer"},
      {Qt::Key_Up, "entity invoice"},   {Qt::Key_End, "nav-archive"},
      {Qt::Key_Home, "nav-home"},       {Qt::Key_Down, "entity invoice"},
      {Qt::Key_Down, "entity customer"}};
  for (const Step& step : steps) {
    press(step.key);
    EXPECT_EQ(focusedKey(), step.to) << step.to;
  }
  EXPECT_NE(topMiddle(tile), ring);

  press(Qt::Key_Return);
  settle();
  EXPECT_EQ(shell().selection(), "customer");
  EXPECT_EQ(shownPage(), "page customer");
  element<QWidget>("nav-outline")->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  settle();
  EXPECT_EQ(shell().selection(), sectionKey(Section::Outline));
}

TEST_F(KeysTest, EscapeOnARecordPageCancelsAnOpenEditFirstThenGoesBack) {
  openShop();
  const std::int64_t id = add("invoice", {{"note", "kept"}});
  invoicesFocused();
  press(Qt::Key_Return);
  settle();
  ASSERT_EQ(shownPage(), "record invoice " + std::to_string(id));
  auto* note = element<QLineEdit>("input note");
  ASSERT_NE(note, nullptr);
  note->setFocus(Qt::OtherFocusReason);
  press(Qt::Key_End);
  QTest::keyClicks(note, " and more");
  ASSERT_EQ(note->text(), "kept and more");

  press(Qt::Key_Escape);
  settle();
  EXPECT_EQ(shownPage(), "record invoice " + std::to_string(id));
  EXPECT_EQ(element<QLineEdit>("input note")->text(), "kept");
  EXPECT_FALSE(element<QPushButton>("record-save")->isEnabled());

  press(Qt::Key_Escape);
  settle();
  EXPECT_EQ(shownPage(), "page invoice");
  EXPECT_EQ(shell().stackDepth(), 1);
  EXPECT_EQ(store().records().get("invoice", id)->values["note"], "kept");
}

TEST_F(KeysTest, BackFromARecordLandsOnItsLineWithTheListAsItWas) {
  openShop();
  for (int i = 0; i < 300; ++i) {
    store().records().save("invoice", {{"note", "invoice " + std::to_string(1000 + i)}});
  }
  store().changed();
  settle();
  host().resize(1280, 800);
  invoicesFocused();
  for (int page = 0; page < 4; ++page) press(Qt::Key_PageDown);
  press(Qt::Key_Down);
  settle();
  const int line = table()->currentIndex().row();
  const int scroll = table()->verticalScrollBar()->value();
  ASSERT_GT(line, 40);
  ASSERT_GT(scroll, 0);
  press(Qt::Key_Return);
  settle();
  ASSERT_TRUE(shownPage().starts_with("record invoice ")) << shownPage();

  // Edit, save with Ctrl+S (the list reads its rows again), and leave.
  auto* note = element<QLineEdit>("input note");
  ASSERT_NE(note, nullptr);
  note->setFocus(Qt::OtherFocusReason);
  press(Qt::Key_End);
  QTest::keyClicks(note, "!");
  press(Qt::Key_S, Qt::ControlModifier);
  settle();
  press(Qt::Key_Escape);
  settle();
  ASSERT_EQ(shownPage(), "page invoice");
  EXPECT_EQ(table()->currentIndex().row(), line);
  EXPECT_EQ(table()->verticalScrollBar()->value(), scroll);
  EXPECT_TRUE(table()->viewport()->rect().intersects(table()->visualRect(table()->currentIndex())));
  EXPECT_EQ(focused(), table());
  // The keys go on from there.
  press(Qt::Key_Down);
  EXPECT_EQ(table()->currentIndex().row(), line + 1);
}

TEST_F(KeysTest, BackFromARecordKeepsTheSearch) {
  openShop();
  for (const char* note : {"alpha one", "beta", "alpha two", "alpha three"}) {
    add("invoice", {{"note", note}});
  }
  shell().select("invoice");
  settle();
  auto* search = element<QLineEdit>("list-search");
  search->setFocus();
  QTest::keyClicks(search, "alpha");
  settle();
  ASSERT_EQ(tabUntil([&](QWidget* w) { return w == table(); }), table());
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  settle();
  ASSERT_TRUE(shownPage().starts_with("record invoice ")) << shownPage();
  press(Qt::Key_Escape);
  settle();
  EXPECT_EQ(search->text(), "alpha");
  EXPECT_EQ(text("list-count"), "3");
  EXPECT_EQ(table()->currentIndex().row(), 1);
}

// The focused field of a record's form is ringed in the theme's focus
// colour; another field is not.
class KeysPictures : public Keys<testing::PictureTest> {};

TEST_P(KeysPictures, TheFocusedFieldOfARecordShowsItsRing) {
  openShop();
  add("invoice", {{"note", "ringed"}});
  invoicesFocused();
  press(Qt::Key_Return);
  settle();
  auto* note = element<QLineEdit>("input note");
  ASSERT_NE(note, nullptr);
  note->setFocus(Qt::TabFocusReason);
  settle();
  const QColor ring = scheme().dark ? scheme().primary : scheme().amber;
  const auto leftMiddle = [](const std::string& field, QWidget* in) {
    QWidget* editor = in->findChild<QWidget*>(QString::fromStdString("field " + field));
    for (QFrame* frame : editor->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (frame->property("role").toString() == "field-frame") {
        return frame->grab().toImage().pixelColor(0, frame->height() / 2);
      }
    }
    return QColor();
  };

  QWidget* page = element<QWidget>("page-stack");
  EXPECT_EQ(leftMiddle("note", page), ring);
  EXPECT_NE(leftMiddle("amount", page), ring);
  shoot("keys-record-focus");
  // The navigation's focused entry, in the same picture run.
  element<QWidget>("entity customer")->setFocus(Qt::TabFocusReason);
  settle();
  shoot("keys-nav-focus");
}

VEMILOTA_BOTH_THEMES(KeysPictures);

// Dialogs: shown active with the focus on their first field; Enter presses
// the focused button, and the default one from a field.
class DialogKeysTest : public testing::DataScreenTest {
 protected:
  void SetUp() override {
    testing::DataScreenTest::SetUp();
    // A slice of 500 rows a turn, so that the bar shows between turns.
    ImportDialogOptions options = heldImport();
    options.job.sliceRows = 500;
    options.job.chunkRows = 100;
    _pages = withImportDialog(_pages, _platform, options);
  }
  std::string members(int count) {
    std::string text = "name,city\n";
    for (int i = 0; i < count; ++i) text += "member " + std::to_string(i) + ",Oslo\n";
    return writeFile("members.csv", text);
  }
};

TEST_F(DialogKeysTest, AShownDialogIsActiveWithTheFocusOnItsFirstField) {
  openShop();
  host().activateWindow();
  startImport(members(3));
  QDialog* open = dialog("import-dialog");
  ASSERT_NE(open, nullptr);
  settle();
  EXPECT_EQ(QApplication::activeWindow(), open);
  EXPECT_EQ(focusedKey(), "import-name");
  // Enter on the focused Cancel presses Cancel, not the default Import.
  QTest::keyClick(focused(), Qt::Key_Tab);
  while (focusedKey() != "import-cancel" && focused() != nullptr && focused()->window() == open &&
         focusedKey() != "import-name") {
    QTest::keyClick(focused(), Qt::Key_Tab);
  }
  ASSERT_EQ(focusedKey(), "import-cancel");
  press(Qt::Key_Return);
  settle();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(store().model().entity("member"), nullptr);

  // From the name field, Enter presses the default button: the import runs.
  startImport(members(3));
  ASSERT_NE(dialog("import-dialog"), nullptr);
  settle();
  ASSERT_EQ(focusedKey(), "import-name");
  press(Qt::Key_Return);
  runPauses();
  settle();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_NE(store().model().entity("member"), nullptr);
}

TEST_F(DialogKeysTest, TheImportsCountsReadAsTheLocaleWritesThem) {
  testing::LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
  openShop();
  const std::string file = members(1200);
  startImport(file);
  ASSERT_NE(dialog("import-dialog"), nullptr);
  settle();
  press(Qt::Key_Return);
  runPauses();
  settle();
  ASSERT_EQ(dialog("import-dialog"), nullptr) << shell().message();
  ASSERT_EQ(store().records().lists().count("member", {}), 1200);

  // Into the entity now there: every row matches a record, and updates it.
  startImport(file);
  ASSERT_NE(dialog("import-dialog"), nullptr);
  settle();
  EXPECT_EQ(text("import-summary"), "1,200 rows: 1,200 updated");
  // What the bar reads at each step of the import.
  auto* progress = element<QProgressBar>("import-progress");
  ASSERT_NE(progress, nullptr);
  std::vector<std::string> bar;
  QObject::connect(progress, &QProgressBar::valueChanged, progress,
                   [&bar, progress] { bar.push_back(progress->text().toStdString()); });
  press(Qt::Key_Return);
  runPauses();
  settle();
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.front(), "500 of 1,200 rows");
  EXPECT_EQ(shell().message(), "imported members.csv into member: 1,200 updated");
}

using OutlineKeysTest = testing::OutlineScreenTest;

TEST_F(OutlineKeysTest, TheShowBoxHoldsItsLongestItemWhole) {
  openOutline();
  auto* show = element<QComboBox>("outline-show");
  ASSERT_NE(show, nullptr);
  QStyleOptionComboBox option;
  option.initFrom(show);
  option.rect = QRect(QPoint(), show->sizeHint());
  option.editable = false;
  const QRect textRoom = show->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, show);
  for (int i = 0; i < show->count(); ++i) {
    EXPECT_GE(textRoom.width(), show->fontMetrics().horizontalAdvance(show->itemText(i)))
        << show->itemText(i).toStdString();
  }
}

TEST_F(OutlineKeysTest, AfterApplyTheTextShowsTheStartOfItsLinesAgain) {
  openOutline();
  detail::OutlineView& text = view();
  // A long field typed at the end of a line scrolls the view sideways.
  typeLineAfter(text, "note",
                "  a_field_whose_name_is_long_enough_to_take_the_view_far_to_the_right_"
                "of_where_the_lines_start_and_more_still:text");
  settle();
  ASSERT_GT(text.SendScintilla(QsciScintilla::SCI_GETXOFFSET), 0);
  auto* apply = button("outline-apply");
  ASSERT_TRUE(apply->isEnabled());
  apply->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  settle();
  ASSERT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  EXPECT_EQ(text.SendScintilla(QsciScintilla::SCI_GETXOFFSET), 0);
}

// The whole pass from the keyboard alone: start, open an app, Tab to the
// navigation, open a list, move, open a record, edit, Ctrl+S, Escape back to
// the same line, search, import a file with the dialog, apply an outline.
class WalkTest : public Keys<testing::DataScreens<testing::OutlineScreens<testing::ScreenTest>>> {
 protected:
  // Tabs until the navigation's entry with that key has the focus.
  void tabToEntry(const std::string& key) {
    ASSERT_NE(tabUntil([](QWidget* w) { return dynamic_cast<detail::NavTile*>(w) != nullptr; }, 80),
              nullptr);
    for (int i = 0; i < 20 && focusedKey() != key; ++i) press(Qt::Key_Down);
    ASSERT_EQ(focusedKey(), key);
  }
};

TEST_F(WalkTest, APersonUsesTheWindowFromTheKeyboardAlone) {
  testing::buildApp(folder(), testing::listShopOps());
  for (int i = 0; i < 60; ++i) {
    testing::addRecord(folder(), "invoice", {{"note", "invoice " + std::to_string(100 + i)}});
  }
  host().activateWindow();
  settle();
  // Start: "Open app" from the keys.
  auto* openApp = element<QWidget>("open-app");
  ASSERT_NE(openApp, nullptr);
  openApp->setFocus(Qt::TabFocusReason);
  _platform.queue(folder().string());
  press(Qt::Key_Return);
  _loop.runUntilIdle();
  settle();
  ASSERT_NE(host().shell(), nullptr);

  // Tab to the navigation; open the invoices.
  tabToEntry("entity invoice");
  press(Qt::Key_Return);
  settle();
  ASSERT_EQ(shownPage(), "page invoice");
  ASSERT_EQ(tabUntil([&](QWidget* w) { return w == table(); }), table());
  for (int i = 0; i < 7; ++i) press(Qt::Key_Down);
  const int line = table()->currentIndex().row();
  EXPECT_EQ(line, 7);

  // Open, edit, save, and back to the same line.
  press(Qt::Key_Return);
  settle();
  ASSERT_TRUE(shownPage().starts_with("record invoice ")) << shownPage();
  ASSERT_NE(tabTo("input note"), nullptr);
  QTest::keyClicks(focused(), " seen");
  press(Qt::Key_S, Qt::ControlModifier);
  settle();
  press(Qt::Key_Escape);
  settle();
  ASSERT_EQ(shownPage(), "page invoice");
  EXPECT_EQ(table()->currentIndex().row(), line);
  EXPECT_EQ(focused(), table());

  // Search the list.
  press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(focusedKey(), "list-search");
  QTest::keyClicks(focused(), "seen");
  settle();
  EXPECT_EQ(table()->model()->rowCount(), 1);

  // Import a file through the dialog.
  tabToEntry("nav-import");
  _platform.queue(writeFile("suppliers.csv", "name,city\nAnn,Oslo\nBen,Rome\n"));
  press(Qt::Key_Return);
  settle();
  QDialog* import = dialog("import-dialog");
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(focusedKey(), "import-name");
  press(Qt::Key_Return);
  runPauses();
  settle();
  EXPECT_EQ(dialog("import-dialog"), nullptr);
  EXPECT_EQ(shell().selection(), "supplier");

  // Apply an edit of the outline.
  tabToEntry("nav-outline");
  press(Qt::Key_Return);
  settle();
  ASSERT_NE(page(), nullptr);
  detail::OutlineView& text = view();
  typeLineAfter(text, "supplier", "  phone");
  settle();
  auto* apply = button("outline-apply");
  ASSERT_TRUE(apply->isEnabled());
  apply->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  settle();
  EXPECT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  EXPECT_NE(store().model().entity("supplier")->field("phone"), nullptr);
}

}  // namespace
}  // namespace corvanta
