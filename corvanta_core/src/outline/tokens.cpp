#include "corvanta_core/outline/tokens.h"

#include <algorithm>
#include <cctype>

#include "base/regex.h"
#include "base/text.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/token_scanner.h"

namespace corvanta {
namespace {

using detail::ByteToken;
using detail::LineScanner;
using Kind = OutlineTokenKind;
constexpr std::size_t npos = std::string_view::npos;

struct TokenPatterns {
  base::Regex list;
  base::Regex view;
  base::Regex entityHead;
  base::Regex paused;
  base::Regex chooseExpects;
  base::Regex waitUnit;
  base::Regex summaryPart;
};

base::Regex tokenPattern(std::string_view pattern) {
  return base::Regex::fixed(pattern, base::Regex::Mode::Ascii);
}

const TokenPatterns& patterns() {
  static const TokenPatterns p{
      .list = tokenPattern(R"(^list\s*:(\s|$))"),
      .view = tokenPattern(R"(^view\s+[A-Za-z0-9_ ]+(\[[a-z ]*\])?\s*:)"),
      .entityHead = tokenPattern(
          R"(^([A-Za-z][A-Za-z0-9_ ]*?)\s*\[\s*(master|document|log|line\s+of\s+[A-Za-z0-9_ ]+?)\s*\])"),
      .paused = tokenPattern(R"(^\s*\((off|paused|on)\))"),
      .chooseExpects = tokenPattern(R"(^\s+(choose|expects)\b)"),
      .waitUnit = tokenPattern(R"(^([0-9]+)\s*([a-z]+)\s*$)"),
      .summaryPart = tokenPattern(R"(^(group\s+by|by|when|where)\b)"),
  };
  return p;
}

// A match of an anchored pattern on the text from `at` to `end`, as offsets
// into the whole line.
std::optional<base::RegexMatch> matchAt(const base::Regex& pattern, std::string_view line,
                                        std::size_t at, std::size_t end = npos) {
  if (at > line.size()) return std::nullopt;
  const std::string_view subject = line.substr(at, std::min(end, line.size()) - std::min(at, end));
  auto found = pattern.search(subject);
  if (!found || !*found) return std::nullopt;
  base::RegexMatch m = **found;
  for (auto& group : m.groups) {
    if (!group) continue;
    group->begin += at;
    group->end += at;
  }
  m.subject = line;
  return m;
}

// A span of the line found by one of the cut finders below.
struct Cut {
  std::size_t begin;
  std::size_t end;
};

// The first run of white space, `word`, white space (and then `tail`, when
// it is not NUL) inside [from, end): where a clause such as " when " or
// " else \"" starts. Scanned by hand: these run on most lines.
std::optional<Cut> blankWordCut(std::string_view line, std::size_t from, std::size_t end,
                                std::string_view word, char tail = '\0') {
  end = std::min(end, line.size());
  std::size_t at = from;
  while (at < end) {
    if (!detail::isSpace(line[at])) {
      ++at;
      continue;
    }
    std::size_t w = at;
    while (w < end && detail::isSpace(line[w])) ++w;
    const std::size_t after = w + word.size();
    if (after < end && line.substr(w, word.size()) == word && detail::isSpace(line[after])) {
      std::size_t stop = after;
      while (stop < end && detail::isSpace(line[stop])) ++stop;
      if (tail == '\0') return Cut{at, stop};
      if (stop < end && line[stop] == tail) return Cut{at, stop + 1};
    }
    at = w;
  }
  return std::nullopt;
}

// The last cut of blankWordCut inside [from, end), each search starting where
// the cut before ended.
std::optional<Cut> lastBlankWordCut(std::string_view line, std::size_t from, std::size_t end,
                                    std::string_view word, char tail = '\0') {
  std::optional<Cut> last;
  while (auto cut = blankWordCut(line, from, end, word, tail)) {
    from = std::max(cut->begin + 1, cut->end);
    last = cut;
  }
  return last;
}

// The first ", requires " inside [from, line end), at its comma.
std::size_t requiresCut(std::string_view line, std::size_t from) {
  constexpr std::string_view kWord = "requires";
  for (std::size_t at = line.find(',', from); at != npos; at = line.find(',', at + 1)) {
    std::size_t w = at + 1;
    while (w < line.size() && detail::isSpace(line[w])) ++w;
    const std::size_t after = w + kWord.size();
    if (after < line.size() && line.substr(w, kWord.size()) == kWord &&
        detail::isSpace(line[after])) {
      return at;
    }
  }
  return npos;
}

// The first single blank, "when", single blank inside [from, end), at the
// first blank.
std::size_t stepWhenCut(std::string_view line, std::size_t from, std::size_t end) {
  end = std::min(end, line.size());
  for (std::size_t at = from; at + 5 < end; ++at) {
    if (detail::isSpace(line[at]) && line.substr(at + 1, 4) == "when" &&
        detail::isSpace(line[at + 5])) {
      return at;
    }
  }
  return npos;
}

// Whether the text starts with the word and a white space character.
bool startsWithWordAndSpace(std::string_view text, std::string_view word) {
  return text.size() > word.size() && text.starts_with(word) && detail::isSpace(text[word.size()]);
}

// What an entity head needs at the least: a letter first, and a kind word
// after its first "[". Spares the head pattern the field lines with options.
bool mayBeHead(std::string_view line, std::size_t a) {
  const char first = a < line.size() ? line[a] : '\0';
  if (!(first >= 'a' && first <= 'z') && !(first >= 'A' && first <= 'Z')) return false;
  const std::size_t open = line.find('[', a);
  if (open == npos) return false;
  std::size_t at = open + 1;
  while (at < line.size() && detail::isSpace(line[at])) ++at;
  const std::string_view kind = line.substr(at);
  return kind.starts_with("master") || kind.starts_with("document") || kind.starts_with("log") ||
         kind.starts_with("line");
}

class LineReader {
 public:
  LineReader(std::string_view line, std::vector<ByteToken>& out) : _s(line, out) {}

