// The outline editor on its own, offscreen: completions and their popup,
// the "Show" menu and its folds, go-to-definition by F12 and Ctrl-click,
// the info line and the marks of the gutter.

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corvanta_app/outline_editor.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "outline_view.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

constexpr const char* kText =
    "app shop\n"
    "customer [master]\n"
    "  name*\n"
    "  tier[gold|silver]\n"
    "  automation welcome: on created\n"
    "    step update: tier = \"gold\"\n"
    "\n"
    "region [master]\n"
    "\n"
    "invoice [document]\n"
    "  customer->customer\n"
    "  amount:money\n"
    "  automation welcome: on created\n"
    "    step update: amount = 1\n";

class OutlineEditorTest : public ::testing::Test {
 protected:
  // The callback goes in before load, because feed is the one path by which the syntax learns of
  // the text; set later, it would miss the loading. The editor is shown so that it can take the
  // focus and be painted.
  void SetUp() override {
    testing::ensureQtApp();
    _editor = std::make_unique<OutlineEditor>(_syntax);
    _editor->onTextChanged([this] { feed(); });
    _editor->resize(900, 600);
    _editor->show();
    _editor->load(kText);
    settle();
  }
  // What the page does on each change: parse, then feed the syntax.
  void feed() {
    const std::string text = _editor->text();
    // The base is kText throughout, so the change marks measure the distance from the loaded text,
    // not from the previous keystroke.
    if (_syntax.update(text, kText, parseOutline(text).problems())) _editor->syntaxChanged();
  }
  static void settle() { QCoreApplication::processEvents(); }
  detail::OutlineView& view() { return _editor->view(); }
  void typeAt(int line, int column, const QString& typed) {
    _editor->setCursor(line, column);
    view().setFocus();
    const QStringList lines = typed.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(&view(), Qt::Key_Return);
      QTest::keyClicks(&view(), lines[i]);
    }
    settle();
  }
  int line() { return _editor->cursor().first; }

  // Declared before the editor, which is built on it: members are destroyed in reverse order, so
  // the syntax outlives the editor.
  OutlineSyntax _syntax;
  std::unique_ptr<OutlineEditor> _editor;
};

// Lines that fit the view scroll nowhere sideways; a line wider than the
// view brings the scroll bar once it has been painted (the editor widens
// its scroll range on a timer of its own after painting).
TEST_F(OutlineEditorTest, OnlyALineWiderThanTheViewScrollsSideways) {
  (void)view().grab();
  settle();
  EXPECT_FALSE(view().horizontalScrollBar()->isVisible());
  _editor->load(std::string(kText) + "note " + std::string(400, 'x') + "\n");
  (void)view().grab();
  // The bar comes from a timer, so one pass over the events might be too early; qWaitFor keeps
  // processing them until the bar shows or its timeout ends.
  EXPECT_TRUE(QTest::qWaitFor([this] { return view().horizontalScrollBar()->isVisible(); }));
}

TEST_F(OutlineEditorTest, TypingAPrefixSuggestsWhatBeginsWithIt) {
  typeAt(11, 14, "\n  list: AM");
  ASSERT_NE(_editor->completion(), nullptr);
  EXPECT_EQ(_editor->completion()->suggestions.at(0).text, "amount");
  EXPECT_EQ(_editor->completion()->word, "AM");
  for (const OutlineSuggestion& suggestion : _editor->completion()->suggestions) {
    EXPECT_EQ(QString::fromStdString(suggestion.text).startsWith("am", Qt::CaseInsensitive), true)
        << suggestion.text;
    // The word being typed stands in the text as well, yet it must not be offered as its own
    // completion.
    EXPECT_NE(suggestion.text, "AM");
  }
  QTest::keyClick(&view(), Qt::Key_Escape);
  EXPECT_EQ(_editor->completion(), nullptr);
}

