/*
 * Drives the form of a "thing" record by clicks, keys and queued picker answers, and checks both
 * what a control shows and what the page's draft holds. Tests open the form with openThing() and
 * find widgets by names built from a role and a field, such as "input owner". The record picker
 * searches with a delay, so settle() has to run before its list is read. Grid cells are built
 * directly as compact FieldEditors, which report through a callback instead of the page.
 */
#include "corvanta_app/field_controls.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class FieldEditorTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  // Opens a new thing, whose form holds an editor of every type.
  void openThing(std::optional<std::int64_t> id = std::nullopt) {
    openShop();
    shell().openRecord("thing", id);
  }
  // Reads the page's unsaved value, where a cleared field is null and not an empty text. What was
  // saved is read with stored().
  const Json& draft(const std::string& field) { return page().draft()[field]; }
  // Writes one byte and then stretches the file to `size`, so that even 150 MB costs no long
  // write. The stream is closed before the resize, as it lives only for its own statement.
  std::string writeFile(const std::string& name, std::uintmax_t size) {
    const std::filesystem::path path = _temp.path() / "in" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "x";
    std::filesystem::resize_file(path, size);
    return path.string();
  }
};

TEST_F(FieldEditorTest, ChoicesShowChipsUpToFourOptionsElseADropDown) {
  openThing();
  // Size has four options, the most that still show as chips, so there is no drop-down named
  // "input size".
  EXPECT_NE(element("choice size xl"), nullptr);
  EXPECT_EQ(element("input size"), nullptr);
  EXPECT_EQ(text("choice size m"), "M");
  click("choice size m");
  EXPECT_EQ(draft("size"), "m");
  EXPECT_TRUE(element<QPushButton>("choice size m")->isChecked());
  click("choice size m");
  EXPECT_EQ(draft("size"), nullptr) << "choosing the chosen chip again clears it";
  EXPECT_FALSE(element<QPushButton>("choice size m")->isChecked());

  auto* colour = element<QComboBox>("input colour");
  ASSERT_NE(colour, nullptr);
  // Five options are one too many for chips.
  EXPECT_EQ(colour->count(), 5);
  EXPECT_EQ(colour->itemText(0), "Red");
  // A combo box selects its first item when it is filled, so -1 has to be set on purpose;
  // otherwise an unset colour would read as Red.
  EXPECT_EQ(colour->currentIndex(), -1);
  // Emitted by hand because activated stands for a person's choice; changing the index in code
  // does not send it.
  emit colour->activated(2);
  EXPECT_EQ(draft("colour"), "blue");
  // A stored choice that is no longer an option shows an empty drop-down.
  page().set("colour", "purple");
  EXPECT_EQ(colour->currentIndex(), -1);

  // In a grid cell even four options take a drop-down.
  FieldContext context;
  context.store = &store();
  EditorLook compact;
  compact.compact = true;
  std::vector<Json> told;
  // Built without a page: the cell starts with "l", and a change comes back only through the
  // callback into `told`.
  FieldEditor cell(
      context, *records().entity("thing").field("size"), "l",
      [&told](const Json& value) { told.push_back(value); }, compact);
  auto* sizes = cell.findChild<QComboBox*>("input size");
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(cell.findChild<QWidget*>("choice size s"), nullptr);
  EXPECT_EQ(cell.findChild<QWidget*>("label size"), nullptr);
  EXPECT_EQ(sizes->currentText(), "L");
  emit sizes->activated(0);
  // Exactly one entry: building the cell with "l" reports nothing, and the choice is reported
  // once.
  EXPECT_EQ(told, std::vector<Json>{"s"});
}

