#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "corvanta_core/naming.h"
#include "normal_name.h"
#include "outline/line_scan.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {
namespace {

constexpr const char* kSpecMessage =
    "expected \"columns; when condition; sort field or -field; group by field\", each part "
    "optional";
constexpr const char* kSummaryMessage =
    "expected \"summary name [chart]: measure of entity; by field; when condition\"";

// Sets the sort slot unless it was set before (false when it was): the sort
// field, "-" before the normalised name when descending, the sign and the
// direction words taken off.
bool setSort(decltype(OutlineSpec::sort)& slot, std::string_view text) {
  if (slot) return false;
  const bool descending = text.starts_with("-") || scan::endsDescending(text);
  if (text.starts_with("-") || text.starts_with("+")) text.remove_prefix(1);
  if (const std::size_t at = scan::sortDirectionAt(text); at != std::string_view::npos) {
    text = text.substr(0, at);
  }
  // Most names are normal already, told by one scan of their run.
  const NameRun run = nameRunAt(text, 0);
  const bool normal = run.normal && run.length == text.size();
  if (!descending) {
    normal ? slot.emplace(text) : slot.emplace(normaliseName(text));
    return true;
  }
  if (!normal) {
    slot.emplace("-" + normaliseName(text));
    return true;
  }
  // A normal name is short: the sign and the name are put together here.
  char sorted[kMaxNameLength + 1];
  sorted[0] = '-';
  std::memcpy(sorted + 1, text.data(), text.size());
  slot.emplace(std::string_view(sorted, text.size() + 1));
  return true;
}

// Sets `slot` unless it was set before; false when it was.
bool setOnce(std::optional<OutlineText>& slot, std::string_view value) {
  if (slot) return false;
  slot.emplace(value);
  return true;
}

// Sets `slot` to a copy of `value` kept in the pool, unless it was set
// before; false when it was.
bool setOnce(std::optional<OutlineText>& slot, std::string_view value, TextPool& pool) {
  if (slot) return false;
  slot.emplace(OutlineText::inPool(pool.keep(value)));
  return true;
}

// The position of the first ";", single or double quote at or after `at`,
// or the text's size.
std::size_t nextPartStop(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] != ';' && text[at] != '\'' && text[at] != '"') ++at;
  return at;
}

// Where the part starting at `start` ends: at the next ";" outside single
// and double quotes, or at the end (a quote runs to the next same quote
// character, or to the end of the text), as forEachPart cuts.
std::size_t partEnd(std::string_view text, std::size_t start) {
  for (std::size_t at = nextPartStop(text, start); at < text.size();
       at = nextPartStop(text, at + 1)) {
    if (text[at] == ';') return at;
    at = text.find(text[at], at + 1);
    if (at == std::string_view::npos) return text.size();
  }
  return text.size();
}

// Where the parts of a text end, as partEnd tells: for a text of at most
// kMost characters, as most are, from bit masks of its ";" and quote
// characters (bit i for character i), so that each
// cut is found in a few steps; a longer text is cut by partEnd.
class PartStops {
 public:
  static constexpr std::size_t kMost = 64;

  explicit PartStops(std::string_view text) : _text(text) {
    if (text.size() > kMost) return;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const std::uint64_t bit = std::uint64_t{1} << at;
      if (text[at] == ';') _semicolons |= bit;
      if (text[at] == '\'') _singles |= bit;
      if (text[at] == '"') _doubles |= bit;
    }
  }

  // partEnd(text, start), for `start` at most the text's size.
  std::size_t endOf(std::size_t start) const {
    if (_text.size() > kMost) return partEnd(_text, start);
    for (std::size_t at = start;;) {
      const std::uint64_t stops = from(_semicolons | _singles | _doubles, at);
      if (stops == 0) return _text.size();
      at = static_cast<std::size_t>(__builtin_ctzll(stops));
      const std::uint64_t bit = std::uint64_t{1} << at;
      if ((_semicolons & bit) != 0) return at;
      // The quote runs to the next same quote character.
      const std::uint64_t close = from((_singles & bit) != 0 ? _singles : _doubles, at + 1);
      if (close == 0) return _text.size();
      at = static_cast<std::size_t>(__builtin_ctzll(close)) + 1;
    }
  }

 private:
  // The bits of the mask at or after `at` (at most kMost).
  static std::uint64_t from(std::uint64_t mask, std::size_t at) {
    return at >= kMost ? 0 : mask >> at << at;
  }

  std::string_view _text;
  std::uint64_t _semicolons = 0;
  std::uint64_t _singles = 0;
  std::uint64_t _doubles = 0;
};

