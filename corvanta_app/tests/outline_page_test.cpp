// The outline page in the shell: recomputing on every change, the pending
// operations with their dry run, applying as one turn with the consent
// loop, refusals, conflicts with changes made elsewhere, the Text/Graph
// switch, the reveal from an automation, and closing the page while its
// deferred work is pending.

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "corvanta_core/engine/corvanta_app.h"
#include "support/outline_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::OutlineScreenTest;

// The tests edit the outline through the page in the shell and check what follows from it: the
// pending operations, their labels and buttons, the dry run and the model in the store. An edit
// gives new pending operations at once, while their dry run waits on a timer of the loop, which
// the tests move forward by hand. Apply then either changes the model and writes the outline anew
// from it, or leaves model and edits alone and shows a refusal, with a consent question in between
// where data is at stake. Most tests call settle after a click, before they look up widgets or the
// page again.
constexpr const char* kCustomerHead = "customer [master]\n";

// Gives the line, counted from 0, that begins with the given text, or -1 if none does. In "app
// shop\ncustomer [master]\n", "customer" fails at offset 0, the search moves to offset 9, and the
// answer is 1. This is a prefix match, so "  note" would also find "  notes"; a line feed at the
// end of the search text, as in kCustomerHead, asks for the full line.
int lineOf(const std::string& text, const std::string& start) {
  int line = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t end = text.find('\n', from);
    // After a final line feed, from equals the size of the text. compare still accepts that offset
    // and sees an empty last line.
    if (text.compare(from, start.size(), start) == 0) return line;
    if (end == std::string::npos) return -1;
    from = end + 1;
    ++line;
  }
}

TEST_F(OutlineScreenTest, EditsBecomeOperationsThatApplyAsOneTurn) {
  openOutline();
  OutlinePage& outline = *page();
  EXPECT_FALSE(outline.dirty());
  EXPECT_TRUE(outline.pending().empty());
  EXPECT_EQ(label("outline-ops-body"),
            "Edit the outline. Each difference becomes one operation, shown here before it is "
            "applied.");
  EXPECT_EQ(button("outline-apply")->text(), "Apply 0 operations");
  EXPECT_FALSE(button("outline-apply")->isEnabled());
  EXPECT_FALSE(button("outline-revert")->isEnabled());

  // White space at the very start or end is no edit.
  setText("\n" + text() + "\n\n");
  // The padding stays in the editor, so the edits that follow also show that it adds no operation
  // of its own.
  EXPECT_FALSE(outline.dirty());

  insertAfter(kCustomerHead, "  phone:phone\n");
  ASSERT_EQ(outline.pending().size(), 1u);
  EXPECT_EQ(outline.pending()[0].op, "set_field");
  EXPECT_EQ(button("outline-apply")->text(), "Apply 1 operation");
  EXPECT_TRUE(button("outline-apply")->isEnabled());
  EXPECT_EQ(label("outline-ops-label"), "OPERATIONS \u00b7 1 \u00b7 actor: human");
  EXPECT_NE(element("op-line 1"), nullptr);
  EXPECT_TRUE(outline.previewPending());
  // Stopping one unit short of the delay and then adding that unit pins the moment of the dry run
  // from both sides.
  _loop.runFor(OutlinePage::kPreviewDelay - base::Duration(1));
  EXPECT_FALSE(outline.previews().has_value());
  _loop.runFor(base::Duration(1));
  ASSERT_TRUE(outline.previews().has_value());
  EXPECT_EQ(outline.previews()->size(), 1u);
  EXPECT_TRUE((*outline.previews())[0].result.ok);
  // The dry run reported success, yet the model has no such field: trying an operation out must
  // leave the store as it was.
  EXPECT_EQ(store().model().entity("customer")->field("phone"), nullptr);

  // The call shows on a click on the sentence.
  EXPECT_EQ(element("op-call 1"), nullptr);
  click("op-line 1");
  EXPECT_FALSE(element("op-call 1")->isHidden());
  EXPECT_NE(label("op-call 1").find("set_field"), std::string::npos);

  insertAfter(kCustomerHead, "  email:email\n");
  insertAfter("visit [log]\n", "  minutes:integer\n");
  ASSERT_EQ(outline.pending().size(), 3u);
  // The earlier results belonged to a shorter list of operations, so a new edit drops them instead
  // of showing them beside the wrong rows.
  EXPECT_FALSE(outline.previews().has_value());
  // Apply is pressed while the dry run of the three operations is still waiting; it must go ahead
  // and also call off that run.
  click("outline-apply");
  settle();
  EXPECT_FALSE(outline.previewPending());
  EXPECT_FALSE(outline.dirty());
  EXPECT_EQ(outline.status(), "applied 3 operations; outline regenerated from the model");
  EXPECT_EQ(label("outline-ops-body"), outline.status());
  EXPECT_NE(store().model().entity("customer")->field("phone"), nullptr);
  EXPECT_NE(text().find("  minutes:integer"), std::string::npos);
  const std::vector<Turn> turns = store().app().turns();
  // The last turn carries the actor and prompt of the outline edit, which is how the applied batch
  // appears in the history.
  EXPECT_EQ(turns.back().actor, "human");
  EXPECT_EQ(turns.back().prompt, "outline edit");

  // Revert is offered only while the text has edits; it empties the status.
  EXPECT_FALSE(button("outline-revert")->isEnabled());
  // The button is disabled without edits, but the method may still be called; it then has just the
  // status line to clear.
  outline.revert();
  EXPECT_EQ(outline.status(), "");
}

