/*
 * Cuts outline text into tokens, each with a kind, a line and a start and end in UTF-16 columns.
 * Every line passes through tokensOfLine: a LineReader tells its shape and hands it to the reader
 * for that shape, which adds byte spans through the shared LineScanner; finishTokenLine then sorts
 * them and turns bytes into columns, so it has to run last. The one fact carried between lines is
 * whether a content line has gone by, since an app line counts only before that. outlineTokens
 * answers for the whole text, outlineLineTokens for a single line.
 */
#include "corvanta_core/outline/tokens.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "outline/line_shapes.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/token_scanner.h"
#include "outline/token_shapes.h"

namespace corvanta {
namespace {

using detail::blankWordCut;
using detail::lastBlankWordCut;
using detail::LineScanner;
using detail::LineShape;
using detail::requiresCut;
using detail::stepWhenCut;
using Kind = OutlineTokenKind;

// Reads one line and is then done with. The readers pass absolute byte offsets in the line; a
// shape helper that was handed a substring answers offsets within it, so the substring's start is
// added back, as in a + nameEnd or stop + m->end.
class LineReader {
 public:
  LineReader(std::string_view line, int index, std::vector<OutlineToken>& out)
      : _s(line, index, out) {}

  // The order of the tests decides: a comment wins over everything, and an app line over the
  // element shapes. With appAllowed false, a line such as "app [master]" can still be the head of
  // an entity called app.
  void read(bool appAllowed) {
    const std::string_view line = _s.line();
    const std::size_t a = _s.skip(0);
    if (a >= line.size()) return;
    const std::string_view rest = line.substr(a);
    if (rest.front() == '#') return _s.add(a, line.size(), Kind::Comment);
    if (appAllowed && _s.at(a, "app")) {
      _s.add(a, a + 3, Kind::Keyword);
      return _s.add(_s.skip(a + 3), _s.trimmedEnd(), Kind::Name);
    }
    // Only a line starting with the bracket, or with white space that trimmed() takes off, can
    // equal the note, so other lines are spared the trimming.
    if ((rest.front() == '(' || detail::isSpace(rest.front())) &&
        detail::trimmed(rest) == "(no entities yet)") {
      return _s.add(a, _s.trimmedEnd(), Kind::Comment);
    }
    // The element lines are told as the reader tells them.
    switch (detail::elementShape(rest)) {
      case LineShape::Summary:
        return summary(a);
      case LineShape::List:
        return list(a);
      case LineShape::View:
        return view(a);
      case LineShape::Transition:
        return transition(a);
      case LineShape::Rule:
        return rule(a);
      case LineShape::Automation:
        return automation(a);
      case LineShape::Step:
        return step(a);
      case LineShape::Head:
      case LineShape::None:
        break;
    }
    // Both Head and None end up here, and this pattern alone decides. Whatever it turns down, even
    // a line told as a head, is read as a list of fields.
    if (const std::size_t nameEnd = detail::entityHeadNameEnd(rest);
        nameEnd != std::string_view::npos) {
      return head(a, a + nameEnd);
    }
    _s.fields(a, line.size());
  }

 private:
  // "<word> <name>:" as transition, rule, automation and summary lines start;
  // answers the colon, or std::string_view::npos after a name that runs to the line end.
  std::size_t nameAndColon(std::size_t a, std::size_t wordLength) {
    _s.add(a, a + wordLength, Kind::Keyword);
    const std::size_t b = _s.skip(a + wordLength);
    const std::size_t colon = _s.find(':', b);
    // Without a colon nothing after the name can be told apart, so the rest of the line becomes
    // the name and the callers stop on npos.
    if (colon == std::string_view::npos) {
      _s.add(b, _s.size(), Kind::Name);
      return std::string_view::npos;
    }
    _s.add(b, _s.word(b, colon, true), Kind::Name);
    _s.add(colon, colon + 1, Kind::Punctuation);
    return colon;
  }