TEST_F(FieldEditorTest, ClearingATextPassesNoneAndNumbersAreRightAligned) {
  openThing();
  typeInto("input count", "12");
  // The draft keeps the number as the text that was typed, not as a JSON number.
  EXPECT_EQ(draft("count"), "12");
  typeInto("input count", "");
  EXPECT_EQ(draft("count"), nullptr);
  EXPECT_TRUE(element<QLineEdit>("input count")->alignment() & Qt::AlignRight);
  EXPECT_FALSE(element<QLineEdit>("input name")->alignment() & Qt::AlignRight);
  EXPECT_EQ(text("label price"), "Price");
  // Money shows the model's currency before the amount.
  EXPECT_NE(element("field price")->findChild<QLabel*>(), nullptr);
  auto* remarks = element("input remarks");
  ASSERT_NE(remarks, nullptr);
  // The class name tells the editor of several lines from the QLineEdit that shorter texts use.
  EXPECT_STREQ(remarks->metaObject()->className(), "QPlainTextEdit");
  click("input active");
  EXPECT_EQ(draft("active"), true);
}

TEST_F(FieldEditorTest, ATextBeingTypedIsNotOverwrittenButAnOutsideValueIsShown) {
  openThing();
  auto* title = element<QLineEdit>("input name");
  QTest::keyClicks(title, "Lam");
  // The page hands the editor the very text just typed, and the line still reads the same; only a
  // different value, as below, replaces it.
  page().set("name", "Lam");
  EXPECT_EQ(title->text(), "Lam");
  page().set("name", "Desk");
  EXPECT_EQ(title->text(), "Desk");
}

TEST_F(FieldEditorTest, DatesArePickedAsTenCharactersAndDateTimesStoredInUtc) {
  // The sign in such zone names is reversed: Etc/GMT-2 is two hours ahead of UTC, so 09:30 here is
  // stored as 07:30Z.
  const testing::ZoneFixed zone("Etc/GMT-2");
  openThing();
  // `dates` and `times` hold the answers for the next pickers. A picker that opens with nothing
  // queued counts as dismissed, which the later steps rely on.
  dates.push_back(QDate(2026, 7, 1));
  click("input made");
  EXPECT_EQ(draft("made"), "2026-07-01");
  EXPECT_EQ(text("input made"), "2026-07-01");

  dates.push_back(QDate(2026, 7, 2));
  times.push_back(QTime(9, 30));
  click("input checked_at");
  EXPECT_EQ(draft("checked_at"), "2026-07-02T07:30:00.000Z");
  EXPECT_EQ(text("input checked_at"), "2026-07-02 09:30");
  // The next pick starts at the value's day and time, in local time.
  dates.push_back(QDate(2026, 7, 3));
  click("input checked_at");
  // The start is the local reading of the stored 07:30Z. Taking the UTC time as it stands would
  // start the picker at 07:30 and shift the value by two hours at each pick.
  EXPECT_EQ(dateStarts.back(), QDate(2026, 7, 2));
  EXPECT_EQ(timeStarts.back(), QTime(9, 30));
  EXPECT_EQ(draft("checked_at"), "2026-07-03T07:30:00.000Z")
      << "a dismissed time picker keeps the start time";
  // Dismissing the date picker changes nothing.
  click("input made");
  EXPECT_EQ(draft("made"), "2026-07-01");

  typeInto("input name", "Clock");
  click("record-save");
  // A new record has an id only once it is saved, so this also proves that the click went through
  // before stored() is asked.
  ASSERT_TRUE(page().recordId().has_value());
  EXPECT_EQ(stored("thing", *page().recordId())["checked_at"], "2026-07-03T07:30:00.000Z");
  EXPECT_EQ(stored("thing", *page().recordId())["made"], "2026-07-01");
}

