// OutlineSyntax, changedLines and the colours of the token kinds.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "corvanta_app/outline_editor.h"

namespace corvanta {
namespace {

// Above this product of the two middles' lengths every current line of the
// middle is marked: the table would cost too much memory and time.
constexpr std::size_t kMaxLcsCells = 400'000;

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The current lines of the middles that the longest common subsequence
// leaves out, offset by `head`.
std::set<int> unmatched(const std::vector<std::string_view>& base,
                        const std::vector<std::string_view>& current, std::size_t head,
                        std::size_t baseEnd, std::size_t currentEnd) {
  const std::size_t rows = baseEnd - head;
  const std::size_t cols = currentEnd - head;
  // counts[r][c]: the subsequence length of base[r..] and current[c..].
  std::vector<std::uint32_t> counts((rows + 1) * (cols + 1), 0);
  const auto at = [&](std::size_t r, std::size_t c) -> std::uint32_t& {
    return counts[r * (cols + 1) + c];
  };
  for (std::size_t r = rows; r-- > 0;) {
    for (std::size_t c = cols; c-- > 0;) {
      at(r, c) = base[head + r] == current[head + c] ? at(r + 1, c + 1) + 1
                                                     : std::max(at(r + 1, c), at(r, c + 1));
    }
  }
  std::set<int> marked;
  std::size_t r = 0;
  std::size_t c = 0;
  while (c < cols) {
    if (r < rows && base[head + r] == current[head + c]) {
      ++r;
      ++c;
    } else if (r < rows && at(r + 1, c) >= at(r, c + 1)) {
      ++r;
    } else {
      marked.insert(static_cast<int>(head + c));
      ++c;
    }
  }
  return marked;
}

// The length of the bytes two texts share at their start, and at their end
// (at most `limit`), compared a block at a time.
constexpr std::size_t kBlock = 256;

std::size_t commonPrefix(std::string_view a, std::string_view b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + kBlock <= shorter && std::memcmp(a.data() + same, b.data() + same, kBlock) == 0)
    same += kBlock;
  while (same < shorter && a[same] == b[same]) ++same;
  return same;
}

std::size_t commonSuffix(std::string_view a, std::string_view b, std::size_t limit) {
  std::size_t same = 0;
  while (same + kBlock <= limit && std::memcmp(a.data() + a.size() - same - kBlock,
                                               b.data() + b.size() - same - kBlock, kBlock) == 0)
    same += kBlock;
  while (same < limit && a[a.size() - 1 - same] == b[b.size() - 1 - same]) ++same;
  return same;
}

QColor tint(const ColorScheme& scheme, QRgb light, QRgb dark) {
  return QColor::fromRgb(scheme.dark ? dark : light);
}

}  // namespace

namespace {

// changedLines over the lines of two texts, without any shortcut.
std::set<int> changedLinesOf(std::string_view base, std::string_view current) {
  const std::vector<std::string_view> before = splitLines(base);
  const std::vector<std::string_view> after = splitLines(current);
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t baseEnd = before.size();
  std::size_t currentEnd = after.size();
  while (baseEnd > head && currentEnd > head && before[baseEnd - 1] == after[currentEnd - 1]) {
    --baseEnd;
    --currentEnd;
  }
  if (currentEnd == head) return {};
  const std::size_t cells = (baseEnd - head) * (currentEnd - head);
  if (baseEnd > head && cells <= kMaxLcsCells) {
    return unmatched(before, after, head, baseEnd, currentEnd);
  }
  std::set<int> marked;
  for (std::size_t line = head; line < currentEnd; ++line) marked.insert(static_cast<int>(line));
  return marked;
}

}  // namespace

std::set<int> changedLines(std::string_view base, std::string_view current) {
  // The whole lines that are the same bytes at the start, and at the end,
  // are not split at all: only the lines between them are compared.
  const std::size_t shorter = std::min(base.size(), current.size());
  const std::size_t same = commonPrefix(current, base);
  const std::size_t lastFeed = same == 0 ? std::string_view::npos : current.rfind('\n', same - 1);
  const std::size_t cut = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
  const std::size_t tail = commonSuffix(current, base, shorter - cut);
  // The tail's lines begin after a line feed inside it, in both texts.
  const std::size_t feed = current.find('\n', current.size() - tail);
  const std::size_t tailStart = feed == std::string_view::npos ? current.size() : feed;
  const std::size_t tailLength = current.size() - tailStart;
  const std::set<int> middle =
      changedLinesOf(base.substr(cut, base.size() - tailLength - cut),
                     current.substr(cut, current.size() - tailLength - cut));
  const int headLines = static_cast<int>(
      std::count(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(cut), '\n'));
  std::set<int> marked;
  for (const int line : middle) marked.insert(marked.end(), line + headLines);
  return marked;
}

TokenLook styleFor(OutlineTokenKind kind, const ColorScheme& scheme) {
  const QColor muted =
      scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
  const QColor tertiary = scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
  switch (kind) {
    case OutlineTokenKind::Comment:
      return {muted, 400, true};
    case OutlineTokenKind::Keyword:
      return {scheme.primary, 600, false};
    case OutlineTokenKind::Entity:
      return {tertiary, 700, false};
    case OutlineTokenKind::EntityRef:
      return {tertiary, 400, false};
    case OutlineTokenKind::Field:
    case OutlineTokenKind::Name:
      return {scheme.onSurface, 600, false};
    case OutlineTokenKind::FieldRef:
      return {scheme.onSurface, 400, false};
    case OutlineTokenKind::Type:
      return {scheme.secondary, 400, false};
    case OutlineTokenKind::Option:
    case OutlineTokenKind::State:
    case OutlineTokenKind::String:
      return {tint(scheme, 0xFF2E7D32, 0xFF8BD18F), 400, false};
    case OutlineTokenKind::Number:
      return {tint(scheme, 0xFFB45309, 0xFFF0B46A), 400, false};
    case OutlineTokenKind::Function:
      return {tint(scheme, 0xFF7B3FA0, 0xFFD3A6EE), 400, false};
    case OutlineTokenKind::Operator:
    case OutlineTokenKind::Punctuation:
      return {muted, 400, false};
  }
  return {scheme.onSurface, 400, false};
}

