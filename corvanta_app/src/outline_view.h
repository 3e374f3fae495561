#pragma once
// The outline editor's pieces on the code-editor view (QScintilla): the
// view itself, which hands its keys to the editor first (the completion
// popup and F12), and the lexer that colours each line from the syntax's
// tokens of that line.
//
// Threading: the GUI thread.

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

#include <functional>
#include <string>
#include <string_view>

#include "corvanta_app/outline_editor.h"
#include "corvanta_app/theme.h"

namespace corvanta::detail {

class OutlineView final : public QsciScintilla {
 public:
  explicit OutlineView(QWidget* parent);

  // Runs before the view handles a key; answering true swallows it.
  std::function<bool(QKeyEvent*)> beforeKey;
  // Runs after the view handled a key that was not swallowed.
  std::function<void(QKeyEvent*)> afterKey;
  // Runs when the view loses the keyboard focus.
  std::function<void()> focusLost;

  // The document's bytes (UTF-8), without a copy while the text stays.
  std::string_view bytes() const;
  int lineCount() const;
  // The byte position of a line's start, and the line of a byte position.
  int lineStart(int line) const;
  int lineOfPosition(int position) const;
  // A line's bytes without its line feed.
  std::string_view lineBytes(int line) const;
  // The byte position of (line, UTF-16 column), clamped to the line.
  int positionOf(int line, int column) const;
  int caretPosition() const;
  // Moves the caret (and the selection's anchor) to a byte position.
  void moveCaret(int position);
  // The modifiers held at the latest key or mouse press in the view.
  Qt::KeyboardModifiers inputModifiers() const { return _inputModifiers; }
  // Forgets them, so that a move they caused is acted on once.
  void clearInputModifiers() { _inputModifiers = Qt::NoModifier; }

  // Opens any fold hiding the line and scrolls it to the middle when it is
  // not in view.
  void bringIntoView(int line);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Qt::KeyboardModifiers _inputModifiers;
};

// Styles 1 to 15 are the token kinds in their order; 0 is plain text.
class OutlineLexer final : public QsciLexerCustom {
 public:
  OutlineLexer(const OutlineSyntax& syntax, const ColorScheme& scheme, QObject* parent);

  const char* language() const override { return "outline"; }
  QString description(int style) const override;
  QColor defaultColor(int style) const override;
  QFont defaultFont(int style) const override;
  QColor defaultPaper(int style) const override;
  void styleText(int start, int end) override;

 private:
  // Styles one line that starts at `lineStart`.
  void styleLine(int line, std::string_view bytes);

  const OutlineSyntax& _syntax;
  const ColorScheme& _scheme;
};

// The style of a token kind in the lexer.
int styleOfKind(OutlineTokenKind kind);

}  // namespace corvanta::detail