TEST_F(FieldEditorTest, TheRecordPickerSearchesAndEnterChoosesTheOnlyMatch) {
  openThing();
  records().save("customer", Json{{"name", "Ann"}});
  records().save("customer", Json{{"name", "Anna"}});
  const std::int64_t bob = records().save("customer", Json{{"name", "Bob"}});
  click("input owner");
  settle();
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "Choose a customer");
  EXPECT_EQ(picker->size(), QSize(420, 400));
  EXPECT_EQ(in<QListWidget>(picker, "pick-list")->count(), 3);
  // A burst of keystrokes is searched once, after it.
  typeInto("pick-search", "Ann", picker);
  EXPECT_EQ(in<QListWidget>(picker, "pick-list")->count(), 3);
  settle();
  EXPECT_EQ(in<QListWidget>(picker, "pick-list")->count(), 2);
  // With Ann and Anna both listed there is no single match for Enter to take.
  QTest::keyClick(in<QLineEdit>(picker, "pick-search"), Qt::Key_Return);
  EXPECT_NE(dialog("pick-dialog"), nullptr) << "two matches: Enter does nothing";
  typeInto("pick-search", "zzz", picker);
  settle();
  EXPECT_TRUE(in(picker, "pick-none")->isVisibleTo(picker));
  EXPECT_EQ(text("pick-none", picker), "Nothing found");
  typeInto("pick-search", "Bo", picker);
  // Enter comes before settle(), when the list may still show the result for "zzz". The pending
  // search for "Bo" has to count, or there would be nothing to choose.
  QTest::keyClick(in<QLineEdit>(picker, "pick-search"), Qt::Key_Return);
  settle();
  EXPECT_EQ(dialog("pick-dialog"), nullptr);
  // The draft holds the record's id, while the field shows its title.
  EXPECT_EQ(draft("owner"), bob);
  EXPECT_EQ(text("input owner"), "Bob");
  EXPECT_TRUE(element("clear owner")->isVisibleTo(element("field owner")));
  click("clear owner");
  EXPECT_EQ(draft("owner"), nullptr);
  EXPECT_EQ(text("input owner"), "");

  click("input owner");
  press("pick-cancel", dialog("pick-dialog"));
  settle();
  // Cancelling leaves the cleared link null.
  EXPECT_EQ(draft("owner"), nullptr);
}

TEST_F(FieldEditorTest, EnterOnALinkOpensItsPickerAndDeleteClearsIt) {
  openThing();
  const std::int64_t bob = records().save("customer", Json{{"name", "Bob"}});
  auto* owner = element<QPushButton>("input owner");
  ASSERT_NE(owner, nullptr);
  owner->setFocus();
  QTest::keyClick(owner, Qt::Key_Return);
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  typeInto("pick-search", "Bo", picker);
  settle();
  QTest::keyClick(in<QLineEdit>(picker, "pick-search"), Qt::Key_Return);
  settle();
  ASSERT_EQ(draft("owner"), bob);
  // Delete acts on the field itself, without the picker, which must stay closed.
  QTest::keyClick(element("input owner"), Qt::Key_Delete);
  EXPECT_EQ(draft("owner"), nullptr);
  EXPECT_EQ(dialog("pick-dialog"), nullptr);
}

TEST_F(FieldEditorTest, TabLeavesALinkCellOfAGridForTheNextCell) {
  openThing();
  const std::int64_t bob = records().save("customer", Json{{"name", "Bob"}});
  // The grid lives on the stack and is the parent of the layout, the cell and the line edit, so
  // they are destroyed with it.
  QWidget grid;
  auto* row = new QHBoxLayout(&grid);
  FieldContext context;
  context.store = &store();
  EditorLook look;
  look.compact = true;
  auto* cell = new FieldEditor(
      context, *records().model().entity("thing")->field("owner"), bob, [](const Json&) {}, look,
      &grid);
  row->addWidget(cell);
  auto* next = new QLineEdit(&grid);
  row->addWidget(next);
  grid.show();
  // Qt gives keyboard focus only within the active window; without this focusWidget() would not
  // report the line edit.
  QApplication::setActiveWindow(&grid);
  auto* title = cell->findChild<QPushButton*>("input owner");
  ASSERT_NE(title, nullptr);
  // The clear button shows because the cell holds a link. It is the widget Tab could stop at by
  // mistake, so the test means something only while it is visible.
  ASSERT_TRUE(cell->findChild<QPushButton*>("clear owner")->isVisibleTo(cell));
  title->setFocus();
  QTest::keyClick(title, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), next);
}