TEST_F(OutlineEditorTest, WithNothingTypedThePopupWaitsForItsCharacters) {
  typeAt(11, 14, "\n  size ");
  EXPECT_EQ(_editor->completion(), nullptr);
  QTest::keyClicks(&view(), ":");
  settle();
  ASSERT_NE(_editor->completion(), nullptr);
  // The colon opens the popup with an empty word: the suggestions depend on the place alone, and
  // there is no prefix to narrow them.
  EXPECT_EQ(_editor->completion()->word, "");
  auto* popup = _editor->findChild<QWidget*>("outline-completions");
  ASSERT_NE(popup, nullptr);
  ASSERT_GT(_editor->completion()->suggestions.size(), 8u);
  EXPECT_EQ(popup->height(), 216);
  EXPECT_EQ(popup->width(), 380);
  // Copied before the key press, because taking the suggestion ends the completion it is read
  // from.
  const std::string first = _editor->completion()->suggestions[0].text;
  QTest::keyClick(&view(), Qt::Key_Return);
  settle();
  EXPECT_EQ(_editor->completion(), nullptr);
  EXPECT_NE(_editor->text().find("  size :" + first + "\n"), std::string::npos);
}

TEST_F(OutlineEditorTest, EnterOnACompleteWordBreaksTheLineAndTabTakesTheSuggestion) {
  // "date" is a type already; "datetime" is offered, but Enter ends the line.
  typeAt(11, 14, "\n  due:date");
  ASSERT_NE(_editor->completion(), nullptr);
  EXPECT_EQ(_editor->completion()->suggestions.at(0).text, "datetime");
  QTest::keyClick(&view(), Qt::Key_Return);
  settle();
  EXPECT_EQ(_editor->completion(), nullptr);
  EXPECT_NE(_editor->text().find("  due:date\n\n  automation welcome"), std::string::npos)
      << _editor->text();
  EXPECT_EQ(_editor->cursor(), std::make_pair(13, 0));

  // A word not yet complete: Enter takes the highlighted suggestion.
  QTest::keyClicks(&view(), "  paid:boo");
  settle();
  ASSERT_NE(_editor->completion(), nullptr);
  QTest::keyClick(&view(), Qt::Key_Return);
  settle();
  EXPECT_NE(_editor->text().find("  paid:boolean\n  automation welcome"), std::string::npos)
      << _editor->text();

  // Tab takes it whether the word is complete or not.
  typeAt(13, 14, "\n  sent:date");
  ASSERT_NE(_editor->completion(), nullptr);
  QTest::keyClick(&view(), Qt::Key_Tab);
  settle();
  EXPECT_EQ(_editor->completion(), nullptr);
  EXPECT_NE(_editor->text().find("  sent:datetime\n  automation welcome"), std::string::npos)
      << _editor->text();
}

TEST_F(OutlineEditorTest, ShowOnlyFoldsEveryOtherEntity) {
  // "region" has no indented lines below its head and is not listed, which leaves the menu with
  // its first entry and two "only" entries.
  EXPECT_EQ(_editor->entities(), (std::vector<std::string>{"customer", "invoice"}));
  auto* menu = _editor->findChild<QComboBox*>("outline-show");
  ASSERT_EQ(menu->count(), 3);
  EXPECT_EQ(menu->itemText(1), "only customer");
  _editor->showOnly("customer");
  EXPECT_EQ(line(), 1);
  EXPECT_EQ(menu->currentIndex(), 1);
  EXPECT_TRUE(view().SendScintilla(QsciScintilla::SCI_GETFOLDEXPANDED, 1UL));
  EXPECT_FALSE(view().SendScintilla(QsciScintilla::SCI_GETFOLDEXPANDED, 9UL));
  EXPECT_FALSE(view().SendScintilla(QsciScintilla::SCI_GETLINEVISIBLE, 10UL));
  _editor->showOnly(std::nullopt);
  EXPECT_TRUE(view().SendScintilla(QsciScintilla::SCI_GETLINEVISIBLE, 10UL));
  EXPECT_EQ(menu->currentIndex(), 0);
}