  // Uses the colon without testing for npos, so a line may come here only if its shape guarantees
  // one. The same holds for view below.
  void list(std::size_t a) {
    _s.add(a, a + 4, Kind::Keyword);
    const std::size_t colon = _s.find(':', a);
    _s.add(colon, colon + 1, Kind::Punctuation);
    _s.spec(colon + 1, _s.size());
  }

  // An entity head whose name runs from `a` to `nameEnd`.
  void head(std::size_t a, std::size_t nameEnd) {
    _s.add(a, nameEnd, Kind::Entity);
    // The brackets exist because entityHeadNameEnd matched up to the closing one. In "order_line
    // [line of order]" they stand at 11 and 25: "line" is 12 to 16, "of" 17 to 19, and "order"
    // from 20 becomes the entity reference.
    const std::size_t open = _s.find('[', nameEnd);
    const std::size_t close = _s.find(']', open);
    _s.add(open, open + 1, Kind::Punctuation);
    std::size_t at = _s.skip(open + 1, close);
    if (_s.at(at, "line")) {
      _s.add(at, at + 4, Kind::Keyword);
      at = _s.skip(at + 4, close);
      _s.add(at, std::min(at + 2, close), Kind::Keyword);
      at = _s.skip(at + 2, close);
      _s.add(at, _s.word(at, close, true), Kind::EntityRef);
    } else {
      _s.add(at, _s.word(at, close), Kind::Keyword);
    }
    _s.add(close, close + 1, Kind::Punctuation);
    _s.fields(close + 1, _s.size());
  }

  void view(std::size_t a) {
    _s.add(a, a + 4, Kind::Keyword);
    const std::size_t b = _s.skip(a + 4);
    const std::size_t colon = _s.find(':', b);
    const std::size_t open = _s.find('[', b);
    // npos is the largest offset, so this one comparison also covers a line without a bracket, as
    // well as a bracket that comes after the colon and belongs to the spec.
    if (open < colon) {
      _s.add(b, _s.word(b, open, true), Kind::Name);
      _s.add(open, open + 1, Kind::Punctuation);
      const std::size_t kind = _s.skip(open + 1);
      _s.add(kind, _s.word(kind), Kind::Keyword);
      const std::size_t close = _s.find(']', open);
      _s.add(close, close + 1, Kind::Punctuation);
    } else {
      _s.add(b, _s.word(b, colon, true), Kind::Name);
    }
    _s.add(colon, colon + 1, Kind::Punctuation);
    _s.spec(colon + 1, _s.size());
  }

  // Finds the parts from the right: the requires cut bounds the condition, and the condition
  // bounds the states. In "transition post: draft > done when total > 0, requires note" the comma
  // is at 44, the blank before "when" at 29 and the arrow at 23.
  void transition(std::size_t a) {
    const std::size_t colon = nameAndColon(a, 10);
    if (colon == std::string_view::npos) return;
    const std::string_view line = _s.line();
    const std::size_t req = requiresCut(line, colon);
    const std::size_t d = req != std::string_view::npos ? req : line.size();
    auto cond = blankWordCut(line, colon, d, "when");
    const std::size_t e = cond ? cond->begin : d;
    const std::size_t arrow = _s.find('>', colon);
    // A ">" at or past e belongs to the condition, not to the transition, so no states are marked
    // for it. A missing arrow is npos and fails the same test.
    if (arrow < e) {
      const std::size_t from = _s.skip(colon + 1);
      if (from < line.size() && line[from] == '*') {
        _s.add(from, from + 1, Kind::Operator);
      } else {
        _s.add(from, _s.word(from, arrow, true), Kind::State);
      }
      _s.add(arrow, arrow + 1, Kind::Operator);
      const std::size_t to = _s.skip(arrow + 1, e);
      _s.add(to, _s.word(to, e, true), Kind::State);
    }
    if (cond) {
      // The cut begins at the blanks before the word, hence the skip to reach "when" itself.
      const std::size_t w = _s.skip(e);
      _s.add(w, w + 4, Kind::Keyword);
      _s.expression(w + 4, d);
    }
    if (req != std::string_view::npos) {
      _s.add(d, d + 1, Kind::Punctuation);
      const std::size_t r = _s.skip(d + 1);
      _s.add(r, r + 8, Kind::Keyword);
      _s.names(r + 8, line.size());
    }
  }