TEST_F(FieldEditorTest, ADoubleClickOnAChoiceChoosesItOnceAndOpensNothingBeneath) {
  openThing();
  records().save("customer", Json{{"name", "Ann"}});
  const std::int64_t bob = records().save("customer", Json{{"name", "Bob"}});
  QWidget* field = element("input owner");
  click("input owner");
  settle();
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  auto* list = in<QListWidget>(picker, "pick-list");
  // The dialog lies so that Bob's line is right over the field.
  const QRect bobLine = list->visualItemRect(list->item(1));
  const QPoint onBob = list->viewport()->mapTo(picker, bobLine.center());
  const QPoint onField = field->mapToGlobal(field->rect().center());
  // Moves the dialog by the gap between the two points on the screen, which puts the centre of
  // Bob's line on the centre of the field.
  picker->move(picker->pos() + (onField - picker->mapToGlobal(onBob)));
  settle();
  // If the window system placed the dialog elsewhere, the second click would miss the field and
  // the test would pass without testing anything.
  ASSERT_EQ(list->viewport()->mapToGlobal(bobLine.center()), onField);
  // The two clicks come as the window system sends them, 100 ms apart: the
  // first to the dialog's window, the second to whatever lies there then.
  int at = 100000;
  windowClick(onField, at, 50);
  EXPECT_EQ(draft("owner"), bob);
  EXPECT_EQ(dialog("pick-dialog"), nullptr);
  // The picker is gone by now, so the same point hits the owner field. It must take this click as
  // the rest of a double click and not as a request to open.
  windowClick(onField, at, 50);
  EXPECT_EQ(dialog("pick-dialog"), nullptr) << "the second click opened the picker again";
  EXPECT_EQ(draft("owner"), bob);
  // A click of its own, later, opens the picker as ever.
  at += 2000;
  // Two more seconds have passed on the event clock, too long for a double click, so the field
  // must respond.
  windowClick(onField, at, 50);
  ASSERT_NE(dialog("pick-dialog"), nullptr);
  press("pick-cancel", dialog("pick-dialog"));
  settle();
}

TEST_F(FieldEditorTest, ThePickerTellsRecordsOfOneTitleApart) {
  openThing();
  records().save("customer", Json{{"name", "Raven"}, {"note", "north"}});
  records().save("customer", Json{{"name", "Raven"}, {"note", "south"}});
  click("input owner");
  settle();
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  auto* list = in<QListWidget>(picker, "pick-list");
  ASSERT_EQ(list->count(), 2);
  // A set, because the order of two records with the same title is not part of what is checked.
  std::set<std::string> shown;
  for (int row = 0; row < list->count(); ++row) {
    EXPECT_EQ(list->item(row)->text(), "Raven");
    // The distinguishing detail travels in its own item role beside the title; here it is the
    // customer's note.
    shown.insert(list->item(row)->data(Qt::UserRole + 1).toString().toStdString());
  }
  EXPECT_EQ(shown, (std::set<std::string>{"north", "south"}));
  press("pick-cancel", picker);
  settle();
}

TEST_F(FieldEditorTest, ThePickersNewButtonCreatesTheRecordAndChoosesIt) {
  openThing();
  click("input owner");
  QDialog* picker = dialog("pick-dialog");
  ASSERT_NE(picker, nullptr);
  typeInto("pick-search", "Dora", picker);
  EXPECT_EQ(text("pick-new", picker), "New customer");
  // Pressed without settling first: the typed name must reach the new form even while the search
  // is pending.
  press("pick-new", picker);
  QDialog* create = dialog("create-dialog");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(text("input name", create), "Dora");
  press("record-save", create);
  settle();
  EXPECT_EQ(dialog("create-dialog"), nullptr);
  // One save closes both dialogs, the form and the picker beneath it.
  EXPECT_EQ(dialog("pick-dialog"), nullptr);
  // Checked first because reading an id out of a null draft would throw in the next line.
  ASSERT_TRUE(draft("owner").is_number_integer());
  EXPECT_EQ(stored("customer", draft("owner").get<std::int64_t>())["name"], "Dora");
  EXPECT_EQ(text("input owner"), "Dora");
}