// Reads one part (not empty) of a specification into `spec`; false when a
// kind of part comes a second time. `columns` tells whether a columns part
// came before.
bool readSpecPart(std::string_view part, OutlineSpec& spec, bool& columns, TextPool& pool) {
  const std::optional<scan::SpecKeyword> m = scan::specKeyword(part);
  if (!m) {
    if (columns) return false;
    columns = true;
    spec.columns = namesAtCommas(part, pool);
    return true;
  }
  // The keyword read as written: "sort" or "group" whose word ends at a
  // blank, a tab or the keyword's end sorts or groups; every other keyword
  // (the filter's words, and "sort" or "group" before "by" after other
  // white space) gives the filter. Only one keyword starts with each letter.
  const std::string_view word = m->word;
  auto firstWordEnds = [&](std::size_t length) {
    return word.size() == length || word[length] == ' ' || word[length] == '\t';
  };
  const char first = static_cast<char>(word[0] | 0x20);
  if (first == 's' && firstWordEnds(4)) return setSort(spec.sort, m->value);
  if (first == 'g' && firstWordEnds(5)) return setOnce(spec.groupBy, normaliseName(m->value));
  return setOnce(spec.when, trimmed(m->value), pool);
}

// Reads the parts of a specification text into `spec`, which starts empty;
// false when a kind of part comes twice. `skip` sees every part, empty ones
// included, until a refusal; those for which it holds are passed over.
template <typename Skip>
bool readSpecParts(std::string_view text, OutlineSpec& spec, TextPool& pool, const Skip& skip) {
  bool columns = false;
  const PartStops stops(text);
  for (std::size_t start = 0;;) {
    const std::size_t cut = stops.endOf(start);
    const std::string_view part = trimmed(text.substr(start, cut - start));
    if (!skip(part) && !part.empty() && !readSpecPart(part, spec, columns, pool)) return false;
    if (cut == text.size()) return true;
    start = cut + 1;
  }
}

Problem readList(const scan::List& m, OutlineEntity& entity, TextPool& pool) {
  if (entity.list) return "the list of " + entity.name + " is set twice";
  const std::string_view text = trimmed(m.text.value_or(std::string_view()));
  OutlineSpec& spec = entity.list.emplace();
  if (text.empty() || text == "as derived") return std::nullopt;
  if (!readSpecParts(text, spec, pool, [](std::string_view) { return false; })) {
    entity.list.reset();
    return std::string(kSpecMessage);
  }
  if (spec.when) {
    entity.list.reset();
    return std::string("a list shows every record; a filter belongs on a view");
  }
  return std::nullopt;
}

// A line the classifier took for a view line whose bracket is empty, holds
// only blanks or holds several words.
Problem badViewBracket(std::string_view line) {
  auto m = matchOf(outlinePatterns().listOrView, line);
  std::string inner = m ? std::string(trimmed(m->str(4))) : std::string();
  return "a view is [list] or [board], not [" + inner + "]";
}

// The parts of a list or view line; nothing for a view line whose bracket
// is refused.
struct ViewParts {
  std::optional<scan::List> list;
  std::optional<scan::View> view;
};

ViewParts viewParts(std::string_view line) {
  if (auto m = scan::list(line)) return {m, std::nullopt};
  return {std::nullopt, scan::view(line)};
}

// A summary line: the name, the chart word without blanks in its brackets,
// and the text after the colon and its blanks, which is not empty.
struct SummaryLine {
  std::string_view name;
  std::optional<std::string_view> chart;
  std::string_view rest;
};
std::optional<SummaryLine> summaryParts(std::string_view line) {
  auto m = matchOf(outlinePatterns().summaryLine, line);
  if (!m) return std::nullopt;
  SummaryLine parts{m->str(1), std::nullopt, m->str(4)};
  if (m->matched(3)) parts.chart = m->str(3);
  return parts;
}