  void rule(std::size_t a) {
    const std::size_t colon = nameAndColon(a, 4);
    if (colon == std::string_view::npos) return;
    const std::string_view line = _s.line();
    // Takes the last "else" that has a quote after it, so an earlier one stays part of the
    // expression. The quote belongs to the match, which is why the message starts at split->end -
    // 1.
    auto split = lastBlankWordCut(line, colon + 1, line.size(), "else", '"');
    if (!split) return _s.expression(colon + 1, line.size());
    _s.expression(colon + 1, split->begin);
    const std::size_t word = line.find("else", split->begin);
    _s.add(word, word + 4, Kind::Keyword);
    _s.add(split->end - 1, _s.trimmedEnd(), Kind::String);
  }

  void automation(std::size_t a) {
    _s.add(a, a + 10, Kind::Keyword);
    const std::string_view line = _s.line();
    const std::size_t b = _s.skip(a + 10);
    const std::size_t colon = _s.find(':', b);
    if (colon == std::string_view::npos) return _s.add(b, line.size(), Kind::Name);
    const std::size_t d = _s.word(b, colon, true);
    _s.add(b, d, Kind::Name);
    // The pattern needs a bracket before the colon; most lines have none.
    const std::size_t marker = std::max(d, b);
    if (auto m = detail::pausedMarker(line.substr(marker, colon - std::min(marker, colon)))) {
      // The match may begin with blanks, so the bracket is searched for again. In "automation nag
      // (paused):" the token runs from 15 to 23, where the colon stands.
      _s.add(line.find('(', marker), marker + m->end, Kind::Keyword);
    }
    _s.add(colon, colon + 1, Kind::Punctuation);
    auto cond = blankWordCut(line, colon, line.size(), "when");
    trigger(colon + 1, cond ? cond->begin : line.size());
    if (!cond) return;
    const std::size_t w = _s.skip(cond->begin);
    _s.add(w, w + 4, Kind::Keyword);
    _s.expression(w + 4, line.size());
  }

  // Marks the words and numbers between the colon and the condition. Every path through the loop
  // moves `at` forward, which is what ends it. `previous` holds the last word or number, so in
  // "entered draft" the second word is a state; characters passed over in between leave it as it
  // is.
  void trigger(std::size_t start, std::size_t end) {
    const std::string_view line = _s.line();
    std::string_view previous;
    std::size_t at = start;
    while ((at = _s.skip(at, end)) < end) {
      if (std::isdigit(static_cast<unsigned char>(line[at]))) {
        std::size_t stop = at;
        while (stop < line.size() && std::isdigit(static_cast<unsigned char>(line[stop]))) ++stop;
        // A time of day is one number. For "08:30" the first scan stops at the colon, the jump of
        // two passes the colon and the "3", and the loop takes the "0". In "8:" no digit follows,
        // so just the "8" is marked.
        if (stop + 1 < line.size() && line[stop] == ':' &&
            std::isdigit(static_cast<unsigned char>(line[stop + 1]))) {
          stop += 2;
          while (stop < line.size() && std::isdigit(static_cast<unsigned char>(line[stop]))) ++stop;
        }
        if (stop <= end) {
          _s.add(at, stop, Kind::Number);
          previous = line.substr(at, stop - at);
          at = stop;
          continue;
        }
      }
      const std::size_t stop = _s.word(at, end);
      if (stop == at) {
        ++at;
        continue;
      }
      _s.add(at, stop, previous == "entered" ? Kind::State : Kind::Keyword);
      previous = line.substr(at, stop - at);
      at = stop;
    }
  }

