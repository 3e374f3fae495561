#include <algorithm>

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

// Whether the text's first word (up to a blank or tab) is the lower-case
// word, in any case.
bool firstWordIs(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  if (text.size() > word.size() && text[word.size()] != ' ' && text[word.size()] != '\t') {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
  }
  return true;
}

// The sort field: "-" before the normalised name when descending, the sign
// and the direction words taken off.
std::string sortName(std::string_view text) {
  const bool descending = text.starts_with("-") || scan::endsDescending(text);
  if (text.starts_with("-") || text.starts_with("+")) text.remove_prefix(1);
  if (const std::size_t at = scan::sortDirectionAt(text); at != std::string_view::npos) {
    text = text.substr(0, at);
  }
  return (descending ? "-" : "") + normaliseName(text);
}

// Sets `slot` unless it was set before; false when it was.
bool setOnce(std::optional<std::string>& slot, std::string_view value) {
  if (slot) return false;
  slot.emplace(value);
  return true;
}

bool setOnce(std::optional<std::string>& slot, std::string&& value) {
  if (slot) return false;
  slot = std::move(value);
  return true;
}

// Sets `slot` to a copy of `value` kept in the pool, unless it was set
// before; false when it was.
bool setOnce(std::optional<OutlineText>& slot, std::string_view value, TextPool& pool) {
  if (slot) return false;
  slot.emplace(OutlineText::inPool(pool.keep(value)));
  return true;
}

// The keyword of a part of a specification, by hand when the part allows,
// else by the keyword pattern.
std::optional<scan::SpecKeyword> keywordOf(std::string_view part) {
  if (std::optional<std::optional<scan::SpecKeyword>> scanned = scan::specKeyword(part)) {
    return *scanned;
  }
  if (auto found = matchOf(outlinePatterns().specKeyword, part)) {
    return scan::SpecKeyword{found->str(1), found->str(2)};
  }
  return std::nullopt;
}

// Reads one part (not empty) of a specification into `spec`; false when a
// kind of part comes a second time. `columns` tells whether a columns part
// came before.
bool readSpecPart(std::string_view part, OutlineSpec& spec, bool& columns, TextPool& pool) {
  const std::optional<scan::SpecKeyword> m = keywordOf(part);
  if (!m) {
    if (columns) return false;
    columns = true;
    spec.columns = namesAtCommas(part, pool);
    return true;
  }
  if (firstWordIs(m->word, "sort")) return setOnce(spec.sort, sortName(m->value));
  if (firstWordIs(m->word, "group")) return setOnce(spec.groupBy, normaliseName(m->value));
  return setOnce(spec.when, trimmed(m->value), pool);
}

// Reads the parts of a specification text into `spec`, which starts empty;
// false when a kind of part comes twice. `skip` sees every part, empty ones
// included, until a refusal; those for which it holds are passed over.
template <typename Skip>
bool readSpecParts(std::string_view text, OutlineSpec& spec, TextPool& pool, const Skip& skip) {
  bool columns = false;
  bool refused = false;
  forEachPart(text, [&](std::string_view part) {
    if (refused || skip(part) || part.empty()) return;
    refused = !readSpecPart(part, spec, columns, pool);
  });
  return !refused;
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

// The parts of a view line: a list or view line read by hand, else by the
// patterns; nothing for a view line whose bracket the view pattern refuses.
struct ViewParts {
  std::optional<scan::List> list;
  std::optional<scan::View> view;
};

ViewParts viewParts(std::string_view line) {
  if (auto m = scan::list(line)) return {m, std::nullopt};
  if (auto m = scan::view(line)) return {std::nullopt, m};
  const OutlinePatterns& p = outlinePatterns();
  if (auto found = matchOf(p.listLine, line)) {
    scan::List list;
    if (found->matched(1)) list.text = found->str(1);
    return {list, std::nullopt};
  }
  auto found = matchOf(p.viewLine, line);
  if (!found) return {};
  scan::View view{found->str(1), std::nullopt, found->str(4)};
  if (found->matched(3)) view.kind = found->str(3);
  return {std::nullopt, view};
}

// A summary line's name, chart and parts, by hand when the line allows,
// else by the summary line pattern.
std::optional<scan::Summary> summaryParts(std::string_view line) {
  if (std::optional<scan::Summary> m = scan::summary(line)) return m;
  auto m = matchOf(outlinePatterns().summaryLine, line);
  if (!m) return std::nullopt;
  scan::Summary parts{m->str(1), std::nullopt, m->str(4)};
  if (m->matched(3)) parts.chart = m->str(3);
  return parts;
}

// The first part of a summary line, by hand or by the measure pattern.
std::optional<scan::Measure> measureOf(std::string_view part) {
  if (std::optional<scan::Measure> m = scan::measure(part)) return m;
  auto m = matchOf(outlinePatterns().measurePart, part);
  if (!m) return std::nullopt;
  return scan::Measure{m->str(1), m->str(2)};
}

// A later part of a summary line, by hand or by the summary part pattern.
std::optional<scan::SummaryPart> summaryPartOf(std::string_view part) {
  if (std::optional<scan::SummaryPart> m = scan::summaryPart(part)) return m;
  auto m = matchOf(outlinePatterns().summaryPart, part);
  if (!m) return std::nullopt;
  const std::string_view word = m->str(1);
  return scan::SummaryPart{word == "when" || word == "where", m->str(2)};
}

}  // namespace

OutlineNames namesAtCommas(std::string_view text, TextPool& pool) {
  // The names already normal are views into one copy of the text; the
  // others are kept normalised, each on its own.
  const std::string_view kept = pool.keep(text);
  PooledNames names(pool, static_cast<std::size_t>(std::count(kept.begin(), kept.end(), ',')) + 1);
  for (std::size_t start = 0; start <= kept.size();) {
    const std::size_t cut = std::min(kept.find(',', start), kept.size());
    const std::string_view piece = trimmed(kept.substr(start, cut - start));
    if (piece.empty()) {
      // Nothing between two commas.
    } else if (isNormalName(piece)) {
      names.addKept(piece);
    } else {
      // A piece that normalises to nothing stays, as the empty name.
      names.add(normaliseName(piece));
    }
    start = cut + 1;
  }
  return names.names();
}

Problem readView(std::string_view line, OutlineEntity& entity, TextPool& pool) {
  const ViewParts parts = viewParts(line);
  if (parts.list) return readList(*parts.list, entity, pool);
  if (!parts.view) return badViewBracket(line);
  const scan::View& m = *parts.view;
  std::string name = normaliseName(m.name);
  if (named(entity.views, name)) return "view " + name + " is listed twice";
  Word<ViewKind> kind = m.kind ? Word<ViewKind>::fromText(*m.kind) : Word<ViewKind>(ViewKind::List);
  if (!kind.isKnown()) return "a view is [list] or [board], not [" + kind.str() + "]";
  if (entity.views.capacity() == 0) entity.views.reserve(2);
  OutlineView& view = entity.views.emplace_back();
  view.name = std::move(name);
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
  std::optional<scan::Summary> m = summaryParts(line);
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
      const std::optional<scan::Measure> head = measureOf(part);
      refused = !head;
      if (head) {
        summary.measure = trimmed(head->measure);
        summary.entity = normaliseName(head->entity);
      }
      return;
    }
    const std::optional<scan::SummaryPart> later = summaryPartOf(part);
    refused =
        !later || !setOnce(later->filter ? summary.when : summary.groupBy, trimmed(later->value));
  });
  if (refused) return std::string(kSummaryMessage);
  result.summaries.push_back(std::move(summary));
  return std::nullopt;
}

}  // namespace corvanta::detail
