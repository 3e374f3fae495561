#pragma once
// The outline editor: a code editor over the outline text that colours the
// text by token kind, marks in its gutter the lines that cannot be read (a
// dot) and the lines changed against the text as last loaded from the model
// (a bar), underlines unreadable lines, folds each entity's block, offers
// completions in a popup of its own, describes the token at the cursor in
// the line under it, goes to a definition on F12 or Ctrl-click, and has a
// "Show" menu that folds away every entity but one.
//
// OutlineSyntax carries what the colouring and the marks need; the outline
// page owns it and feeds it after every parse, and the editor draws from
// it. All knowledge of the outline language comes from the core's outline
// help (tokens, folds, completions, descriptions, definitions).
//
// Lines: the view keeps a folded block as hidden lines of the same
// document, so a line number of the text is a line number of the view;
// moving the cursor into a folded block opens it.
//
// Element keys: "outline-editor", "outline-show" (the menu), "outline-hint",
// "outline-box" (the framed view), "outline-view", "outline-info",
// "outline-problems", "outline-completions" (the popup).
//
// Threading: the GUI thread. The syntax must outlive the editor.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_app/theme.h"
#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/tokens.h"

class QComboBox;
class QFrame;
class QLabel;

namespace corvanta {

namespace detail {
class OutlineView;
class OutlineLexer;
class CompletionPopup;
}  // namespace detail

// Parse problems as (line number from 1, message).
using OutlineProblems = std::vector<std::pair<int, std::string>>;

// The lines (from 0) of `current` that are new or changed against `base`:
// the differing middle after the common head and tail, narrowed by the
// longest common subsequence of the two middles while the product of their
// lengths is at most 400,000 (beyond that the whole middle). Lines that were
// only removed mark nothing.
std::set<int> changedLines(std::string_view base, std::string_view current);

// How a token kind is drawn.
struct TokenLook {
  QColor color;
  // 400 normal, 600 semi-bold, 700 bold.
  int weight = 400;
  bool italic = false;
};
TokenLook styleFor(OutlineTokenKind kind, const ColorScheme& scheme);

// What the colouring and the gutter marks draw from. One per outline page.
class OutlineSyntax {
 public:
  // Takes the text, the base text and the parse problems of the latest
  // parse. Answers false, changing nothing, when all three equal the last
  // ones; otherwise reads the tokens of the lines that differ from the last
  // text (all of them when the change reaches the first entity's head),
  // regroups the problems by line (a later problem of a line wins) and
  // recomputes the changed lines.
  bool update(std::string_view text, std::string_view base, const OutlineProblems& problems);

  // The tokens of a line (from 0) of the last text, in order; empty for a
  // line without tokens.
  const std::vector<OutlineToken>& tokensOf(int line) const;
  // The line's text in the last text; empty past its end.
  std::string_view lineOf(int line) const;
  // The problem message of a line (from 0), or null.
  const std::string* problemOf(int line) const;
  const std::map<int, std::string>& problems() const { return _problemsByLine; }
  const std::set<int>& changed() const { return _changed; }
  const std::string& text() const { return _lastText; }
  // The lines (from 0, both ends included) of the last text whose tokens
  // the last update read again; the other lines kept theirs, moved with the
  // text. Empty (first past last) when the text stayed.
  struct Lines {
    int first = 0;
    int last = -1;
    // Every line was read again.
    bool whole = false;
  };
  const Lines& reread() const { return _reread; }

 private:
  void retokenize(std::string_view text);
  void tokenizeAll();
  // The line of the last text that holds the byte offset.
  std::size_t lineAt(std::size_t offset) const;

  std::vector<std::vector<OutlineToken>> _tokensByLine;
  // Offset of each line's start in the last text, and one past its end.
  std::vector<std::size_t> _lineStarts;
  // The first line of the last text known to be content; edits below it
  // read only their own lines again.
  std::size_t _firstContent = 0;
  Lines _reread;
  std::map<int, std::string> _problemsByLine;
  std::set<int> _changed;
  std::string _lastText;
  std::string _lastBase;
  OutlineProblems _lastProblems;
};

class OutlineEditor final : public QWidget {
 public:
  explicit OutlineEditor(OutlineSyntax& syntax, QWidget* parent = nullptr);
  ~OutlineEditor() override;