TEST_F(OutlineEditorTest, F12AndCtrlClickGoToTheDefinition) {
  // In "  customer->customer" the target begins at column 12, after 2 + 8 + 2 characters, so
  // column 14 is inside the target and not in the field's name.
  _editor->setCursor(10, 14);
  view().setFocus();
  QTest::keyClick(&view(), Qt::Key_F12);
  EXPECT_EQ(line(), 1);
  // A move with Ctrl held, without a change of the text.
  _editor->setCursor(10, 13);
  QTest::keyClick(&view(), Qt::Key_Right, Qt::ControlModifier);
  settle();
  settle();
  EXPECT_EQ(line(), 1);
  // A click with Ctrl held on the link's target.
  _editor->setCursor(0, 0);
  settle();
  const long position = view().positionOf(10, 14);
  // Scintilla gives the point where the character begins; the few pixels added to x and y put the
  // click inside the character instead of on its edge.
  const QPoint at(
      static_cast<int>(view().SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, position)) +
          2,
      static_cast<int>(view().SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, position)) +
          4);
  QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::ControlModifier, at);
  settle();
  settle();
  EXPECT_EQ(line(), 1);
  _editor->setCursor(0, 1);
  // Column 1 is inside the keyword "app", which has no definition: the call reports false and
  // leaves the cursor where it was.
  EXPECT_FALSE(_editor->goToDefinition());
  EXPECT_EQ(line(), 0);
}

TEST_F(OutlineEditorTest, TheInfoLineDescribesTheTokenAtTheCursor) {
  _editor->setCursor(10, 14);
  settle();
  EXPECT_FALSE(_editor->info().empty());
  EXPECT_TRUE(_editor->info().ends_with("   \u00b7   Ctrl-click or F12: go to its definition"))
      << _editor->info();
  _editor->setCursor(6, 0);
  settle();
  EXPECT_EQ(_editor->info(), "");
}

TEST_F(OutlineEditorTest, RevealFindsTheEntityAndItsAutomation) {
  _editor->revealAutomation("invoice", "welcome");
  EXPECT_EQ(line(), 12);
  _editor->revealAutomation("region", "welcome");
  EXPECT_EQ(line(), 12);
  // With a known entity but an unknown automation, the entity's head is the fallback.
  _editor->revealAutomation("customer", "nosuch");
  EXPECT_EQ(line(), 1);
  _editor->setCursor(3, 0);
  _editor->reveal("nosuch");
  EXPECT_EQ(line(), 3);
  _editor->reveal("invoice");
  EXPECT_EQ(line(), 9);
  EXPECT_EQ(_editor->entityAtCursor(), std::optional<std::string>("invoice"));
  _editor->setCursor(0, 0);
  EXPECT_EQ(_editor->entityAtCursor(), std::nullopt);
}

TEST_F(OutlineEditorTest, ChangedLinesGetABarAndUnreadableOnesADot) {
  EXPECT_EQ(view().markersAtLine(2), 0u);
  typeAt(2, 7, "\n  ???");
  // Bit 0 is the dot and bit 1 the change bar. The comparison is with the whole mask, so a line
  // that is both new and unreadable must carry the dot alone.
  EXPECT_EQ(view().markersAtLine(3), 1u << 0);
  typeAt(3, 5, "\n  size");
  EXPECT_EQ(view().markersAtLine(4), 1u << 1);
  const auto at = view().positionOf(3, 3);
  EXPECT_NE(view().SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, 8UL, static_cast<long>(at)),
            0);
}

// An editor loaded afresh with the text, drawn from a syntax of its own.
struct FreshEditor {
  // The callback captures this object's address, so an instance must stay where it was built. The
  // editor is not shown; nothing is painted, and the colouring has to be asked for over the whole
  // text, from 0 to -1.
  explicit FreshEditor(const std::string& text) {
    editor.onTextChanged([this] {
      const std::string now = editor.text();
      if (syntax.update(now, kText, parseOutline(now).problems())) editor.syntaxChanged();
    });
    editor.resize(900, 600);
    editor.load(text);
    editor.view().SendScintilla(QsciScintilla::SCI_COLOURISE, 0UL, -1L);
  }
  OutlineSyntax syntax;
  OutlineEditor editor{syntax};
};

