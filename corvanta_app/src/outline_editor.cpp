/*
 * Joins a Scintilla view of the outline text with a Show menu, a completion popup, an info line
 * and a problem list. An edit raises _textGeneration, tells the text listener and schedules
 * describe(); key and caret handlers compare generations they remembered with it, to tell typing
 * from moving. Underlines, gutter marks and folds are brought up to date by syntaxChanged(), from
 * what the shared OutlineSyntax last read. The view counts positions in bytes, while line and
 * column pairs count columns in UTF-16 units; cursor() converts from the first to the second.
 */
#include "corvanta_app/outline_editor.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "base/regex.h"
#include "base/text.h"
#include "lines_label.h"
#include "outline_completion.h"
#include "outline_view.h"
#include "page_parts.h"

namespace corvanta {
namespace {

constexpr const char* kEditorHint =
    "Tab takes a suggestion \u00b7 Ctrl-click or F12 goes to a definition";
constexpr const char* kDefinitionHint = "   \u00b7   Ctrl-click or F12: go to its definition";
// Marker numbers are also bit positions in the margin's marker mask, so the two must differ.
constexpr int kProblemDot = 0;
constexpr int kChangeBar = 1;
// Scintilla leaves indicators from 8 up to the application; the lower ones are for lexers.
constexpr int kWavy = 8;
constexpr int kMarksMargin = 1;
constexpr int kFoldMargin = 2;
constexpr int kMarksWidth = 8;
constexpr int kFoldWidth = 18;
// Scintilla's base fold level: a line at this number is outside every block, and one more is one
// level in.
constexpr int kFoldBase = 0x400;

// A line without a space is returned whole, since find() then answers npos.
std::string firstWord(std::string_view line) { return std::string(line.substr(0, line.find(' '))); }

// ASCII only: a byte of a multi-byte UTF-8 character is not a name character.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::isAsciiDigit(c) || c == '_';
}

// The text with every character that is not a letter or digit escaped.
std::string escapedForPattern(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The underscore is a name character but is escaped as well: "a-b_1" becomes "a\-b\_1".
    if (!isNameChar(c) || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Builds the widgets from top to bottom, then hooks the view's keys, focus and signals. The
// callbacks capture `this`, so the destructor has to take them off again.
OutlineEditor::OutlineEditor(OutlineSyntax& syntax, QWidget* parent)
    : QWidget(parent), _syntax(syntax) {
  setObjectName("outline-editor");
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(new QLabel("Show", this));
  _show = new QComboBox(this);
  _show->setObjectName("outline-show");
  _show->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  _show->addItem("everything");
  // activated fires for the person's choice, not for an index set by code. Index 0 is
  // "everything", so entry i stands for _entities[i - 1]; the menu and _entities must therefore
  // change together.
  QObject::connect(_show, &QComboBox::activated, this, [this](int index) {
    showOnly(index <= 0
                 ? std::nullopt
                 : std::optional<std::string>(_entities[static_cast<std::size_t>(index - 1)]));
  });
  row->addWidget(_show);
  // Two lines where one is too narrow: the hint is read whole.
  auto* hint = new detail::LinesLabel(2, this);
  hint->setObjectName("outline-hint");
  hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  hint->setStyleSheet(QString("color: %1;").arg(scheme.outline.name()));
  hint->setFullText(kEditorHint);
  row->addWidget(hint, 1);
  column->addLayout(row);

  _box = new QFrame(this);
  _box->setObjectName("outline-box");
  auto* boxLayout = new QVBoxLayout(_box);
  boxLayout->setContentsMargins(1, 1, 1, 1);
  _view = new detail::OutlineView(_box);
  _view->setObjectName("outline-view");
  _view->setUtf8(true);
  _view->setPaper(scheme.surface);
  _view->setColor(scheme.onSurface);
  _lexer = new detail::OutlineLexer(_syntax, scheme, _view);
  _view->setLexer(_lexer);
  _view->setWrapMode(QsciScintilla::WrapNone);
  // The sideways scroll follows the widest line shown, not a fixed width:
  // short lines show no scroll bar.
  _view->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1ul);
  _view->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, 1ul);
  _view->setTabWidth(2);
  _view->setIndentationsUseTabs(false);
  _view->setCaretForegroundColor(scheme.primary);
  QColor selection = scheme.primary;
  // 64 of 255 is about a quarter opaque. With the selection's own text colour reset below, the
  // token colours stay readable under it.
  selection.setAlpha(64);
  _view->setSelectionBackgroundColor(selection);
  _view->resetSelectionForegroundColor();
  _view->setMarginType(0, QsciScintilla::NumberMargin);
  _view->setMarginWidth(0, QString("00000"));
  _view->setMarginsForegroundColor(scheme.outline);
  _view->setMarginsBackgroundColor(scheme.surface);
  _view->setMarginsFont(Ledger::mono(9));
  _view->setMarginType(kMarksMargin, QsciScintilla::SymbolMargin);
  _view->setMarginWidth(kMarksMargin, kMarksWidth);
  // The mask is 1 | 2 = 3, so this margin shows the dot and the bar and no other marker.
  _view->setMarginMarkerMask(kMarksMargin, (1 << kProblemDot) | (1 << kChangeBar));
  _view->markerDefine(QsciScintilla::Circle, kProblemDot);
  _view->setMarkerBackgroundColor(scheme.error, kProblemDot);
  _view->setMarkerForegroundColor(scheme.error, kProblemDot);
  _view->markerDefine(QsciScintilla::LeftRectangle, kChangeBar);
  _view->setMarkerBackgroundColor(scheme.primary, kChangeBar);
  _view->setMarkerForegroundColor(scheme.primary, kChangeBar);
  _view->setFolding(QsciScintilla::BoxedTreeFoldStyle, kFoldMargin);
  // Set after setFolding(), which gives the fold margin a width of its own.
  _view->setMarginWidth(kFoldMargin, kFoldWidth);
  _view->setFoldMarginColors(scheme.surface, scheme.surface);
  _view->indicatorDefine(QsciScintilla::SquiggleIndicator, kWavy);
  _view->setIndicatorForegroundColor(scheme.error, kWavy);
  boxLayout->addWidget(_view);
  column->addWidget(_box, 1);

  auto* info = new detail::LinesLabel(2, this);
  info->setObjectName("outline-info");
  info->setFont(Ledger::mono(9));
  info->setFullText(" ");
  _infoLabel = info;
  column->addWidget(_infoLabel);
  auto* problems = new detail::LinesLabel(6, this);
  problems->setObjectName("outline-problems");
  problems->setProperty("role", "error");
  problems->hide();
  _problemsLabel = problems;
  column->addWidget(_problemsLabel);

  _popup = new detail::CompletionPopup(scheme, this);
  // The row index is not needed: the popup has already made the clicked row current, and
  // acceptCompletion() reads that.
  _popup->chosen = [this](int) { acceptCompletion(); };
  // Answers true for a key it has used up and false for one the view should still handle. F12
  // works with or without the popup; the other keys are taken only while it is open.
  _view->beforeKey = [this](QKeyEvent* event) {
    if (event->key() == Qt::Key_F12) {
      goToDefinition();
      return true;
    }
    if (!_popup->isVisible()) return false;
    switch (event->key()) {
      case Qt::Key_Up:
        _popup->moveHighlight(-1);
        return true;
      case Qt::Key_Down:
        _popup->moveHighlight(1);
        return true;
      case Qt::Key_Tab:
        acceptCompletion();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A word that is complete as typed ends its line; the longer
        // suggestions that begin with it stay one Tab away.
        if (_popup->completion().wordIsCandidate) {
          _popup->hide();
          return false;
        }
        acceptCompletion();
        return true;
      case Qt::Key_Escape:
        _popup->hide();
        return true;
      default:
        return false;
    }
  };
  _view->afterKey = [this](QKeyEvent* event) {
    const bool modifierOnly = event->key() == Qt::Key_Control || event->key() == Qt::Key_Shift ||
                              event->key() == Qt::Key_Alt || event->key() == Qt::Key_Meta;
    if (modifierOnly) return;
    // A generation that moved since the last key means this key edited the text, so the
    // suggestions are worked out again. A key that only moved the caret closes the popup, and a
    // modifier pressed alone leaves it as it is.
    if (_textGeneration != _keyGeneration) {
      _keyGeneration = _textGeneration;
      return updateCompletion();
    }
    _popup->hide();
  };
  _view->focusLost = [this] { _popup->hide(); };
  QObject::connect(_view, &QsciScintilla::textChanged, this, [this] { changed(); });
  QObject::connect(_view, &QsciScintilla::cursorPositionChanged, this,
                   [this](int, int) { cursorMoved(); });
  redrawMarks();
}

OutlineEditor::~OutlineEditor() {
  // The view is a child widget and is deleted by the QWidget base, after this class's own members
  // are gone. Its callbacks are cleared first, so that none of them runs on a destroyed member.
  _textListener = nullptr;
  _view->beforeKey = nullptr;
  _view->afterKey = nullptr;
  _view->focusLost = nullptr;
  // The view's signals must not reach a half-destroyed editor.
  QObject::disconnect(_view, nullptr, this, nullptr);
}

std::string OutlineEditor::text() const { return std::string(_view->bytes()); }

// Copies nothing and owns nothing: a caller that keeps the text past an edit needs text() instead.
std::string_view OutlineEditor::textView() const { return _view->bytes(); }

void OutlineEditor::load(const std::string& text) {
  // A text set anew drops the view's fold levels, also of the lines the
  // syntax finds unchanged: the folds are laid again over the whole text.
  _foldShapes.clear();
  _view->setText(QString::fromStdString(text));
  // Undo must not lead back to the text that was there before the load.
  _view->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
  // A text set anew starts at its first column: a view left scrolled
  // sideways would show every line cut at its start.
  showLineStarts();
  // Counts the load as already seen. Otherwise the next key, even an arrow, would look like typing
  // and could open the popup.
  _keyGeneration = _textGeneration;
}

void OutlineEditor::showLineStarts() {
  int line = 0;
  int index = 0;
  _view->getCursorPosition(&line, &index);
  // The caret goes to column 0 before the offset is reset, because moving it may scroll the view
  // sideways.
  if (index != 0) _view->setCursorPosition(line, 0);
  _view->SendScintilla(QsciScintilla::SCI_SETXOFFSET, 0ul);
}

void OutlineEditor::setProblems(const std::vector<std::string>& problems) {
  // The same problems again change nothing, so callers may repeat the call freely.
  if (problems == _pageProblems) return;
  _pageProblems = problems;
  std::string all;
  for (const std::string& problem : problems) all += (all.empty() ? "" : "\n") + problem;
  static_cast<detail::LinesLabel*>(_problemsLabel)->setFullText(QString::fromStdString(all));
  _problemsLabel->setVisible(!problems.empty());
  // Page problems belong to no line: they add no dot, but redrawMarks() turns the box's border to
  // the error colour for them.
  redrawMarks();
}

void OutlineEditor::changed() {
  // Raised before the listener runs, so that code called from it already sees the new generation.
  ++_textGeneration;
  if (_textListener) _textListener();
  scheduleDescribe();
}

void OutlineEditor::cursorMoved() {
  // An edit raises _textGeneration, so a caret move that comes with it finds the two numbers
  // different. Only a move without an edit since the last one can be a jump.
  const bool moveAlone = _textGeneration == _seenGeneration;
  _seenGeneration = _textGeneration;
  const bool ctrl = (_view->inputModifiers() & Qt::ControlModifier) != 0;
  if (moveAlone && ctrl && !_view->hasSelectedText()) {
    // A click or a move with Ctrl held is a go-to-definition, once the
    // click is over.
    _view->clearInputModifiers();
    QPointer<OutlineEditor> alive(this);
    QTimer::singleShot(0, this, [alive] {
      if (alive) alive->goToDefinition();
    });
  }
  scheduleDescribe();
}

void OutlineEditor::scheduleDescribe() {
  // One keystroke usually changes both text and caret; the flag folds their requests into a single
  // describe() when the event loop is next reached.
  if (_describePending) return;
  _describePending = true;
  QPointer<OutlineEditor> alive(this);
  QTimer::singleShot(0, this, [alive] {
    if (!alive) return;
    // Cleared before describe() runs, so that a change made from then on can schedule another
    // pass.
    alive->_describePending = false;
    alive->describe();
  });
}

void OutlineEditor::describe() {
  const auto [line, column] = cursor();
  const std::string_view all = _view->bytes();
  std::string info;
  try {
    // The definition hint is added only to a line that has a description and whose cursor position
    // leads to a definition. Text that cannot be read shows no description instead of passing the
    // exception on.
    info = outlineDescribe(all, line, column).value_or("");
    if (!info.empty() && outlineDefinition(all, line, column)) info += kDefinitionHint;
  } catch (const std::exception&) {
    info.clear();
  }
  const std::string* problem = _syntax.problemOf(line);
  if (problem != nullptr) info = "Line " + std::to_string(line + 1) + ": " + *problem;
  const bool onProblem = problem != nullptr;
  // Setting a style sheet restyles the label, so it is done only the first time and when the
  // colour has to switch.
  if (onProblem != _infoOnProblem || _infoLabel->styleSheet().isEmpty()) {
    _infoOnProblem = onProblem;
    const ColorScheme& scheme = Ledger::schemeOf(*this);
    _infoLabel->setStyleSheet(
        QString("font-size: 9pt; color: %1;")
            .arg((onProblem ? scheme.error : scheme.onSurfaceVariant).name()));
  }
  if (info == _info && !_info.empty()) return;
  _info = info;
  static_cast<detail::LinesLabel*>(_infoLabel)
      ->setFullText(QString::fromStdString(info.empty() ? " " : info));
}

std::pair<int, int> OutlineEditor::cursor() const {
  const int position = _view->caretPosition();
  const int line = _view->lineOfPosition(position);
  const std::string_view bytes = _view->lineBytes(line);
  const auto offset = static_cast<std::size_t>(std::max(position - _view->lineStart(line), 0));
  // The byte offset in the line becomes a UTF-16 column: after "é=" the caret is 3 bytes in but at
  // column 2, and a character outside the basic plane counts as 2.
  return {line, static_cast<int>(base::utf16Length(bytes.substr(0, offset)))};
}

void OutlineEditor::setCursor(int line, int column) {
  line = std::clamp(line, 0, std::max(_view->lineCount() - 1, 0));
  // Unfolds the block around the line first; the caret would otherwise land on a hidden line.
  _view->SendScintilla(QsciScintilla::SCI_ENSUREVISIBLE, static_cast<unsigned long>(line));
  _view->moveCaret(_view->positionOf(line, column));
  _view->bringIntoView(line);
  describe();
}

std::optional<std::string> OutlineEditor::entityAtCursor() const {
  static const base::Regex head =
      base::Regex::fixed(R"(^([a-z][a-z0-9_]*)\s+\[)", base::Regex::Mode::Ascii);
  // Walks up from the cursor to the nearest unindented "name [" line, so any line of a block finds
  // its own head. Above the first head there is no entity, and the answer is nullopt.
  for (int line = std::min(cursor().first, _view->lineCount() - 1); line >= 0; --line) {
    const auto found = head.search(_view->lineBytes(line));
    if (found && *found) return std::string((*found)->str(1));
  }
  return std::nullopt;
}

std::vector<std::string> OutlineEditor::entities() const { return _entities; }

void OutlineEditor::showOnly(const std::optional<std::string>& entity) {
  // Starts from a fully open text, so a block folded for an earlier choice does not stay closed.
  // Without an entity this is the whole job.
  _view->SendScintilla(QsciScintilla::SCI_FOLDALL, QsciScintilla::SC_FOLDACTION_EXPAND);
  if (entity) {
    for (auto fold = _folds.rbegin(); fold != _folds.rend(); ++fold) {
      // The chosen entity's fold is the one left open. A name that heads no fold leaves them all
      // closed.
      if (firstWord(_view->lineBytes(fold->headLine)) == *entity) continue;
      _view->SendScintilla(QsciScintilla::SCI_FOLDLINE, static_cast<unsigned long>(fold->headLine),
                           static_cast<long>(QsciScintilla::SC_FOLDACTION_CONTRACT));
    }
    for (int line = 0; line < _view->lineCount(); ++line) {
      // The first line that begins with the name takes the caret, and later ones are not looked
      // at.
      if (firstWord(_view->lineBytes(line)) != *entity) continue;
      setCursor(line, 0);
      break;
    }
  }
  _shownEntity = entity;
  refreshShowMenu();
}

int OutlineEditor::lineStartingWith(const std::string& prefix, int from) const {
  for (int line = std::max(from, 0); line < _view->lineCount(); ++line) {
    if (_view->lineBytes(line).starts_with(prefix)) return line;
  }
  return -1;
}

void OutlineEditor::reveal(const std::string& entity) {
  // The " [" belongs to the prefix: with the bare name, "task" would also find "task_list [".
  // Without a match, caret and focus stay where they are.
  const int line = lineStartingWith(entity + " [");
  if (line < 0) return;
  setCursor(line, 0);
  _view->setFocus();
}

void OutlineEditor::revealAutomation(const std::string& entity, const std::string& automation) {
  const int head = lineStartingWith(entity + " [");
  if (head < 0) return;
  // The entity's head is the fallback when no automation line matches or the pattern does not
  // compile.
  int target = head;
  // The name is escaped because it is put into a pattern. The closing class makes it end there, so
  // "send" matches "automation send:" but not "automation send_all:".
  const base::Result<base::Regex> pattern = base::Regex::compile(
      R"(^\s+automation )" + escapedForPattern(automation) + "[ :(]", base::Regex::Mode::Ascii);
  for (int line = head; pattern && line < _view->lineCount(); ++line) {
    if (pattern->matches(_view->lineBytes(line))) {
      target = line;
      break;
    }
  }
  setCursor(target, 0);
  _view->setFocus();
}

bool OutlineEditor::goToDefinition() {
  const auto [line, column] = cursor();
  std::optional<OutlinePosition> found;
  // Text that cannot be read counts as having no definition: the answer is false and the caret
  // stays.
  try {
    found = outlineDefinition(_view->bytes(), line, column);
  } catch (const std::exception&) {
    found.reset();
  }
  if (!found) return false;
  setCursor(found->line, found->column);
  return true;
}

const OutlineCompletion* OutlineEditor::completion() const {
  // The popup keeps its last completion after it is hidden, so visibility decides whether there is
  // one. The pointer leads into the popup, whose next showCompletion() replaces the content.
  return _popup->isVisible() ? &_popup->completion() : nullptr;
}

void OutlineEditor::updateCompletion() {
  const auto [line, column] = cursor();
  const int caret = _view->caretPosition();
  const std::string_view lineText = _view->lineBytes(line);
  const std::string before(lineText.substr(
      0, std::min(lineText.size(), static_cast<std::size_t>(caret - _view->lineStart(line)))));
  // Two ways to open: a name character just before the caret, or text that invites suggestions.
  // After "kind: " neither holds and the popup closes, while "kind:" invites.
  const bool typing = !before.empty() && isNameChar(before.back());
  const bool invited = detail::invitesSuggestions(before);
  if (!typing && !invited) return _popup->hide();
  OutlineCompletion found;
  try {
    found = outlineCompletions(_view->bytes(), line, column);
  } catch (const std::exception&) {
    return _popup->hide();
  }
  // An empty word would offer suggestions for nothing typed, so it needs the invitation.
  if (found.suggestions.empty() || (found.word.empty() && !invited)) return _popup->hide();
  const auto x = static_cast<int>(
      _view->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, static_cast<long>(caret)));
  const auto y = static_cast<int>(
      _view->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, static_cast<long>(caret)));
  const auto lineHeight = static_cast<int>(
      _view->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, static_cast<unsigned long>(line)));
  // Comes before the placing below, because it sets the size that the placing reads.
  _popup->showCompletion(std::move(found));
  QPoint at = _view->viewport()->mapTo(this, QPoint(x, y + lineHeight));
  // Keeps the popup inside the editor: at a width of 600 and a popup of 380, x is at most 220. An
  // editor narrower than the popup puts it at 0.
  at.setX(std::clamp(at.x(), 0, std::max(0, width() - _popup->width())));
  // Above the line when it would not fit below.
  if (at.y() + _popup->height() > height())
    at.setY(std::max(0, at.y() - lineHeight - _popup->height()));
  _popup->move(at);
}