  void read(bool appAllowed) {
    const std::string_view line = _s.line();
    const std::size_t a = _s.skip(0);
    const std::string_view rest = line.substr(a);
    const std::string_view trimmedRest = detail::trimmed(rest);
    const TokenPatterns& p = patterns();
    if (!rest.empty() && rest.front() == '#') return _s.add(a, line.size(), Kind::Comment);
    if (appAllowed && _s.at(a, "app")) {
      _s.add(a, a + 3, Kind::Keyword);
      return _s.add(_s.skip(a + 3), _s.trimmedEnd(), Kind::Name);
    }
    if (trimmedRest == "(no entities yet)") return _s.add(a, _s.trimmedEnd(), Kind::Comment);
    // Each line form starts with its word (a head holds a bracket), so the
    // cheap tests spare the matcher the lines it would refuse.
    const auto starts = [&](std::string_view word) { return rest.starts_with(word); };
    if (startsWithWordAndSpace(rest, "summary")) return summary(a);
    if (starts("list") && p.list.matches(rest)) {
      _s.add(a, a + 4, Kind::Keyword);
      const std::size_t colon = _s.find(':', a);
      _s.add(colon, colon + 1, Kind::Punctuation);
      return _s.spec(colon + 1, line.size());
    }
    if (starts("view") && p.view.matches(rest)) return view(a);
    // Transition and rule lines by their full form, as the reader takes
    // them: a rule whose message holds "[" is still a rule.
    if ((starts("transition") || starts("rule")) && detail::isLogicLine(trimmedRest)) {
      return rest.starts_with("rule") ? rule(a) : transition(a);
    }
    if (startsWithWordAndSpace(rest, "automation")) return automation(a);
    if (startsWithWordAndSpace(rest, "step")) return step(a);
    if (mayBeHead(line, a)) {
      if (auto m = matchAt(p.entityHead, line, a)) return head(*m);
    }
    _s.fields(a, line.size());
  }

 private:
  // "<word> <name>:" as transition, rule, automation and summary lines start;
  // answers the colon, or npos after a name that runs to the line end.
  std::size_t nameAndColon(std::size_t a, std::size_t wordLength) {
    _s.add(a, a + wordLength, Kind::Keyword);
    const std::size_t b = _s.skip(a + wordLength);
    const std::size_t colon = _s.find(':', b);
    if (colon == npos) {
      _s.add(b, _s.size(), Kind::Name);
      return npos;
    }
    _s.add(b, _s.word(b, colon, true), Kind::Name);
    _s.add(colon, colon + 1, Kind::Punctuation);
    return colon;
  }