  // Walks the header from left to right: kind, entity, "to" with its expression, "when" with its
  // condition. Each part may be absent, and `at` then stays put for the next test. The first colon
  // after the kind ends the header; without one the header fills the line and there is no body.
  void step(std::size_t a) {
    const std::string_view line = _s.line();
    _s.add(a, a + 4, Kind::Keyword);
    const std::size_t kind = _s.skip(a + 4);
    const std::size_t kindEnd = _s.word(kind);
    _s.add(kind, kindEnd, Kind::Keyword);
    const std::size_t colon = _s.find(':', kindEnd);
    const std::size_t header = colon == std::string_view::npos ? line.size() : colon;
    std::size_t at = _s.skip(kindEnd, header);
    // The entity may be left out. Without this test the "to" or "when" in its place would be
    // marked as an entity.
    if (!_s.at(at, "when") && !_s.at(at, "to")) {
      const std::size_t stop = _s.word(at, header);
      _s.add(at, stop, Kind::EntityRef);
      at = _s.skip(stop, header);
    }
    if (_s.at(at, "to") && at < header) {
      _s.add(at, at + 2, Kind::Keyword);
      // The search starts right after "to", so the blank there can open the match and "to when"
      // gives an empty expression. With no match stop is the header's end, and the test for "when"
      // below then fails.
      const std::size_t cond = stepWhenCut(line, at + 2, header);
      const std::size_t stop = cond != std::string_view::npos ? cond : header;
      _s.expression(at + 2, stop);
      at = _s.skip(stop, header);
    }
    if (_s.at(at, "when") && at < header) {
      _s.add(at, at + 4, Kind::Keyword);
      _s.expression(at + 4, header);
    }
    if (colon == std::string_view::npos) return;
    _s.add(colon, colon + 1, Kind::Punctuation);
    body(_s.skip(colon + 1), line.substr(a, kindEnd - a).ends_with("wait"));
  }

  // The tests run from the most telling start to the least: a quote, then "until", then for a wait
  // an amount such as "3 days", where "3" is a number and "days" a keyword. What is left is read
  // as an expression, and so is a wait that does not have that form.
  void body(std::size_t g, bool wait) {
    const std::string_view line = _s.line();
    if (g >= line.size()) return;
    if (line[g] == '"') return quotedBody(g);
    if (_s.at(g, "until")) {
      _s.add(g, g + 5, Kind::Keyword);
      return _s.expression(g + 5, line.size());
    }
    if (auto m = wait ? detail::waitUnit(line.substr(g)) : std::nullopt) {
      _s.add(g + m->number.begin, g + m->number.end, Kind::Number);
      _s.add(g + m->unit.begin, g + m->unit.end, Kind::Keyword);
      return;
    }
    _s.expression(g, line.size());
  }

  void quotedBody(std::size_t g) {
    const std::string_view line = _s.line();
    const std::size_t end = _s.trimmedEnd();
    std::size_t close = std::string_view::npos;
    for (std::size_t i = g + 1; i < end; ++i) {
      // A backslash takes the next character with it, so an escaped quote does not close the
      // string. If no closing quote is found, the string runs to the trimmed end of the line.
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        close = i;
        break;
      }
    }
    const std::size_t stop = close == std::string_view::npos ? end : close + 1;
    _s.add(g, stop, Kind::String);
    auto m = stop <= end ? detail::chooseOrExpects(line.substr(stop, end - stop)) : std::nullopt;
    if (!m) return;
    _s.add(stop + m->begin, stop + m->end, Kind::Keyword);
    std::size_t at = stop + m->end;
    while (at < end) {
      const char c = line[at];
      // Separators and digits outside a word are stepped over. The loop relies on _s.word taking
      // at least the letter or underscore it is called on.
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        const std::size_t word = _s.word(at, end);
        _s.add(at, word, Kind::FieldRef);
        at = word;
      } else {
        ++at;
      }
    }
  }