void OutlineEditor::acceptCompletion() {
  const int row = _popup->currentRow();
  const OutlineCompletion& shown = _popup->completion();
  // With no current row there is nothing to insert, and the popup just closes.
  if (row < 0 || static_cast<std::size_t>(row) >= shown.suggestions.size()) return _popup->hide();
  const std::string chosen = shown.suggestions[static_cast<std::size_t>(row)].text;
  const int caret = _view->caretPosition();
  // The typed word lies directly before the caret and is replaced whole. With the caret at byte 12
  // and the word "sta", bytes 9 to 12 are selected; the size must be in bytes, as the positions
  // are.
  const int start = std::max(caret - static_cast<int>(shown.word.size()), 0);
  _popup->hide();
  _view->SendScintilla(QsciScintilla::SCI_SETSEL, static_cast<unsigned long>(start),
                       static_cast<long>(caret));
  _view->replaceSelectedText(QString::fromStdString(chosen));
  // Counts the insertion as seen, so that the next key which edits nothing does not open the popup
  // again.
  _keyGeneration = _textGeneration;
  _view->setFocus();
}

// Each step reads line numbers from _syntax and applies them to the view, so the syntax must have
// read the view's present text before this is called.
void OutlineEditor::syntaxChanged() {
  restyle();
  redrawUnderlines();
  redrawMarks();
  applyFolds();
}