TEST_F(OutlineEditorTest, EditsRedrawTheirOwnLinesAsAFreshLoadWouldDrawThem) {
  struct Edit {
    const char* name;
    // The cursor goes right after the first occurrence of this.
    std::string after;
    int backspaces;
    QString typed;
  };
  // The edits build on one another: each one looks for its place in the text the previous ones
  // left, so changing the order or a name breaks those that follow.
  const std::vector<Edit> edits = {
      {"a letter in a field's name", "  na", 0, "x"},
      {"taken back", "  nax", 1, ""},
      {"a line that cannot be read", "tier[gold|silver]", 0, "\n  ???"},
      {"a letter on it", "  ???", 0, "?"},
      {"made blank", "  ????", 4, ""},
      {"a field under an entity without one", "region [master]", 0, "\n  size:integer"},
      {"a blank line taken out", "size:integer\n\n", 1, ""},
      {"a head split", "invoice [doc", 0, "\n"},
      {"and joined again", "invoice [doc\n", 1, ""},
      {"a new entity at the end", "amount = 1\n", 0, "box [master]\n  label"},
      {"an indented line made a head", "box [master]\n  ", 2, ""},
  };
  for (const Edit& edit : edits) {
    const std::string before = _editor->text();
    const std::size_t found = before.find(edit.after);
    ASSERT_NE(found, std::string::npos) << edit.name;
    const std::size_t cursor = found + edit.after.size();
    const auto line = static_cast<int>(std::count(before.begin(), before.begin() + cursor, '\n'));
    _editor->setCursor(line, static_cast<int>(cursor - (before.rfind('\n', cursor - 1) + 1)));
    view().setFocus();
    for (int i = 0; i < edit.backspaces; ++i) QTest::keyClick(&view(), Qt::Key_Backspace);
    const QStringList lines = edit.typed.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(&view(), Qt::Key_Return);
      QTest::keyClicks(&view(), lines[i]);
    }
    // Closes a popup the typing may have opened, which could otherwise take the keys of the next
    // edit.
    QTest::keyClick(&view(), Qt::Key_Escape);
    // Drawn, so that the lines in view are coloured.
    _editor->repaint();
    settle();
    const std::string text = _editor->text();
    FreshEditor fresh(text);
    detail::OutlineView& other = fresh.editor.view();
    ASSERT_EQ(view().lineCount(), other.lineCount()) << edit.name;
    for (int line = 0; line < view().lineCount(); ++line) {
      const auto at = static_cast<unsigned long>(line);
      EXPECT_EQ(view().markersAtLine(line), other.markersAtLine(line)) << edit.name << " " << line;
      EXPECT_EQ(view().SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, at),
                other.SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, at))
          << edit.name << " " << line;
    }
    EXPECT_EQ(_editor->entities(), fresh.editor.entities()) << edit.name;
    // The shown editor may have coloured just a part of its text, while the fresh one is coloured
    // to the end. Styles are therefore compared up to this position, which must at least reach the
    // line of the cursor; indicators are compared over the whole text.
    const long styled = view().SendScintilla(QsciScintilla::SCI_GETENDSTYLED);
    EXPECT_GE(styled, view().lineStart(_editor->cursor().first)) << edit.name;
    for (long at = 0; at < static_cast<long>(text.size()); ++at) {
      const auto position = static_cast<unsigned long>(at);
      EXPECT_EQ(view().SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, 8UL, at),
                other.SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, 8UL, at))
          << edit.name << " at " << at;
      if (at >= styled) continue;
      EXPECT_EQ(view().SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position),
                other.SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position))
          << edit.name << " at " << at;
    }
  }
}

}  // namespace
}  // namespace corvanta