  void summary(std::size_t a) {
    const std::string_view line = _s.line();
    _s.add(a, a + 7, Kind::Keyword);
    const std::size_t b = _s.skip(a + 7);
    const std::size_t colon = _s.find(':', b);
    if (colon == std::string_view::npos) return _s.add(b, line.size(), Kind::Name);
    const std::size_t open = _s.find('[', b);
    if (open < colon) {
      _s.add(b, _s.word(b, open, true), Kind::Name);
      _s.add(open, open + 1, Kind::Punctuation);
      const std::size_t close = _s.find(']', open);
      // The closing bracket may be missing, since it is not needed to tell the shape; the opening
      // one is then marked alone and the reading goes on at the colon.
      if (close != std::string_view::npos) {
        const std::size_t chart = _s.skip(open + 1, close);
        _s.add(chart, _s.word(chart, close), Kind::Keyword);
        _s.add(close, close + 1, Kind::Punctuation);
      }
    } else {
      _s.add(b, _s.word(b, colon, true), Kind::Name);
    }
    _s.add(colon, colon + 1, Kind::Punctuation);
    bool first = true;
    // Position decides the meaning: the first piece is the measure, and each later one is tried as
    // a keyword part.
    _s.parts(colon + 1, line.size(), [&](LineScanner::Span piece) {
      first ? measure(piece.first, piece.second) : summaryPart(piece.first, piece.second);
      first = false;
    });
  }

  void measure(std::size_t from, std::size_t to) {
    // The last "of" splits the measure from its entity. In "sum of total of invoice" the
    // expression is 0 to 12 and the entity 16 to 23.
    auto cut = lastBlankWordCut(_s.line(), from, to, "of");
    if (!cut) return _s.expression(from, to);
    _s.expression(from, cut->begin);
    const std::size_t of = _s.line().find("of", cut->begin);
    _s.add(of, of + 2, Kind::Keyword);
    const std::size_t entity = _s.skip(of + 2, to);
    _s.add(entity, _s.word(entity, to, true), Kind::EntityRef);
  }

  void summaryPart(std::size_t from, std::size_t to) {
    const std::size_t c = _s.skip(from, to);
    // c must not pass `to`, or the unsigned length would wrap round. The keyword has to end at a
    // word boundary, so "byte" is no "by" and the piece is read as an expression.
    const std::size_t keyword =
        c <= to ? detail::summaryPartEnd(_s.line().substr(c, to - c)) : std::string_view::npos;
    if (keyword == std::string_view::npos) return _s.expression(from, to);
    _s.add(c, c + keyword, Kind::Keyword);
    _s.expression(c + keyword, to);
  }

  LineScanner _s;
};

// Whether every byte is ASCII, where byte offsets are UTF-16 columns. Reads
// eight bytes at a time: this runs on every line.
bool isAsciiLine(std::string_view line) {
  std::uint64_t high = 0;
  std::size_t at = 0;
  for (; at + 8 <= line.size(); at += 8) {
    // Copied rather than read through a cast pointer, because a line may start at any address.
    std::uint64_t word;
    std::memcpy(&word, line.data() + at, 8);
    high |= word;
  }
  // The last bytes, up to seven, are gathered into the lowest byte of `high`, so the one mask
  // below tests them together with the full words.
  for (; at < line.size(); ++at) high |= static_cast<unsigned char>(line[at]);
  return (high & 0x8080808080808080ULL) == 0;
}