void OutlineEditor::restyle() {
  const OutlineSyntax::Lines& read = _syntax.reread();
  if (read.whole) {
    // Every line may colour differently: the view styles them again as they
    // are drawn, from the first line on.
    _view->SendScintilla(QsciScintilla::SCI_STARTSTYLING, 0UL);
    _view->viewport()->update();
    return;
  }
  // first > last is the empty range: nothing was read again.
  if (read.first > read.last || read.first >= _view->lineCount()) return;
  const int start = _view->lineStart(read.first);
  // The view has not styled as far as these lines (a text set anew starts
  // unstyled): it styles them with the lines before them as they are drawn.
  // Styling them alone would count the lines before them styled, plain.
  if (_view->SendScintilla(QsciScintilla::SCI_GETENDSTYLED) < start) {
    _view->viewport()->update();
    return;
  }
  // Only the lines read again change their colours; the others' colours
  // moved with the text. Scintilla redraws the lines whose styles changed.
  const int last = std::min(read.last, _view->lineCount() - 1);
  // Styling ends where the next line starts, so the line break is covered too; the last line has
  // no next one and ends with the text.
  const int end = last + 1 < _view->lineCount() ? _view->lineStart(last + 1)
                                                : static_cast<int>(_view->bytes().size());
  _lexer->styleText(start, end);
}