  void head(const base::RegexMatch& m) {
    _s.add(m.groups[1]->begin, m.groups[1]->end, Kind::Entity);
    const std::size_t open = _s.find('[', m.groups[1]->end);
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

  void transition(std::size_t a) {
    const std::size_t colon = nameAndColon(a, 10);
    if (colon == npos) return;
    const std::string_view line = _s.line();
    const std::size_t req = requiresCut(line, colon);
    const std::size_t d = req != npos ? req : line.size();
    auto cond = blankWordCut(line, colon, d, "when");
    const std::size_t e = cond ? cond->begin : d;
    const std::size_t arrow = _s.find('>', colon);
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
      const std::size_t w = _s.skip(e);
      _s.add(w, w + 4, Kind::Keyword);
      _s.expression(w + 4, d);
    }
    if (req != npos) {
      _s.add(d, d + 1, Kind::Punctuation);
      const std::size_t r = _s.skip(d + 1);
      _s.add(r, r + 8, Kind::Keyword);
      _s.names(r + 8, line.size());
    }
  }

  void rule(std::size_t a) {
    const std::size_t colon = nameAndColon(a, 4);
    if (colon == npos) return;
    const std::string_view line = _s.line();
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
    if (colon == npos) return _s.add(b, line.size(), Kind::Name);
    const std::size_t d = _s.word(b, colon, true);
    _s.add(b, d, Kind::Name);
    // The pattern needs a bracket before the colon; most lines have none.
    if (line.substr(0, colon).find('(', std::max(d, b)) != npos) {
      if (auto m = matchAt(patterns().paused, line, std::max(d, b), colon)) {
        _s.add(line.find('(', m->begin()), m->end(), Kind::Keyword);
      }
    }
    _s.add(colon, colon + 1, Kind::Punctuation);
    auto cond = blankWordCut(line, colon, line.size(), "when");
    trigger(colon + 1, cond ? cond->begin : line.size());
    if (!cond) return;
    const std::size_t w = _s.skip(cond->begin);
    _s.add(w, w + 4, Kind::Keyword);
    _s.expression(w + 4, line.size());
  }