bool OutlineSyntax::update(std::string_view text, std::string_view base,
                           const OutlineProblems& problems) {
  if (text == _lastText && base == _lastBase && problems == _lastProblems) return false;
  _reread = Lines{};
  if (text != _lastText) retokenize(text);
  _problemsByLine.clear();
  for (const auto& [line, message] : problems) _problemsByLine[line - 1] = message;
  _changed = changedLines(base, text);
  if (base != _lastBase) _lastBase.assign(base);
  _lastProblems = problems;
  return true;
}

std::size_t OutlineSyntax::lineAt(std::size_t offset) const {
  // The last line that starts at or before the offset.
  const auto after = std::upper_bound(_lineStarts.begin(), _lineStarts.end(), offset);
  return static_cast<std::size_t>(after - _lineStarts.begin()) - 1;
}

void OutlineSyntax::retokenize(std::string_view text) {
  const std::string_view before = _lastText;
  // The bytes that stayed at the start and at the end.
  const std::size_t head = commonPrefix(text, before);
  const std::size_t tail = commonSuffix(text, before, std::min(before.size(), text.size()) - head);
  // The old lines that hold changed bytes, while the old line starts are
  // still at hand.
  const bool whole = _tokensByLine.empty() || lineAt(head) <= _firstContent;
  const std::size_t oldFirst = whole ? 0 : lineAt(head);
  const std::size_t oldLast = whole ? 0 : lineAt(before.size() - tail);
  _lastText.assign(text);
  _lineStarts.assign(1, 0);
  for (std::size_t at = _lastText.find('\n'); at != std::string::npos;
       at = _lastText.find('\n', at + 1)) {
    _lineStarts.push_back(at + 1);
  }
  if (whole) return tokenizeAll();
  // The lines before the first changed one are the same, and so is the
  // first content line among them: only the changed lines are read again.
  const std::size_t first = lineAt(head);
  const std::size_t last = lineAt(_lastText.size() - tail);
  _reread = Lines{static_cast<int>(first), static_cast<int>(last), false};
  const std::size_t from = _lineStarts[first];
  const std::size_t to =
      last + 1 < _lineStarts.size() ? _lineStarts[last + 1] - 1 : _lastText.size();
  // A content line in front, so that the changed lines read as they do
  // below the text's first content line.
  std::string middle = "x\n";
  middle.append(_lastText, from, to - from);
  std::vector<std::vector<OutlineToken>> fresh(last - first + 1);
  for (OutlineToken& token : outlineTokens(middle)) {
    if (token.line == 0) continue;
    token.line += static_cast<int>(first) - 1;
    fresh[static_cast<std::size_t>(token.line) - first].push_back(token);
  }
  const auto at = [this](std::size_t line) {
    return _tokensByLine.begin() + static_cast<std::ptrdiff_t>(line);
  };
  const std::size_t kept = _tokensByLine.size() - oldLast - 1;
  _tokensByLine.erase(at(oldFirst), at(oldLast + 1));
  _tokensByLine.insert(at(oldFirst), std::make_move_iterator(fresh.begin()),
                       std::make_move_iterator(fresh.end()));
  const int shift = static_cast<int>(last) - static_cast<int>(oldLast);
  if (shift == 0) return;
  for (std::size_t line = _tokensByLine.size() - kept; line < _tokensByLine.size(); ++line)
    for (OutlineToken& token : _tokensByLine[line]) token.line += shift;
}

void OutlineSyntax::tokenizeAll() {
  _reread = Lines{0, static_cast<int>(_lineStarts.size()) - 1, true};
  _tokensByLine.assign(_lineStarts.size(), {});
  for (const OutlineToken& token : outlineTokens(_lastText)) {
    if (token.line >= 0 && static_cast<std::size_t>(token.line) < _tokensByLine.size()) {
      _tokensByLine[static_cast<std::size_t>(token.line)].push_back(token);
    }
  }
  // The first content line as the tokenizer tells it: lines below it read
  // the same after any other content line, so that an edit there is read
  // alone.
  _firstContent = _lineStarts.size();
  for (std::size_t line = 0; line < _lineStarts.size(); ++line) {
    if (!isOutlineContentLine(lineOf(static_cast<int>(line)))) continue;
    _firstContent = line;
    break;
  }
}

const std::vector<OutlineToken>& OutlineSyntax::tokensOf(int line) const {
  static const std::vector<OutlineToken> kNone;
  if (line < 0 || static_cast<std::size_t>(line) >= _tokensByLine.size()) return kNone;
  return _tokensByLine[static_cast<std::size_t>(line)];
}

std::string_view OutlineSyntax::lineOf(int line) const {
  if (line < 0 || static_cast<std::size_t>(line) >= _lineStarts.size()) return {};
  const std::size_t start = _lineStarts[static_cast<std::size_t>(line)];
  const std::size_t next = static_cast<std::size_t>(line) + 1 < _lineStarts.size()
                               ? _lineStarts[static_cast<std::size_t>(line) + 1] - 1
                               : _lastText.size();
  return std::string_view(_lastText).substr(start, next - start);
}

const std::string* OutlineSyntax::problemOf(int line) const {
  const auto found = _problemsByLine.find(line);
  return found == _problemsByLine.end() ? nullptr : &found->second;
}

}  // namespace corvanta