namespace {

// Byte ranges [from, to) of the text.
using Ranges = std::vector<std::pair<long, long>>;

// The runs of the text that carry the indicator.
Ranges indicatorRuns(detail::OutlineView& view, int indicator) {
  Ranges runs;
  const auto length = static_cast<long>(view.bytes().size());
  const auto which = static_cast<unsigned long>(indicator);
  for (long at = 0; at < length;) {
    // Answers the end of the stretch around `at`, whether that stretch carries the indicator or
    // not, so the loop steps through both kinds and keeps the marked ones.
    const long end = view.SendScintilla(QsciScintilla::SCI_INDICATOREND, which, at);
    // An end that does not lie past `at` would keep the loop going forever.
    if (end <= at) break;
    if (view.SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, which, at) != 0)
      runs.emplace_back(at, end);
    at = end;
  }
  return runs;
}

// The lines that carry the marker.
std::set<int> markedLines(detail::OutlineView& view, int marker) {
  std::set<int> lines;
  // The search takes a bit mask, not a marker number: marker 1 is mask 2. It answers a negative
  // line when there are no more.
  const long mask = 1L << marker;
  for (long line = view.SendScintilla(QsciScintilla::SCI_MARKERNEXT, 0UL, mask); line >= 0;
       line = view.SendScintilla(QsciScintilla::SCI_MARKERNEXT,
                                 static_cast<unsigned long>(line + 1), mask)) {
    lines.insert(static_cast<int>(line));
  }
  return lines;
}