  // The whole text.
  std::string text() const;
  // The same without a copy, valid until the text changes.
  std::string_view textView() const;
  // Replaces the text and forgets the undo history: a loaded text is no
  // undo step. The change is reported like any other.
  void load(const std::string& text);
  // Scrolls back to the start of the lines, the cursor to the start of its
  // line: after a load, or an apply that left the same text.
  void showLineStarts();
  // Called on every change of the text (not of the cursor).
  void onTextChanged(std::function<void()> listener) { _textListener = std::move(listener); }
  // The page's parse problems as texts ("line <n>: <message>").
  void setProblems(const std::vector<std::string>& problems);
  // Redraws colours, underlines, marks and folds after the syntax changed.
  void syntaxChanged();

  // The cursor as (line from 0, column in UTF-16 units).
  std::pair<int, int> cursor() const;
  // Moves the cursor, opening a fold that hides the line, and scrolls the
  // line to the middle when it is not in view.
  void setCursor(int line, int column);
  // The entity whose block holds the cursor, or none.
  std::optional<std::string> entityAtCursor() const;
  // The entities that have a fold, in text order.
  std::vector<std::string> entities() const;
  // Folds every entity block but this one's and puts the cursor on its head
  // line; none opens every block.
  void showOnly(const std::optional<std::string>& entity);
  std::optional<std::string> shownEntity() const { return _shownEntity; }
  // Moves the cursor to the entity's head line and gives the view the focus;
  // nothing for an entity that is not in the text.
  void reveal(const std::string& entity);
  // Moves the cursor to the automation's line under the entity (the entity's
  // head line when there is none) and gives the view the focus.
  void revealAutomation(const std::string& entity, const std::string& automation);
  // Moves the cursor to the definition of the token at the cursor; answers
  // whether there was one.
  bool goToDefinition();

  // The info line's text.
  const std::string& info() const { return _info; }
  // The completion shown, or null when the popup is closed.
  const OutlineCompletion* completion() const;
  // Takes the highlighted suggestion of the open popup.
  void acceptCompletion();

  detail::OutlineView& view() { return *_view; }

 private:
  void changed();
  void cursorMoved();
  void scheduleDescribe();
  void describe();
  void updateCompletion();
  void restyle();
  void redrawUnderlines();
  // Whether the last update may have changed the blocks that fold.
  bool foldsMayHaveChanged();
  void applyFolds();
  void redrawMarks();
  void refreshShowMenu();
  int lineStartingWith(const std::string& prefix, int from = 0) const;

  OutlineSyntax& _syntax;
  detail::OutlineView* _view = nullptr;
  detail::OutlineLexer* _lexer = nullptr;
  detail::CompletionPopup* _popup = nullptr;
  QComboBox* _show = nullptr;
  QFrame* _box = nullptr;
  QLabel* _infoLabel = nullptr;
  QLabel* _problemsLabel = nullptr;
  std::function<void()> _textListener;
  std::vector<std::string> _pageProblems;
  std::vector<OutlineFold> _folds;
  // Per line of the text as last folded: 'u' unindented, 'i' indented, 'b'
  // blank.
  std::vector<char> _foldShapes;
  std::vector<std::string> _entities;
  std::optional<std::string> _shownEntity;
  std::string _info;
  // Whether the info line is drawn in the error colour.
  bool _infoOnProblem = false;
  // Whether the box's border is in the error colour (none before the first
  // drawing).
  std::optional<bool> _boxOnProblem;
  // Grows with every change of the text: a cursor move without one is a
  // move alone.
  std::uint64_t _textGeneration = 0;
  std::uint64_t _seenGeneration = 0;
  // The generation the last key handled by the popup saw.
  std::uint64_t _keyGeneration = 0;
  bool _describePending = false;
};

}  // namespace corvanta