TEST_F(FieldEditorTest, ManyLinksShowChipsAddOnceAndRemove) {
  openThing();
  const std::int64_t ann = records().save("customer", Json{{"name", "Ann"}});
  const std::int64_t bob = records().save("customer", Json{{"name", "Bob"}});
  // An empty field of many links is an empty array, not null as for a single link.
  EXPECT_EQ(draft("fans"), Json::array());
  // Ann is picked twice. The third round must leave the list at Ann and Bob, in the order they
  // were first added.
  for (std::int64_t id : {ann, bob, ann}) {
    click("add fans");
    QDialog* picker = dialog("pick-dialog");
    ASSERT_NE(picker, nullptr);
    typeInto("pick-search", id == ann ? "Ann" : "Bob", picker);
    QTest::keyClick(in<QLineEdit>(picker, "pick-search"), Qt::Key_Return);
    settle();
  }
  EXPECT_EQ(draft("fans"), Json::array({ann, bob}));
  EXPECT_EQ(text("link fans " + std::to_string(bob)), "Bob");
  // Chip and remove button carry the record's id in their names, since titles need not be unique.
  click("unlink fans " + std::to_string(ann));
  settle();
  EXPECT_EQ(draft("fans"), Json::array({bob}));
  EXPECT_EQ(element("link fans " + std::to_string(ann)), nullptr);
}

TEST_F(FieldEditorTest, FilesAreStoredShownOpenedReplacedAndRemoved) {
  openThing();
  // 150 MB is above the store's limit of 100 MB, so choosing this file has to be refused.
  const std::string big = writeFile("big.pdf", std::uintmax_t(150) * 1024 * 1024);
  EXPECT_EQ(text("file-name manual"), "No file");
  EXPECT_EQ(element("choose manual")->toolTip(), "Choose a file");
  EXPECT_EQ(element("remove manual"), nullptr);
  // The queued path is the answer to the next file dialog, so it must be set before the click.
  _platform.queue(big);
  click("choose manual");
  EXPECT_EQ(draft("manual"), nullptr) << "the store's refusal leaves the value";
  EXPECT_EQ(shell().message(), "big.pdf is over 100 MB");
  EXPECT_EQ(_platform.asked.back(), "file: Any file []");

  _platform.queue(writeFile("guide.pdf", 10));
  click("choose manual");
  ASSERT_TRUE(draft("manual").is_string());
  EXPECT_EQ(text("file-name manual"), "guide.pdf");
  EXPECT_EQ(element("choose manual")->toolTip(), "Replace");
  click("open manual");
  ASSERT_EQ(_platform.opened.size(), 1u);
  // The opened file has nine characters before its original name. They are cut off unchecked, and
  // the rest must be the name the person chose.
  EXPECT_EQ(std::filesystem::path(_platform.opened[0]).filename().string().substr(9), "guide.pdf");
  click("remove manual");
  settle();
  EXPECT_EQ(draft("manual"), nullptr);

  // A value that is no stored file: its name and Remove, no Open or icon.
  page().set("manual", "elsewhere/notes.txt");
  settle();
  EXPECT_EQ(text("file-name manual"), "notes.txt");
  EXPECT_NE(element("remove manual"), nullptr);
  EXPECT_EQ(element("open manual"), nullptr);
  EXPECT_EQ(element("document manual"), nullptr);
  // An image field has its own words for being empty, unlike the "No file" of the manual.
  EXPECT_EQ(text("file-name photo"), "No image");
}

}  // namespace
}  // namespace corvanta