// The first part of a summary line, "<measure> of <entity>": the measure
// untrimmed and the entity.
struct Measure {
  std::string_view measure;
  std::string_view entity;
};
std::optional<Measure> measureOf(std::string_view part) {
  auto m = matchOf(outlinePatterns().measurePart, part);
  if (!m) return std::nullopt;
  return Measure{m->str(1), m->str(2)};
}

// A later part of a summary line, "by", "group by", "when" or "where" and a
// value: whether it is the filter, and the value.
struct SummaryPart {
  bool filter = false;
  std::string_view value;
};
std::optional<SummaryPart> summaryPartOf(std::string_view part) {
  auto m = matchOf(outlinePatterns().summaryPart, part);
  if (!m) return std::nullopt;
  const std::string_view word = m->str(1);
  return SummaryPart{word == "when" || word == "where", m->str(2)};
}

// A piece of a list of names: trimmed, whether it is a normal name (as
// isNormalName tells), and where its comma (or the text's end) stands.
struct NamePiece {
  std::string_view text;
  bool normal = false;
  std::size_t end = 0;
};

// The piece of the text from `start` up to the next comma, told in one
// pass: a piece that is one run of name characters between blanks is
// normal when no underscore starts, ends or doubles in it and it is not too
// long; any other piece is not.
NamePiece namePieceAt(std::string_view text, std::size_t start) {
  const char* const end = text.data() + text.size();
  const char* at = text.data() + start;
  while (at != end && isSpace(*at)) ++at;
  const char* const begin = at;
  const NameRun name = nameRunAt(text, static_cast<std::size_t>(begin - text.data()));
  at += name.length;
  const std::string_view run(begin, static_cast<std::size_t>(at - begin));
  while (at != end && isSpace(*at)) ++at;
  const std::size_t stop = static_cast<std::size_t>(at - text.data());
  if (at == end || *at == ',') return {run, name.normal, stop};
  const std::size_t from = static_cast<std::size_t>(begin - text.data());
  const std::size_t cut = std::min(text.find(',', stop), text.size());
  return {trimmed(text.substr(from, cut - from)), false, cut};
}

// What namePieceAt tells, for a text of at most kMost characters, from bit
// masks of its characters (bit i for character i):
// each piece is then found in a few steps, whatever its length.
class NameMasks {
 public:
  static constexpr std::size_t kMost = 63;

  explicit NameMasks(std::string_view text) : _text(text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const std::uint64_t bit = std::uint64_t{1} << at;
      const std::uint8_t kind = nameByteKind(text[at]);
      if (kind != 0) _name |= bit;
      if ((kind & kUnderscoreByte) != 0) _underscore |= bit;
      if (isSpace(text[at])) _space |= bit;
      if (text[at] == ',') _comma |= bit;
    }
  }

  std::size_t commas() const { return static_cast<std::size_t>(std::popcount(_comma)); }

  NamePiece pieceAt(std::size_t start) const {
    const std::size_t begin = firstClear(_space, start);
    const std::size_t runEnd = firstClear(_name, begin);
    const std::size_t after = firstClear(_space, runEnd);
    if (after == _text.size() || (_comma >> after & 1) != 0) {
      const std::size_t length = runEnd - begin;
      const std::string_view run = _text.substr(begin, length);
      if (length == 0 || length > kMaxNameLength) return {run, false, after};
      const std::uint64_t underscores = _underscore >> begin & ((std::uint64_t{1} << length) - 1);
      return {run, isNormalRun(length, underscores), after};
    }
    const std::uint64_t later = _comma >> after;
    const std::size_t cut =
        later == 0 ? _text.size() : after + static_cast<std::size_t>(__builtin_ctzll(later));
    return {trimmed(_text.substr(begin, cut - begin)), false, cut};
  }

 private:
  // The first place from `at` (at most the text's size) whose bit is clear:
  // the bits past the text are.
  static std::size_t firstClear(std::uint64_t mask, std::size_t at) {
    return at + static_cast<std::size_t>(__builtin_ctzll(~mask >> at));
  }

  std::string_view _text;
  std::uint64_t _name = 0;
  std::uint64_t _underscore = 0;
  std::uint64_t _space = 0;
  std::uint64_t _comma = 0;
};

}  // namespace

