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

std::string sortName(std::string_view text) {
  const bool descending = text.starts_with("-") || scan::endsDescending(text);
  if (text.starts_with("-") || text.starts_with("+")) text.remove_prefix(1);
  if (const std::size_t at = scan::sortDirectionAt(text); at != std::string_view::npos) {
    text = text.substr(0, at);
  }
  return (descending ? "-" : "") + normaliseName(text);
}

std::vector<std::string> columnNames(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') continue;
    const std::string_view piece = trimmed(text.substr(start, i - start));
    if (!piece.empty()) names.push_back(normaliseName(piece));
    start = i + 1;
  }
  return names;
}

// Sets `slot` unless it was set before; false when it was.
bool setOnce(std::optional<std::string>& slot, std::string value) {
  if (slot) return false;
  slot = std::move(value);
  return true;
}

Problem readList(const scan::List& m, OutlineEntity& entity) {
  if (entity.list) return "the list of " + entity.name + " is set twice";
  const std::string_view text = trimmed(m.text.value_or(std::string_view()));
  std::optional<OutlineSpec> spec = OutlineSpec{};
  if (!text.empty() && text != "as derived") spec = readSpec(text);
  if (!spec) return std::string(kSpecMessage);
  if (spec->when) return "a list shows every record; a filter belongs on a view";
  entity.list = std::move(*spec);
  return std::nullopt;
}

// A line the classifier took for a view line whose bracket is empty, holds
// only blanks or holds several words.
Problem badViewBracket(std::string_view line) {
  auto m = matchOf(outlinePatterns().listOrView, line);
  std::string inner = m ? std::string(trimmed(m->str(4))) : std::string();
  return "a view is [list] or [board], not [" + inner + "]";
}

}  // namespace

std::optional<OutlineSpec> readSpec(std::string_view text) {
  const OutlinePatterns& p = outlinePatterns();
  OutlineSpec spec;
  bool columns = false;
  bool refused = false;
  forEachPart(text, [&](std::string_view part) {
    if (part.empty() || refused) return;
    std::optional<std::optional<scan::SpecKeyword>> scanned = scan::specKeyword(part);
    if (!scanned) {
      scanned.emplace();
      if (auto found = matchOf(p.specKeyword, part)) {
        *scanned = scan::SpecKeyword{found->str(1), found->str(2)};
      }
    }
    const std::optional<scan::SpecKeyword>& m = *scanned;
    bool fresh = true;
    if (!m) {
      fresh = !columns;
      columns = true;
      if (fresh) spec.columns = columnNames(part);
    } else if (firstWordIs(m->word, "sort")) {
      fresh = setOnce(spec.sort, sortName(m->value));
    } else if (firstWordIs(m->word, "group")) {
      fresh = setOnce(spec.groupBy, normaliseName(m->value));
    } else {
      fresh = setOnce(spec.when, std::string(trimmed(m->value)));
    }
    refused = !fresh;
  });
  if (refused) return std::nullopt;
  return spec;
}

Problem readView(std::string_view line, OutlineEntity& entity) {
  const OutlinePatterns& p = outlinePatterns();
  if (auto m = scan::list(line)) return readList(*m, entity);
  std::optional<scan::View> m = scan::view(line);
  if (!m) {
    if (auto found = matchOf(p.listLine, line)) {
      scan::List list;
      if (found->matched(1)) list.text = found->str(1);
      return readList(list, entity);
    }
    auto found = matchOf(p.viewLine, line);
    if (!found) return badViewBracket(line);
    m = scan::View{found->str(1), std::nullopt, found->str(4)};
    if (found->matched(3)) m->kind = found->str(3);
  }
  OutlineView view;
  view.name = normaliseName(m->name);
  if (named(entity.views, view.name)) return "view " + view.name + " is listed twice";
  view.kind = m->kind ? Word<ViewKind>::fromText(*m->kind) : Word<ViewKind>(ViewKind::List);
  if (!view.kind.isKnown()) {
    return "a view is [list] or [board], not [" + view.kind.str() + "]";
  }
  forEachPart(m->rest,
              [&](std::string_view part) { view.home = view.home || scan::isOnHome(part); });
  // The parts other than "on home", joined again; without such a part the
  // rest reads as those parts would.
  std::string joined;
  std::string_view specText = trimmed(m->rest);
  if (view.home) {
    bool first = true;
    forEachPart(m->rest, [&](std::string_view part) {
      if (scan::isOnHome(part)) return;
      if (!first) joined += "; ";
      joined += part;
      first = false;
    });
    specText = trimmed(joined);
  }
  if (!specText.empty() && specText != "all") {
    std::optional<OutlineSpec> spec = readSpec(specText);
    if (!spec) return std::string(kSpecMessage);
    view.spec = std::move(*spec);
  }
  append(entity.views, std::move(view));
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
