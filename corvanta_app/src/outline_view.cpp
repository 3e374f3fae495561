/*
 * Gives a QScintilla editor access to its text as bytes and colours it from tokens that
 * OutlineSyntax has already computed. OutlineView turns Scintilla messages into lines, positions
 * and string views, and offers hooks around key presses and the loss of focus. OutlineLexer does
 * no tokenizing: it widens the range to whole lines, checks that view and syntax hold the same
 * bytes, and turns token columns, counted in UTF-16 units, into byte lengths.
 */
#include "outline_view.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>

#include <algorithm>

#include "base/text.h"

namespace corvanta::detail {
namespace {

// Must match the number of OutlineTokenKind values: styles 1 to 15 stand for kinds, and a number
// above that gets the plain look.
constexpr int kKindCount = 15;

}  // namespace

// Shifted by one to keep style 0 for plain text; the lexer's methods subtract it again.
int styleOfKind(OutlineTokenKind kind) { return static_cast<int>(kind) + 1; }

OutlineView::OutlineView(QWidget* parent) : QsciScintilla(parent) {}

// A view into Scintilla's own buffer, not a copy: it must not be kept across a change of the text.
std::string_view OutlineView::bytes() const {
  const auto* text = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
  const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
  if (text == nullptr) return {};
  return std::string_view(text, length);
}

int OutlineView::lineCount() const { return static_cast<int>(SendScintilla(SCI_GETLINECOUNT)); }

int OutlineView::lineStart(int line) const {
  return static_cast<int>(SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)));
}

int OutlineView::lineOfPosition(int position) const {
  // A negative position counts as 0; cast to unsigned it would become a huge one.
  return static_cast<int>(
      SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(std::max(position, 0))));
}

// Leaves out the line feed, and gives an empty view for a line out of range.
std::string_view OutlineView::lineBytes(int line) const {
  if (line < 0 || line >= lineCount()) return {};
  const std::string_view all = bytes();
  const auto start = static_cast<std::size_t>(lineStart(line));
  const auto end = static_cast<std::size_t>(
      SendScintilla(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line)));
  return all.substr(start, end - start);
}

// Takes a column in UTF-16 units and gives a byte position: in the line "é=1", column 1 is two
// bytes after the line's start. Line and column are clamped at the low end, and the line at the
// last one too.
int OutlineView::positionOf(int line, int column) const {
  line = std::clamp(line, 0, std::max(lineCount() - 1, 0));
  const std::string_view bytes = lineBytes(line);
  return lineStart(line) + static_cast<int>(base::byteOffsetOfUtf16Column(
                               bytes, static_cast<std::size_t>(std::max(column, 0))));
}

int OutlineView::caretPosition() const {
  return static_cast<int>(SendScintilla(SCI_GETCURRENTPOS));
}

// Does not scroll; bringIntoView() does that.
void OutlineView::moveCaret(int position) {
  SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(position));
}

void OutlineView::bringIntoView(int line) {
  SendScintilla(SCI_ENSUREVISIBLE, static_cast<unsigned long>(line));
  // Folding and wrapping make display lines differ from document lines, so the comparison is made
  // in display lines.
  const long shown = SendScintilla(SCI_VISIBLEFROMDOCLINE, static_cast<unsigned long>(line));
  const long first = SendScintilla(SCI_GETFIRSTVISIBLELINE);
  const long rows = SendScintilla(SCI_LINESONSCREEN);
  if (shown >= first && shown < first + rows) return;
  SendScintilla(SCI_SETFIRSTVISIBLELINE,
                static_cast<unsigned long>(std::max(0L, shown - rows / 2)));
}

// A beforeKey that returns true consumes the key, and neither the editor nor afterKey gets it.
void OutlineView::keyPressEvent(QKeyEvent* event) {
  _inputModifiers = event->modifiers();
  if (beforeKey && beforeKey(event)) return;
  QsciScintilla::keyPressEvent(event);
  if (afterKey) afterKey(event);
}

