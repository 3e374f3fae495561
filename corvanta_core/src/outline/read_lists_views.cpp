#include <algorithm>

#include "corvanta_core/naming.h"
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

// The column names of a columns part: cut at commas, trimmed, empty ones
// dropped, normalised.
std::vector<std::string> columnNames(std::string_view text) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  std::size_t start = 0;
  for (std::size_t cut = text.find(','); start <= text.size(); cut = text.find(',', start)) {
    if (cut == std::string_view::npos) cut = text.size();
    const std::string_view piece = trimmed(text.substr(start, cut - start));
    if (!piece.empty()) names.push_back(normaliseName(piece));
    start = cut + 1;
  }
  return names;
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
bool readSpecPart(std::string_view part, OutlineSpec& spec, bool& columns) {
  const std::optional<scan::SpecKeyword> m = keywordOf(part);
  if (!m) {
    if (columns) return false;
    columns = true;
    spec.columns = columnNames(part);
    return true;
  }
  if (firstWordIs(m->word, "sort")) return setOnce(spec.sort, sortName(m->value));
  if (firstWordIs(m->word, "group")) return setOnce(spec.groupBy, normaliseName(m->value));
  return setOnce(spec.when, trimmed(m->value));
}

// Reads the parts of a specification text into `spec`, which starts empty;
// false when a kind of part comes twice. `skip` sees every part, empty ones
// included, until a refusal; those for which it holds are passed over.
template <typename Skip>
bool readSpecParts(std::string_view text, OutlineSpec& spec, const Skip& skip) {
  bool columns = false;
  bool refused = false;
  forEachPart(text, [&](std::string_view part) {
    if (refused || skip(part) || part.empty()) return;
    refused = !readSpecPart(part, spec, columns);
  });
  return !refused;
}

Problem readList(const scan::List& m, OutlineEntity& entity) {
  if (entity.list) return "the list of " + entity.name + " is set twice";
  const std::string_view text = trimmed(m.text.value_or(std::string_view()));
  OutlineSpec& spec = entity.list.emplace();
  if (text.empty() || text == "as derived") return std::nullopt;
  if (!readSpecParts(text, spec, [](std::string_view) { return false; })) {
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

}  // namespace

std::optional<OutlineSpec> readSpec(std::string_view text) {
  OutlineSpec spec;
  if (!readSpecParts(text, spec, [](std::string_view) { return false; })) return std::nullopt;
  return spec;
}

Problem readView(std::string_view line, OutlineEntity& entity) {
  const ViewParts parts = viewParts(line);
  if (parts.list) return readList(*parts.list, entity);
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
  // The parts other than "on home" are the specification, read in the same
  // pass; "all" alone, or nothing, is the empty one.
  std::size_t specParts = 0;
  std::string_view onlyPart;
  const bool read = readSpecParts(m.rest, view.spec, [&](std::string_view part) {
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
  const OutlinePatterns& p = outlinePatterns();
  auto m = matchOf(p.summaryLine, line);
  if (!m) return std::string(kSummaryMessage);
  OutlineSummary summary;
  summary.name = normaliseName(m->str(1));
  if (named(result.summaries, summary.name)) {
    return "summary " + summary.name + " is listed twice";
  }
  if (m->matched(3)) {
    summary.chart = ChartWord::fromText(m->str(3));
    if (!summary.chart->isKnown()) {
      return "a summary is [number], [table], [bar], [line] or [pie], not [" +
             summary.chart->str() + "]";
    }
  }
  const std::vector<std::string_view> parts = splitParts(m->str(4));
  auto head = matchOf(p.measurePart, parts.front());
  if (!head) return std::string(kSummaryMessage);
  summary.measure = std::string(trimmed(head->str(1)));
  summary.entity = normaliseName(head->str(2));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto part = matchOf(p.summaryPart, parts[i]);
    if (!part) return std::string(kSummaryMessage);
    const std::string_view word = part->str(1);
    std::string value(trimmed(part->str(2)));
    const bool fresh = (word == "when" || word == "where")
                           ? setOnce(summary.when, std::move(value))
                           : setOnce(summary.groupBy, std::move(value));
    if (!fresh) return std::string(kSummaryMessage);
  }
  result.summaries.push_back(std::move(summary));
  return std::nullopt;
}

}  // namespace corvanta::detail