  void trigger(std::size_t start, std::size_t end) {
    const std::string_view line = _s.line();
    std::string_view previous;
    std::size_t at = start;
    while ((at = _s.skip(at, end)) < end) {
      if (std::isdigit(static_cast<unsigned char>(line[at]))) {
        std::size_t stop = at;
        while (stop < line.size() && std::isdigit(static_cast<unsigned char>(line[stop]))) ++stop;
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

  void step(std::size_t a) {
    const std::string_view line = _s.line();
    _s.add(a, a + 4, Kind::Keyword);
    const std::size_t kind = _s.skip(a + 4);
    const std::size_t kindEnd = _s.word(kind);
    _s.add(kind, kindEnd, Kind::Keyword);
    const std::size_t colon = _s.find(':', kindEnd);
    const std::size_t header = colon == npos ? line.size() : colon;
    std::size_t at = _s.skip(kindEnd, header);
    if (!_s.at(at, "when") && !_s.at(at, "to")) {
      const std::size_t stop = _s.word(at, header);
      _s.add(at, stop, Kind::EntityRef);
      at = _s.skip(stop, header);
    }
    if (_s.at(at, "to") && at < header) {
      _s.add(at, at + 2, Kind::Keyword);
      const std::size_t cond = stepWhenCut(line, at + 2, header);
      const std::size_t stop = cond != npos ? cond : header;
      _s.expression(at + 2, stop);
      at = _s.skip(stop, header);
    }
    if (_s.at(at, "when") && at < header) {
      _s.add(at, at + 4, Kind::Keyword);
      _s.expression(at + 4, header);
    }
    if (colon == npos) return;
    _s.add(colon, colon + 1, Kind::Punctuation);
    body(_s.skip(colon + 1), line.substr(a, kindEnd - a).ends_with("wait"));
  }

  void body(std::size_t g, bool wait) {
    const std::string_view line = _s.line();
    if (g >= line.size()) return;
    if (line[g] == '"') return quotedBody(g);
    if (_s.at(g, "until")) {
      _s.add(g, g + 5, Kind::Keyword);
      return _s.expression(g + 5, line.size());
    }
    if (auto m = wait ? matchAt(patterns().waitUnit, line, g) : std::nullopt) {
      _s.add(m->groups[1]->begin, m->groups[1]->end, Kind::Number);
      _s.add(m->groups[2]->begin, m->groups[2]->end, Kind::Keyword);
      return;
    }
    _s.expression(g, line.size());
  }

  void quotedBody(std::size_t g) {
    const std::string_view line = _s.line();
    const std::size_t end = _s.trimmedEnd();
    std::size_t close = npos;
    for (std::size_t i = g + 1; i < end; ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        close = i;
        break;
      }
    }
    const std::size_t stop = close == npos ? end : close + 1;
    _s.add(g, stop, Kind::String);
    auto m = matchAt(patterns().chooseExpects, line, stop, end);
    if (!m) return;
    _s.add(m->groups[1]->begin, m->groups[1]->end, Kind::Keyword);
    std::size_t at = m->end();
    while (at < end) {
      const char c = line[at];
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
    if (colon == npos) return _s.add(b, line.size(), Kind::Name);
    const std::size_t open = _s.find('[', b);
    if (open < colon) {
      _s.add(b, _s.word(b, open, true), Kind::Name);
      _s.add(open, open + 1, Kind::Punctuation);
      const std::size_t close = _s.find(']', open);
      if (close != npos) {
        const std::size_t chart = _s.skip(open + 1, close);
        _s.add(chart, _s.word(chart, close), Kind::Keyword);
        _s.add(close, close + 1, Kind::Punctuation);
      }
    } else {
      _s.add(b, _s.word(b, colon, true), Kind::Name);
    }
    _s.add(colon, colon + 1, Kind::Punctuation);
    bool first = true;
    for (const auto& [from, to] : _s.parts(colon + 1, line.size())) {
      first ? measure(from, to) : summaryPart(from, to);
      first = false;
    }
  }

  void measure(std::size_t from, std::size_t to) {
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
    auto m = matchAt(patterns().summaryPart, _s.line(), c, to);
    if (!m) return _s.expression(from, to);
    _s.add(c, m->end(), Kind::Keyword);
    _s.expression(m->end(), to);
  }

  LineScanner _s;
};

// Turns byte offsets of one line into UTF-16 columns, walking the line once.
void addLine(int index, std::string_view line, std::vector<ByteToken>& bytes,
             std::vector<OutlineToken>& out) {
  // Few tokens, nearly in order: an insertion sort, stable and without a
  // buffer of its own.
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    for (std::size_t j = i; j > 0 && bytes[j].start < bytes[j - 1].start; --j) {
      std::swap(bytes[j], bytes[j - 1]);
    }
  }
  const bool tokenPattern = std::all_of(
      line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::vector<std::size_t> bounds;
  if (!tokenPattern) {
    for (const ByteToken& token : bytes) {
      bounds.push_back(token.start);
      bounds.push_back(token.end);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  }
  std::vector<int> columns(bounds.size());
  std::size_t done = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    units += base::utf16Length(line.substr(done, bounds[i] - done));
    done = bounds[i];
    columns[i] = static_cast<int>(units);
  }
  auto column = [&](std::size_t byte) {
    if (tokenPattern) return static_cast<int>(byte);
    return columns[static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), byte) -
                                            bounds.begin())];
  };
  for (const ByteToken& token : bytes) {
    const int start = column(token.start);
    const int end = column(token.end);
    if (start < end) out.push_back({index, start, end, token.kind});
  }
}

}  // namespace

std::string_view tokenKindName(OutlineTokenKind kind) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "comment", "keyword", "entity", "entityRef", "field", "fieldRef", "type",       "option",
      "state",   "string",  "number", "function",  "name",  "operator", "punctuation"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string toString(const OutlineToken& token) {
  return std::to_string(token.line) + ":" + std::to_string(token.start) + "-" +
         std::to_string(token.end) + " " + std::string(tokenKindName(token.kind));
}

std::vector<OutlineToken> outlineTokens(std::string_view text) {
  std::vector<OutlineToken> out;
  // About one token for every five bytes of a typical outline.
  out.reserve(text.size() / 5);
  std::vector<ByteToken> bytes;
  bool contentSeen = false;
  int index = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t cut = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, cut - start);
    start = cut + 1;
    bytes.clear();
    LineReader(line, bytes).read(!contentSeen);
    addLine(index++, line, bytes, out);
    const std::string_view t = detail::trimmed(line);
    if (t.starts_with("app ") || (!t.empty() && t.front() != '#')) contentSeen = true;
  }
  return out;
}

}  // namespace corvanta