// Puts the marker on exactly the wanted lines, touching only the lines that
// change: each change redraws its own line of the gutter.
void syncMarker(detail::OutlineView& view, int marker, const std::set<int>& wanted) {
  const std::set<int> now = markedLines(view, marker);
  for (const int line : now) {
    if (wanted.contains(line)) continue;
    // Lines joined by an edit may carry the marker twice.
    while ((view.markersAtLine(line) & (1U << marker)) != 0) view.markerDelete(line, marker);
  }
  for (const int line : wanted) {
    if (!now.contains(line)) view.markerAdd(line, marker);
  }
}

}  // namespace

void OutlineEditor::redrawUnderlines() {
  // The wavy line under each unreadable line (a line without text gets one
  // character's), joined where they touch, as the view keeps them.
  Ranges wanted;
  for (const auto& [line, message] : _syntax.problems()) {
    if (line < 0 || line >= _view->lineCount()) continue;
    const long start = _view->lineStart(line);
    const long end = start + std::max(static_cast<long>(_view->lineBytes(line).size()), 1L);
    // Only the last range is compared, so this relies on the problems coming in line order. [40,
    // 53) followed by [53, 60) becomes [40, 60), the single run the view would report.
    if (!wanted.empty() && wanted.back().second >= start) {
      wanted.back().second = std::max(wanted.back().second, end);
    } else {
      wanted.emplace_back(start, end);
    }
  }
  const Ranges now = indicatorRuns(*_view, kWavy);
  if (now == wanted) return;
  // The clear and fill messages act on the current indicator, so it has to be chosen first.
  _view->SendScintilla(QsciScintilla::SCI_SETINDICATORCURRENT, static_cast<unsigned long>(kWavy));
  // Old runs are cleared before new ones are filled. With [10, 20) replaced by [15, 30), the other
  // order would wipe 15 to 20 again.
  for (const auto& [from, to] : now) {
    if (std::find(wanted.begin(), wanted.end(), std::pair(from, to)) != wanted.end()) continue;
    _view->SendScintilla(QsciScintilla::SCI_INDICATORCLEARRANGE, static_cast<unsigned long>(from),
                         to - from);
  }
  for (const auto& [from, to] : wanted) {
    if (std::find(now.begin(), now.end(), std::pair(from, to)) != now.end()) continue;
    _view->SendScintilla(QsciScintilla::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(from),
                         to - from);
  }
}