// Orders the tokens of one line, from `first` on, by start, and turns their
// byte offsets into UTF-16 columns, walking the line once.
void finishTokenLine(std::string_view line, std::vector<OutlineToken>& out, std::size_t first) {
  // Few tokens, nearly in order: an insertion sort, stable and without a
  // buffer of its own.
  for (std::size_t i = first + 1; i < out.size(); ++i) {
    // The strict comparison keeps tokens with equal starts in the order they were added. Tokens
    // before `first` belong to earlier lines and are not touched.
    for (std::size_t j = i; j > first && out[j].start < out[j - 1].start; --j) {
      std::swap(out[j], out[j - 1]);
    }
  }
  if (isAsciiLine(line)) return;
  // Starts and ends go into one sorted list without duplicates, so each stretch of the line is
  // measured once. For "# é", four bytes long, the bounds 0 and 4 become columns 0 and 3.
  std::vector<std::size_t> bounds;
  for (std::size_t i = first; i < out.size(); ++i) {
    bounds.push_back(static_cast<std::size_t>(out[i].start));
    bounds.push_back(static_cast<std::size_t>(out[i].end));
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<int> columns(bounds.size());
  std::size_t done = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    units += base::utf16Length(line.substr(done, bounds[i] - done));
    done = bounds[i];
    columns[i] = static_cast<int>(units);
  }
  // Finds an exact match, because every start and end of these tokens was put into bounds. It
  // takes bytes, so a value already converted must not be passed in again.
  auto column = [&](int byte) {
    const auto at = std::lower_bound(bounds.begin(), bounds.end(), static_cast<std::size_t>(byte));
    return columns[static_cast<std::size_t>(at - bounds.begin())];
  };
  for (std::size_t i = first; i < out.size(); ++i) {
    out[i].start = column(out[i].start);
    out[i].end = column(out[i].end);
  }
  const auto firstToken = out.begin() + static_cast<std::ptrdiff_t>(first);
  out.erase(std::remove_if(firstToken, out.end(),
                           [](const OutlineToken& token) { return token.start >= token.end; }),
            out.end());
}

}  // namespace

std::string_view tokenKindName(OutlineTokenKind kind) {
  // Indexed by the enum's value: the names must follow the order of OutlineTokenKind, and a new
  // kind needs its name at the same place.
  static constexpr std::array<std::string_view, 15> kNames = {
      "comment", "keyword", "entity", "entityRef", "field", "fieldRef", "type",       "option",
      "state",   "string",  "number", "function",  "name",  "operator", "punctuation"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Gives for example "3:0-4 keyword": the line, counted from 0, then the start and the end, which
// is one past the last column.
std::string toString(const OutlineToken& token) {
  return std::to_string(token.line) + ":" + std::to_string(token.start) + "-" +
         std::to_string(token.end) + " " + std::string(tokenKindName(token.kind));
}

namespace detail {

// Blank lines and comments do not count, so any number of them may stand before the app line. The
// app line itself does count, so a second one is not read as such.
bool isContentLine(std::string_view line) {
  const std::string_view t = trimmed(line);
  return t.starts_with("app ") || (!t.empty() && t.front() != '#');
}

// Appends to `out` and leaves what is there alone; `first` marks where this line's tokens begin.
void tokensOfLine(std::string_view line, int index, bool appAllowed,
                  std::vector<OutlineToken>& out) {
  const std::size_t first = out.size();
  LineReader(line, index, out).read(appAllowed);
  finishTokenLine(line, out, first);
}

}  // namespace detail

bool isOutlineContentLine(std::string_view line) { return detail::isContentLine(line); }

std::vector<OutlineToken> outlineTokens(std::string_view text) {
  std::vector<OutlineToken> out;
  // About one token for every five bytes of a typical outline.
  out.reserve(text.size() / 5);
  bool contentSeen = false;
  int index = 0;
  // The "<=" lets an empty text give one empty line, and a text that ends in a line feed a last
  // empty one, so indexes match the lines as an editor counts them.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t cut = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, cut - start);
    start = cut + 1;
    detail::tokensOfLine(line, index++, !contentSeen, out);
    if (!contentSeen) contentSeen = detail::isContentLine(line);
  }
  return out;
}

// Gives the tokens outlineTokens has for this line without cutting the others into tokens. A
// negative line, or one past the end, gives an empty list.
std::vector<OutlineToken> outlineLineTokens(std::string_view text, int line) {
  std::vector<OutlineToken> out;
  if (line < 0) return out;
  bool contentSeen = false;
  int index = 0;
  for (std::size_t start = 0; start <= text.size(); ++index) {
    const std::size_t cut = std::min(text.find('\n', start), text.size());
    const std::string_view current = text.substr(start, cut - start);
    start = cut + 1;
    if (index == line) {
      detail::tokensOfLine(current, index, !contentSeen, out);
      break;
    }
    // Comes after the test for the wanted line, so that line is judged by the ones before it and
    // not by itself.
    if (!contentSeen) contentSeen = detail::isContentLine(current);
  }
  return out;
}

}  // namespace corvanta