// Rows are compared by the address of their widget, since a rebuilt row would show the same words.
// An added second operation leaves the first widget in place, while changing the operation itself
// from "phone" to "mobile" brings a new one.
TEST_F(OutlineScreenTest, AnEditKeepsTheRowsOfOperationsItLeavesAsTheyWere) {
  openOutline();
  insertAfter(kCustomerHead, "  phone:phone\n");
  QWidget* first = element("op 1");
  ASSERT_NE(first, nullptr);
  // Typed in place, as one change of the text.
  view().insertAt("  minutes:integer\n", lineOf(text(), "visit [log]") + 1, 0);
  settle();
  ASSERT_EQ(page()->pending().size(), 2u);
  EXPECT_EQ(element("op 1"), first);
  EXPECT_NE(element("op 2"), nullptr);
  replaceText("  phone:phone\n", "  mobile:phone\n");
  EXPECT_NE(element("op 1"), first);
  EXPECT_NE(page()->pending()[0].args.dump().find("mobile"), std::string::npos);
  page()->revert();
  settle();
  EXPECT_EQ(element("op 1"), nullptr);
  EXPECT_EQ(label("outline-ops-body"),
            "Edit the outline. Each difference becomes one operation, shown here before it is "
            "applied.");
}

// The widget is used again after the undo, so a row whose operation has gone must be hidden and
// kept, not deleted. When redo brings the same operation back, the same widget returns, but the
// call opened before the undo is closed again.
TEST_F(OutlineScreenTest, AnEditUndoneAndRedoneShowsItsRowAgainWithTheCallHidden) {
  openOutline();
  const int under = lineOf(text(), "customer [master]") + 1;
  view().insertAt("  phone:phone\n", under, 0);
  settle();
  QWidget* first = element("op 1");
  ASSERT_NE(first, nullptr);
  click("op-line 1");
  ASSERT_NE(element("op-call 1"), nullptr);
  EXPECT_FALSE(element("op-call 1")->isHidden());
  view().undo();
  settle();
  ASSERT_TRUE(page()->pending().empty());
  // The row is out of sight and its keys are gone.
  EXPECT_FALSE(first->isVisible());
  for (const char* key : {"op 1", "op-line 1", "op-call 1"})
    EXPECT_EQ(element(key), nullptr) << key;
  view().redo();
  settle();
  ASSERT_EQ(page()->pending().size(), 1u);
  EXPECT_EQ(element("op 1"), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(element("op-call 1")->isHidden());
  // Another operation in its place is a row of its own.
  view().undo();
  // Same line and same position in the list, but other arguments: the kept row must not be reused
  // for it.
  view().insertAt("  mobile:phone\n", under, 0);
  settle();
  EXPECT_NE(element("op 1"), nullptr);
  EXPECT_NE(element("op 1"), first);
}

TEST_F(OutlineScreenTest, SpacingAloneIsAnEditWithoutOperations) {
  openOutline();
  replaceText(kCustomerHead, std::string("customer   [master]\n"));
  OutlinePage& outline = *page();
  // The page is dirty because the text differs, and has nothing pending because the model read
  // from it does not. Revert follows the first condition and Apply the second, so here one is
  // enabled and the other is not.
  EXPECT_TRUE(outline.dirty());
  EXPECT_TRUE(outline.pending().empty());
  EXPECT_TRUE(outline.problems().empty());
  EXPECT_EQ(label("outline-ops-body"),
            "The text differs only in order or spacing; the model is the same.");
  EXPECT_TRUE(button("outline-revert")->isEnabled());
  EXPECT_EQ(button("outline-apply")->text(), "Apply 0 operations");
  EXPECT_FALSE(button("outline-apply")->isEnabled());
  click("outline-revert");
  EXPECT_FALSE(outline.dirty());
  EXPECT_NE(text().find(kCustomerHead), std::string::npos);
}

TEST_F(OutlineScreenTest, ALineThatCannotBeReadEmitsNothing) {
  openOutline();
  // The first inserted line is a valid field. It yields no operation either, because one
  // unreadable line holds back the whole outline.
  insertAfter(kCustomerHead, "  phone:phone\n  ???\n");
  OutlinePage& outline = *page();
  ASSERT_EQ(outline.problems().size(), 1u);
  const int line = lineOf(text(), "  ???");
  // Messages count lines from 1 and lineOf from 0, hence the + 1. rfind with position 0 can match
  // at the start alone, so this is a test for a prefix.
  EXPECT_EQ(outline.problems()[0].rfind("line " + std::to_string(line + 1) + ": ", 0), 0u)
      << outline.problems()[0];
  EXPECT_TRUE(outline.pending().empty());
  EXPECT_FALSE(outline.previewPending());
  EXPECT_EQ(label("outline-ops-body"), "Nothing is emitted while a line cannot be read.");
  EXPECT_FALSE(button("outline-apply")->isEnabled());
  EXPECT_TRUE(element("outline-problems")->isVisible());
  EXPECT_NE(element("outline-box")->styleSheet().indexOf(Ledger::lightScheme().error.name()), -1);
  // The dot instead of a change bar, and the wavy line.
  EXPECT_EQ(view().markersAtLine(line), 1u << 0);
  // The line above is the new phone field, readable and changed, so it has the bar.
  EXPECT_EQ(view().markersAtLine(line - 1), 1u << 1);
  page()->editor().setCursor(line, 3);
  settle();
  EXPECT_EQ(page()->editor().info().rfind("Line " + std::to_string(line + 1) + ": ", 0), 0u)
      << page()->editor().info();
}

TEST_F(OutlineScreenTest, ARefusedApplyNamesTheOperationAndChangesNothing) {
  openOutline();
  // The first operation is valid and the second refers to a field that does not exist, so the
  // batch fails after a step that would have worked alone.
  insertAfter(kCustomerHead, "  phone:phone\n  total=nosuch * 2\n");
  OutlinePage& outline = *page();
  ASSERT_EQ(outline.pending().size(), 2u);
  _loop.runFor(OutlinePage::kPreviewDelay);
  ASSERT_TRUE(outline.previews().has_value());
  ASSERT_EQ(outline.previews()->size(), 2u);
  EXPECT_FALSE((*outline.previews())[1].result.ok);
  EXPECT_NE(element("op-said 2"), nullptr);
  // The failed dry run is a notice and does not block Apply; the refusal checked below comes from
  // the real attempt.
  click("outline-apply");
  settle();
  // The index counts from 0 and the label from 1, so index 1 reads "operation 2".
  ASSERT_EQ(outline.failedAt(), std::optional<std::size_t>(1));
  ASSERT_TRUE(outline.refusal().has_value());
  EXPECT_EQ(label("outline-refusal"),
            "Refused at operation 2: " + *outline.refusal() + "\nNothing was applied.");
  EXPECT_EQ(outline.refusal()->rfind("error ", 0), 0u);
  // The valid first operation was not kept either: the batch goes in whole or not at all. The text
  // and both operations stay, ready to be corrected.
  EXPECT_EQ(store().model().entity("customer")->field("phone"), nullptr);
  EXPECT_TRUE(outline.dirty());
  EXPECT_EQ(outline.pending().size(), 2u);
}

class OutlineConsent : public OutlineScreenTest {
 protected:
  // Builds the case that needs consent: a text field holds "not a number" and is to become a
  // decimal, so Apply stops with one question. A failed ASSERT in here returns from this helper
  // alone, and the calling test goes on.
  void editNoteToNumber() {
    openOutline({{"set_field", Json{{"entity", "customer"}, {"name", "memo"}, {"type", "text"}}}});
    store().records().save("customer", Json{{"name", "Acme"}, {"memo", "not a number"}});
    store().changed();
    replaceText("  memo\n", "  memo:decimal\n");
    ASSERT_EQ(page()->pending().size(), 1u);
    click("outline-apply");
    settle();
    ASSERT_EQ(_consents.size(), 1u);
  }
};

TEST_F(OutlineConsent, KeepAsItIsEndsInTheRefusal) {
  editNoteToNumber();
  // The question is put in words for the user; the error code appears in the refusal, once the
  // answer is no.
  EXPECT_EQ(_consents[0].find("needs_consent"), std::string::npos) << _consents[0];
  answer(false);
  ASSERT_TRUE(page()->refusal().has_value());
  EXPECT_EQ(page()->refusal()->rfind("error needs_consent: ", 0), 0u);
  EXPECT_EQ(store().model().entity("customer")->field("memo")->type, FieldType::Text);
}

TEST_F(OutlineConsent, ChangeItAppliesTheBatchAgainConfirmingThatOperation) {
  editNoteToNumber();
  answer(true);
  // The refusal is dereferenced in the failure message alone, which is evaluated when the check
  // fails, so an empty one does no harm.
  EXPECT_FALSE(page()->refusal().has_value()) << *page()->refusal();
  EXPECT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  EXPECT_EQ(store().model().entity("customer")->field("memo")->type, FieldType::Decimal);
}

// The question outlives the page that asked it. A yes arriving after the page is gone must not
// apply the batch, so the field keeps its text type.
TEST_F(OutlineConsent, APageClosedWhileAskingDoesNothingMore) {
  editNoteToNumber();
  click("nav-history");
  settle();
  EXPECT_EQ(page(), nullptr);
  answer(true);
  EXPECT_EQ(store().model().entity("customer")->field("memo")->type, FieldType::Text);
}

// Twice the delay carries the loop past the moment at which the dry run would have started, so a
// timer left behind by the page would go off within the test.
TEST_F(OutlineScreenTest, APageClosedWithADryRunPendingRunsNothing) {
  openOutline();
  insertAfter(kCustomerHead, "  phone:phone\n");
  ASSERT_TRUE(page()->previewPending());
  click("nav-history");
  settle();
  EXPECT_EQ(page(), nullptr);
  // The timer was cancelled with the page: nothing runs on a dead page.
  _loop.runFor(OutlinePage::kPreviewDelay * 2);
  EXPECT_EQ(store().model().entity("customer")->field("phone"), nullptr);
}

TEST_F(OutlineScreenTest, TheTextFollowsTheModelUntilItIsEdited) {
  openOutline();
  // Without edits the page takes over the new text and stays unedited; the conflict below needs an
  // edit that is already under way.
  changeElsewhere({"set_field", Json{{"entity", "visit"}, {"name", "place"}}});
  EXPECT_NE(text().find("  place"), std::string::npos);
  EXPECT_FALSE(page()->dirty());

  conflictOnCustomerNote();
  // The text keeps the user's edit and is not overwritten by the change to the model; the conflict
  // is reported beside it and blocks Apply.
  EXPECT_NE(text().find("  note:date"), std::string::npos);
  EXPECT_EQ(page()->conflicts(), std::vector<std::string>{"customer.note"});
  EXPECT_EQ(label("outline-conflicts"),
            "Changed in the app while you edited: customer.note. Revert to start from the app "
            "as it is now, or leave it as the app has it.");
  EXPECT_FALSE(button("outline-apply")->isEnabled());
  // A further keystroke meets the same change of the model.
  insertAfter(kCustomerHead, "  phone:phone\n");
  EXPECT_EQ(page()->conflicts(), std::vector<std::string>{"customer.note"});
}

TEST_F(OutlineScreenTest, TheRegeneratedTextIsColouredFromItsFirstLine) {
  openOutline();
  // The type written out is left out of the regenerated text, so Apply puts
  // a new text into the editor.
  insertAfter("visit [log]\n", "  minutes:text\n");
  // Paints the old text first, so that Apply replaces a text that has already been coloured.
  page()->editor().repaint();
  click("outline-apply");
  settle();
  ASSERT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  ASSERT_EQ(text().find("minutes:text"), std::string::npos) << text();
  ASSERT_NE(text().find("  minutes"), std::string::npos) << text();
  page()->editor().repaint();
  settle();

  OutlineSyntax syntax;
  // Text and base are the same here, so the comparison editor starts without change marks or
  // problems.
  syntax.update(text(), text(), {});
  OutlineEditor fresh(syntax);
  fresh.load(text());
  fresh.syntaxChanged();
  fresh.view().SendScintilla(QsciScintilla::SCI_COLOURISE, 0UL, -1L);
  const long styled = view().SendScintilla(QsciScintilla::SCI_GETENDSTYLED);
  // Ensures that the coloured part reaches past the head of "visit"; with a shorter one the loop
  // below could pass without comparing the regenerated lines.
  ASSERT_GT(styled, view().lineStart(lineOf(text(), "visit [log]")));
  int coloured = 0;
  for (long at = 0; at < styled; ++at) {
    const auto position = static_cast<unsigned long>(at);
    const long style = view().SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position);
    // Counts the positions with a style other than 0, because two editors without colours would
    // agree as well.
    coloured += style != 0;
    EXPECT_EQ(style, fresh.view().SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position))
        << "line " << view().lineOfPosition(static_cast<int>(at));
  }
  EXPECT_GT(coloured, 0);
}