void OutlineEditor::redrawMarks() {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  std::set<int> dots;
  for (const auto& [line, message] : _syntax.problems()) {
    if (line >= 0 && line < _view->lineCount()) dots.insert(dots.end(), line);
  }
  std::set<int> bars;
  for (const int line : _syntax.changed()) {
    // A line with a problem shows its dot only, even when it has also changed.
    if (line < _view->lineCount() && !dots.contains(line)) bars.insert(bars.end(), line);
  }
  syncMarker(*_view, kProblemDot, dots);
  syncMarker(*_view, kChangeBar, bars);
  const bool problems = !_syntax.problems().empty() || !_pageProblems.empty();
  // Restyling the box restyles the view in it: only when the border changes.
  if (_boxOnProblem == problems) return;
  _boxOnProblem = problems;
  const QColor border = problems ? scheme.error : scheme.outlineVariant;
  _box->setStyleSheet(QString("QFrame#outline-box { border: 1px solid %1; background: %2; }")
                          .arg(border.name(), scheme.surface.name()));
}

namespace {

// What a line is to the folds: only an unindented line can head a block,
// an indented line with text continues one, and a blank line ends it.
char foldShape(std::string_view line) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  // An empty line counts as blank here, which also keeps front() below from being called on it.
  if (std::all_of(line.begin(), line.end(), space)) return 'b';
  return space(line.front()) ? 'i' : 'u';
}

}  // namespace