OutlineNames namesAtCommas(std::string_view text, TextPool& pool) {
  // One normal name, as a view's columns often are, is kept as it stands.
  if (const NameRun whole = nameRunAt(text, 0); whole.normal && whole.length == text.size()) {
    PooledNames names(pool, 1);
    names.add(text);
    return names.names();
  }
  // The names already normal are views into one copy of the text; the
  // others are kept normalised, each on its own.
  const std::string_view kept = pool.keep(text);
  auto add = [&](PooledNames& names, const NamePiece& piece) {
    if (piece.text.empty()) {
      // Nothing between two commas.
    } else if (piece.normal) {
      names.addKept(piece.text);
    } else {
      // A piece that normalises to nothing stays, as the empty name.
      names.add(normaliseName(piece.text));
    }
  };
  if (kept.size() <= NameMasks::kMost) {
    const NameMasks masks(kept);
    PooledNames names(pool, masks.commas() + 1);
    for (std::size_t start = 0; start <= kept.size();) {
      const NamePiece piece = masks.pieceAt(start);
      add(names, piece);
      start = piece.end + 1;
    }
    return names.names();
  }
  PooledNames names(pool, static_cast<std::size_t>(std::count(kept.begin(), kept.end(), ',')) + 1);
  for (std::size_t start = 0; start <= kept.size();) {
    const NamePiece piece = namePieceAt(kept, start);
    add(names, piece);
    start = piece.end + 1;
  }
  return names.names();
}

Problem readView(std::string_view line, OutlineEntity& entity, TextPool& pool) {
  const ViewParts parts = viewParts(line);
  if (parts.list) return readList(*parts.list, entity, pool);
  if (!parts.view) return badViewBracket(line);
  const scan::View& m = *parts.view;
  // A name normal as it stands, as most are, needs no copy to be compared.
  std::string normalised;
  if (!m.name.normal) normalised = normaliseName(m.name.text);
  const std::string_view name = m.name.normal ? m.name.text : std::string_view(normalised);
  if (named(entity.views, name)) {
    return std::string("view ").append(name).append(" is listed twice");
  }
  Word<ViewKind> kind = m.kind ? Word<ViewKind>::fromText(*m.kind) : Word<ViewKind>(ViewKind::List);
  if (!kind.isKnown()) return "a view is [list] or [board], not [" + kind.str() + "]";
  if (entity.views.capacity() == 0) entity.views.reserve(2);
  OutlineView& view = entity.views.emplace_back();
  view.name = name;
  view.kind = std::move(kind);
  // The parts other than "on home" are the view's columns, filter, sort and
  // grouping, read in the same pass; "all" alone, or nothing, gives none.
  std::size_t specParts = 0;
  std::string_view onlyPart;
  const bool read = readSpecParts(m.rest, view.spec, pool, [&](std::string_view part) {
    if (scan::isOnHome(part)) {
      view.home = true;
      return true;
    }
    ++specParts;
    onlyPart = part;
    return false;
  });
  if (!read) {
    entity.views.pop_back();
    return std::string(kSpecMessage);
  }
  if (specParts == 1 && onlyPart == "all") view.spec = OutlineSpec();
  return std::nullopt;
}

Problem readSummary(std::string_view line, ParsedOutline& result) {
  std::optional<SummaryLine> m = summaryParts(line);
  if (!m) return std::string(kSummaryMessage);
  OutlineSummary summary;
  summary.name = normaliseName(m->name);
  if (named(result.summaries, summary.name)) {
    return "summary " + summary.name + " is listed twice";
  }
  if (m->chart) {
    summary.chart = ChartWord::fromText(*m->chart);
    if (!summary.chart->isKnown()) {
      return "a summary is [number], [table], [bar], [line] or [pie], not [" +
             summary.chart->str() + "]";
    }
  }
  bool first = true;
  bool refused = false;
  forEachPart(m->rest, [&](std::string_view part) {
    if (refused) return;
    if (first) {
      first = false;
      const std::optional<Measure> head = measureOf(part);
      refused = !head;
      if (head) {
        summary.measure = trimmed(head->measure);
        summary.entity = normaliseName(head->entity);
      }
      return;
    }
    const std::optional<SummaryPart> later = summaryPartOf(part);
    refused =
        !later || !setOnce(later->filter ? summary.when : summary.groupBy, trimmed(later->value));
  });
  if (refused) return std::string(kSummaryMessage);
  result.summaries.push_back(std::move(summary));
  return std::nullopt;
}

}  // namespace corvanta::detail