TEST_F(OutlineScreenTest, TheRegeneratedTextKeepsItsFolds) {
  openOutline();
  insertAfter("visit [log]\n", "  minutes:text\n");
  click("outline-apply");
  settle();
  ASSERT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  ASSERT_EQ(text().find("minutes:text"), std::string::npos) << text();

  OutlineSyntax syntax;
  syntax.update(text(), text(), {});
  OutlineEditor fresh(syntax);
  fresh.load(text());
  fresh.syntaxChanged();
  // Keeps the level number and the head flag and drops the other bits of the fold level, so that
  // the comparison is about the structure of the folds.
  constexpr long kLevel =
      QsciScintilla::SC_FOLDLEVELNUMBERMASK | QsciScintilla::SC_FOLDLEVELHEADERFLAG;
  int heads = 0;
  for (int line = 0; line < view().lineCount(); ++line) {
    const auto at = static_cast<unsigned long>(line);
    const long level = view().SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, at) & kLevel;
    heads += (level & QsciScintilla::SC_FOLDLEVELHEADERFLAG) != 0;
    EXPECT_EQ(level, fresh.view().SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, at) & kLevel)
        << "line " << line;
  }
  // Two texts without folds would also be equal, so the number of heads is fixed too.
  EXPECT_EQ(heads, 4);
}