// Compares the lines read again with their remembered shapes and stores the new ones. That makes
// it a one-time question: asked again for the same reading, it may answer differently.
bool OutlineEditor::foldsMayHaveChanged() {
  const OutlineSyntax::Lines& read = _syntax.reread();
  const auto lines = static_cast<std::size_t>(_view->lineCount());
  if (read.first > read.last) return false;
  // A different line count shifts the remembered shapes, so all are read anew. load() relies on
  // this: it empties _foldShapes to force the full pass.
  bool changed = read.whole || lines != _foldShapes.size();
  if (changed) _foldShapes.assign(lines, 'b');
  const int from = changed ? 0 : read.first;
  const int to =
      changed ? static_cast<int>(lines) - 1 : std::min(read.last, static_cast<int>(lines) - 1);
  for (int line = from; line <= to; ++line) {
    char& shape = _foldShapes[static_cast<std::size_t>(line)];
    const char now = foldShape(_syntax.lineOf(line));
    // An edit inside an indented line leaves every block as it was; an
    // unindented line may have become a head or stopped being one.
    changed = changed || now != shape || now == 'u';
    shape = now;
  }
  return changed;
}

void OutlineEditor::applyFolds() {
  if (!foldsMayHaveChanged()) return;
  _folds = outlineFolds(_view->bytes());
  const int lines = _view->lineCount();
  std::vector<int> levels(static_cast<std::size_t>(lines), kFoldBase);
  for (const OutlineFold& fold : _folds) {
    if (fold.headLine < 0 || fold.headLine >= lines) continue;
    levels[static_cast<std::size_t>(fold.headLine)] =
        kFoldBase | QsciScintilla::SC_FOLDLEVELHEADERFLAG;
    for (int line = fold.headLine + 1; line < std::min(fold.endLine, lines); ++line) {
      levels[static_cast<std::size_t>(line)] = kFoldBase + 1;
    }
  }
  for (int line = 0; line < lines; ++line) {
    // The mask drops the other flag bits, so that only number and header flag are compared and
    // just the lines that differ are written.
    const long now =
        _view->SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, static_cast<unsigned long>(line)) &
        (QsciScintilla::SC_FOLDLEVELNUMBERMASK | QsciScintilla::SC_FOLDLEVELHEADERFLAG);
    const int wanted = levels[static_cast<std::size_t>(line)];
    if (now != wanted) {
      _view->SendScintilla(QsciScintilla::SCI_SETFOLDLEVEL, static_cast<unsigned long>(line),
                           static_cast<long>(wanted));
    }
  }
  std::vector<std::string> names;
  for (const OutlineFold& fold : _folds)
    names.push_back(firstWord(_view->lineBytes(fold.headLine)));
  // The menu is rebuilt only when the names or their order changed, not on each edit inside a
  // block.
  if (names != _entities) {
    _entities = std::move(names);
    refreshShowMenu();
  }
}

void OutlineEditor::refreshShowMenu() {
  // Clearing and refilling changes the current index, and none of that may go out as a signal.
  const QSignalBlocker quiet(_show);
  _show->clear();
  _show->addItem("everything");
  // Stays at "everything" when no entity is chosen or the chosen one is gone from the text. The +
  // 1 below makes room for that first entry.
  int current = 0;
  for (std::size_t i = 0; i < _entities.size(); ++i) {
    _show->addItem(QString::fromStdString("only " + _entities[i]));
    if (_shownEntity == _entities[i]) current = static_cast<int>(i) + 1;
  }
  _show->setCurrentIndex(current);
}

}  // namespace corvanta