void OutlineView::mousePressEvent(QMouseEvent* event) {
  // Stored before the base class acts, so that whatever the click sets off can read them.
  _inputModifiers = event->modifiers();
  QsciScintilla::mousePressEvent(event);
}

void OutlineView::focusOutEvent(QFocusEvent* event) {
  QsciScintilla::focusOutEvent(event);
  if (focusLost) focusLost();
}

OutlineLexer::OutlineLexer(const OutlineSyntax& syntax, const ColorScheme& scheme, QObject* parent)
    : QsciLexerCustom(parent), _syntax(syntax), _scheme(scheme) {}

QString OutlineLexer::description(int style) const {
  if (style == 0) return "text";
  // QScintilla takes an empty description to mean that there is no such style.
  if (style < 1 || style > kKindCount) return {};
  return QString::fromUtf8(tokenKindName(static_cast<OutlineTokenKind>(style - 1)).data());
}

QColor OutlineLexer::defaultColor(int style) const {
  if (style < 1 || style > kKindCount) return _scheme.onSurface;
  return styleFor(static_cast<OutlineTokenKind>(style - 1), _scheme).color;
}

QFont OutlineLexer::defaultFont(int style) const {
  QFont font = Ledger::mono(10.5);
  if (style < 1 || style > kKindCount) return font;
  const TokenLook look = styleFor(static_cast<OutlineTokenKind>(style - 1), _scheme);
  font.setWeight(static_cast<QFont::Weight>(look.weight));
  font.setItalic(look.italic);
  return font;
}

QColor OutlineLexer::defaultPaper(int) const { return _scheme.surface; }

// Tokens are kept per line, so styling starts at the first line's start and covers the last line
// whole. setStyling() moves on by the length it is given, so the lengths must add up to every
// byte, line feeds included.
void OutlineLexer::styleText(int start, int end) {
  auto* view = static_cast<OutlineView*>(editor());
  if (view == nullptr) return;
  const int first = view->lineOfPosition(start);
  const int last = view->lineOfPosition(end);
  startStyling(view->lineStart(first));
  for (int line = first; line <= last; ++line) {
    const int lineStart = view->lineStart(line);
    const int next = line + 1 < view->lineCount() ? view->lineStart(line + 1)
                                                  : static_cast<int>(view->bytes().size());
    styleLine(line, view->lineBytes(line));
    // The line feed (and anything the tokens did not reach) stays plain.
    const int styled = lineStart + static_cast<int>(view->lineBytes(line).size());
    if (next > styled) setStyling(next - styled, 0);
  }
}

void OutlineLexer::styleLine(int line, std::string_view bytes) {
  // Tokens of another text than the view's (the syntax is fed after the
  // change) are not used: the line is drawn plain until the next update.
  if (bytes != _syntax.lineOf(line)) {
    if (!bytes.empty()) setStyling(static_cast<int>(bytes.size()), 0);
    return;
  }
  const std::size_t units = base::utf16Length(bytes);
  std::size_t done = 0;
  // `done` counts the bytes styled so far. In an ASCII line of 10 bytes, a token from column 3 to
  // 7 gives 3 plain bytes, 4 in its style and 3 plain ones after the loop.
  for (const OutlineToken& token : _syntax.tokensOf(line)) {
    const std::size_t from =
        base::byteOffsetOfUtf16Column(bytes, static_cast<std::size_t>(token.start));
    const std::size_t to =
        base::byteOffsetOfUtf16Column(bytes, static_cast<std::size_t>(token.end));
    // An overlapping token, or one past the line's end, is drawn plain.
    if (from < done || to <= from || static_cast<std::size_t>(token.end) > units) {
      continue;
    }
    if (from > done) setStyling(static_cast<int>(from - done), 0);
    setStyling(static_cast<int>(to - from), styleOfKind(token.kind));
    done = to;
  }
  if (bytes.size() > done) setStyling(static_cast<int>(bytes.size() - done), 0);
}

}  // namespace corvanta::detail