TEST_F(OutlineScreenTest, TheGraphSideSharesTheSelectedEntity) {
  openOutline();
  OutlinePage& outline = *page();
  const int note = lineOf(text(), "  note");
  // The cursor is on a field inside "customer", and the graph selects the entity around it.
  outline.editor().setCursor(note, 2);
  click("outline-graph");
  settle();
  EXPECT_TRUE(outline.graphShown());
  EXPECT_EQ(outline.selectedEntity(), std::optional<std::string>("customer"));
  EXPECT_TRUE(button("outline-apply")->isHidden());
  // Moves the cursor away while the graph is shown. Back on the text side it must stand on the
  // head of the selected entity, which shows that the selection decides and not the place where
  // the cursor was left.
  outline.editor().setCursor(0, 0);
  click("outline-text");
  settle();
  EXPECT_FALSE(outline.graphShown());
  EXPECT_EQ(outline.editor().cursor(), std::make_pair(lineOf(text(), kCustomerHead), 0));
}

TEST_F(OutlineScreenTest, AnAutomationsPageLeadsToItsLine) {
  openOutline();
  click("nav-history");
  settle();
  // The page is closed at this point, so the shell has to open it before the cursor can be placed;
  // page() is therefore looked up anew.
  host().shell()->editInOutline("customer", "welcome");
  settle();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->editor().cursor().first, lineOf(text(), "  automation welcome"));
  click("nav-history");
  settle();
  host().shell()->editInOutline("nosuch", "welcome");
  settle();
  // An unknown entity still opens the page, with the cursor left at its start.
  EXPECT_EQ(page()->editor().cursor(), std::make_pair(0, 0));
}

TEST_F(OutlineScreenTest, TheHintIsReadWholeAtTheWindowsWidth) {
  openOutline();
  settle();
  auto* hint = element<QLabel>("outline-hint");
  ASSERT_NE(hint, nullptr);
  ASSERT_GT(hint->width(), 0);
  // U+2026 is the ellipsis that marks shortened text. The width is asserted first, since a label
  // without a layout would say nothing about the fit.
  EXPECT_FALSE(hint->text().contains(QChar(0x2026))) << hint->text().toStdString();
  EXPECT_EQ(hint->toolTip(), QString());
}

TEST_F(OutlineScreenTest, TheTextRegeneratedAfterApplyStartsAtItsFirstColumn) {
  openOutline();
  insertAfter(kCustomerHead, "  phone:phone\n");
  view().SendScintilla(QsciScintilla::SCI_SETXOFFSET, 300ul);
  // Confirms that the view really was scrolled sideways; otherwise the final 0 would prove
  // nothing.
  ASSERT_EQ(view().SendScintilla(QsciScintilla::SCI_GETXOFFSET), 300);
  click("outline-apply");
  settle();
  ASSERT_EQ(page()->status(), "applied 1 operation; outline regenerated from the model");
  EXPECT_EQ(view().SendScintilla(QsciScintilla::SCI_GETXOFFSET), 0);
}

}  // namespace
}  // namespace corvanta
