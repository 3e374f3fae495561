// Completions of the outline editor.

#include <array>

#include "base/text.h"
#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/help.h"
#include "corvanta_core/types.h"
#include "outline/assist_shape.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/token_scanner.h"

namespace corvanta {
namespace {

using detail::Shape;
using Kind = OutlineTokenKind;
using Suggestions = std::vector<OutlineSuggestion>;

// Offered in this order. Links have no word here: after "->" the entity names are offered instead.
constexpr std::array<std::string_view, 16> kTypeSuggestions = {
    "text",     "long_text", "integer", "decimal", "money",  "percent", "boolean", "date",
    "datetime", "email",     "phone",   "url",     "choice", "file",    "image",   "auto"};

// Help is looked up by the first word, so "list:" finds "list" and "group by" finds "group", and
// only then by the whole text. The word is a view into the text, so both lookups must come before
// the text is moved.
OutlineSuggestion keyword(std::string text) {
  const std::string_view word = std::string_view(text).substr(0, text.find_first_of(" :"));
  auto help = keywordHelp(word);
  if (!help) help = keywordHelp(text);
  return {std::move(text), Kind::Keyword, std::string(help.value_or(""))};
}

void keywords(Suggestions& out, std::initializer_list<const char*> words) {
  for (const char* word : words) out.push_back(keyword(word));
}

// Decides from the text before the word being typed what may stand there. An object serves one
// call of gather, which fills _out and gives it away, and it must not outlive the shape and the
// line it looks into.
class Gatherer {
 public:
  Gatherer(const Shape& shape, std::string_view line, std::string_view before)
      : _shape(shape), _line(line), _before(before) {
    std::size_t at = 0;
    while (at < before.size() && detail::isSpace(before[at])) ++at;
    _lead = before.substr(at);
  }

  // The tests run from the narrowest position to the widest: an open quote, a dotted path or a
  // link target is settled by the characters just before the word, whatever the line. Only then
  // does the kind of line decide, so moving a line test up would hide these cases.
  Suggestions gather(const OutlineEntity* owner) {
    const detail::AssistPatterns& p = detail::assistPatterns();
    _owner = owner;
    _summary = detail::startsAs(detail::LineShape::Summary, _lead);
    if (_summary) _measured = _shape.entity(detail::summaryEntityName(_line));
    // Paths on a summary line start from the entity it measures, elsewhere from the owner of the
    // line.
    const OutlineEntity* start = _summary ? _measured : _owner;
    if (auto m = detail::firstMatch(p.quotedValue, _before)) return quotedValue(m->str(1), start);
    if (auto m = detail::firstMatch(p.dottedPath, _before)) {
      // After "customer.country." the group is "customer.country", and the fields offered are
      // those of the entity that country links to. A path that leads nowhere offers nothing.
      if (start) fieldsOf(_shape.follow(start, split(m->str(1))));
      return take();
    }
    if (_before.ends_with("->") || p.linkTarget.matches(_before) || p.lineOf.matches(_before) ||
        (_summary && p.summaryEntity.matches(_before))) {
      entities();
      return take();
    }
    if (p.headBracket.matches(_lead)) {
      keywords(_out, {"master", "document", "log", "line of"});
      return take();
    }
    if (detail::startsAs(detail::LineShape::Transition, _lead)) return transition();
    if (detail::startsAs(detail::LineShape::Rule, _lead)) {
      // Nothing is offered before the colon.
      if (_before.find(':') != std::string_view::npos) expression(_owner);
      return take();
    }
    if (detail::startsAs(detail::LineShape::List, _lead) ||
        detail::startsAs(detail::LineShape::View, _lead))
      return spec();
    if (_summary) return summary();
    return otherLine();
  }

 private:
  // The result has at least one part, even for an empty path, so quotedValue may take the last
  // part without a check.
  static std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = path.find('.', start)) != std::string_view::npos;
         start = dot + 1) {
      parts.emplace_back(path.substr(start, dot - start));
    }
    parts.emplace_back(path.substr(start));
    return parts;
  }

  Suggestions take() { return std::move(_out); }

  // Null is allowed and adds nothing, so callers can pass on the result of a failed follow. The
  // entity's status field is among the fields.
  void fieldsOf(const OutlineEntity* entity) {
    if (!entity) return;
    for (const OutlineField& field : _shape.fields(*entity)) {
      _out.push_back({field.name, Kind::FieldRef, _shape.describe(*entity, field)});
    }
  }

  void functions() {
    for (const FunctionHelp& function : functionHelps()) {
      _out.push_back({std::string(function.name), Kind::Function, std::string(function.help)});
    }
  }

  // Without an entity the functions and the joining words are still offered.
  void expression(const OutlineEntity* entity) {
    fieldsOf(entity);
    functions();
    for (const char* word : {"and", "or", "not"}) _out.push_back({word, Kind::Keyword, ""});
  }

  // The ordered states come first, the side states after them.
  void statesOf(const OutlineEntity* entity) {
    if (!entity || !entity->states) return;
    for (const auto* states : {&entity->states->order, &entity->states->side}) {
      for (const std::string_view state : *states) {
        _out.push_back({std::string(state), Kind::State, "state of " + entity->name});
      }
    }
  }

  void entities() {
    for (const OutlineEntity& entity : _shape.heads()) {
      _out.push_back({entity.name, Kind::EntityRef,
                      entity.kind == EntityKind::Line ? "line of " + entity.parent.value_or("")
                                                      : entity.kind.str()});
    }
  }

  // For "customer.status" before an open quote, customer is followed and status looked up in the
  // entity reached. Only status and choice fields have known values; for other types the list
  // stays empty.
  Suggestions quotedValue(std::string_view path, const OutlineEntity* start) {
    std::vector<std::string> parts = split(path);
    const std::string last = parts.back();
    parts.pop_back();
    const OutlineEntity* reached = _shape.follow(start, parts);
    auto field = reached ? _shape.field(*reached, last) : std::nullopt;
    if (!field) return take();
    if (field->type == FieldType::Status) statesOf(reached);
    if (field->type == FieldType::Choice && field->options) {
      for (const std::string_view option : *field->options) {
        _out.push_back({std::string(option), Kind::Option, field->name});
      }
    }
    return take();
  }

  Suggestions transition() {
    const detail::AssistPatterns& p = detail::assistPatterns();
    // Tested before "when", because a line with both parts matches both patterns and the cursor
    // then stands in the later one, "requires".
    if (p.requiresPart.matches(_before)) {
      fieldsOf(_owner);
      return take();
    }
    if (p.whenPart.matches(_before)) {
      expression(_owner);
      return take();
    }
    const std::size_t colon = _before.find(':');
    if (colon == std::string_view::npos) return take();
    const std::string_view after = _before.substr(colon + 1);
    const bool arrow = after.find('>') != std::string_view::npos;
    // In "draft > sent " a letter followed by a blank ends the text, so the target is written and
    // the clauses come next. In "draft > " the ">" stands before the blank, so states are offered.
    if (arrow && p.stateWritten.matches(after)) {
      keywords(_out, {"when", "requires"});
      return take();
    }
    // The "any state" mark is offered only on the left of the arrow.
    if (!arrow) _out.push_back({"*", Kind::Operator, "from any state"});
    statesOf(_owner);
    return take();
  }

  // The text of `before` after its last ":" or ";", without leading blanks.
  std::string_view segment() const {
    // For "view open: when paid; sort " this is "sort ". The trailing blank stays, since the
    // patterns in spec() need it to tell a finished keyword from one being typed.
    const std::size_t cut = _before.find_last_of(":;");
    std::string_view segment = cut == std::string_view::npos ? _before : _before.substr(cut + 1);
    while (!segment.empty() && detail::isSpace(segment.front())) segment.remove_prefix(1);
    return segment;
  }

  Suggestions spec() {
    const detail::AssistPatterns& p = detail::assistPatterns();
    const std::string_view s = segment();
    if (p.filterPart.matches(s)) {
      expression(_owner);
      return take();
    }
    // Segments that open with a clause word are not column lists, so their later words get no
    // fields: "sort " offers fields through its own pattern, "sort due " offers nothing.
    const bool keywordStart = s.starts_with("sort") || s.starts_with("group") ||
                              s.starts_with("on") || s.starts_with("as") || s.starts_with("all");
    const bool columns =
        s.empty() || s.ends_with(",") || s.ends_with(", ") || s.find(' ') == std::string_view::npos;
    if (p.sortOrGroup.matches(s) || (!keywordStart && columns)) {
      fieldsOf(_owner);
      // An empty segment can begin either a column or a clause, so both are offered.
      if (s.empty()) keywords(_out, {"when", "sort", "group by", "on home"});
    }
    return take();
  }

  Suggestions summary() {
    const std::size_t colon = _before.find(':');
    if (colon == std::string_view::npos) return take();
    const std::string_view s = segment();
    // The figure comes straight after the colon, the clauses after a later ";". So "summary Sales
    // of invoice: " offers count and an expression, "...: sum(total); " offers "by" and "when",
    // and "...; by " an expression again. Before the colon there is nothing to offer.
    if (!s.empty() || _before.find(';', colon) == std::string_view::npos) {
      if (s.empty()) _out.push_back({"count", Kind::Function, "count: how many records"});
      expression(_measured);
      return take();
    }
    keywords(_out, {"by", "when"});
    return take();
  }

  Suggestions otherLine() {
    const detail::AssistPatterns& p = detail::assistPatterns();
    // An indented empty line under an entity can start one of its special lines; an empty line at
    // the margin can start a summary.
    if (_lead.empty() && !_before.empty() && _owner) {
      keywords(_out, {"transition", "rule", "list:", "view"});
      return take();
    }
    if (_lead.empty() && _before.empty()) {
      _out.push_back({"summary", Kind::Keyword, "a figure or chart on Home"});
      return take();
    }
    const bool indented = !_line.empty() && detail::isSpace(_line.front());
    // A line at the margin holds field pieces only if it starts with an entity head.
    if (!indented && !detail::headName(_lead)) return take();
    // Only the piece after the last comma counts: in "due: date, total: " it is " total: ", which
    // ends in a colon and so asks for a type. A piece with "=" asks for a formula.
    const std::size_t comma = _before.rfind(',');
    const std::string_view piece =
        comma == std::string_view::npos ? _before : _before.substr(comma + 1);
    if (p.pieceType.matches(piece)) {
      for (std::string_view type : kTypeSuggestions) {
        _out.push_back(
            {std::string(type), Kind::Type, std::string(typeWordHelp(type).value_or(type))});
      }
    } else if (piece.find('=') != std::string_view::npos) {
      expression(_owner);
    }
    return take();
  }

  const Shape& _shape;
  std::string_view _line;
  std::string_view _before;
  std::string_view _lead;
  const OutlineEntity* _owner = nullptr;
  const OutlineEntity* _measured = nullptr;
  bool _summary = false;
  Suggestions _out;
};

}  // namespace

OutlineCompletion outlineCompletions(std::string_view text, int line, int column) {
  const std::vector<std::string_view> lines = detail::textLines(text);
  if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) return {};
  const std::string_view current = lines[static_cast<std::size_t>(line)];
  // The column counts UTF-16 units and the line is cut by bytes, hence the conversion. A negative
  // column is taken as 0.
  const std::size_t cursor =
      base::byteOffsetOfUtf16Column(current, static_cast<std::size_t>(std::max(column, 0)));
  // The word is what stands left of the cursor only. In "  total: de" with the cursor at the end,
  // the word is "de" and the text before it "  total: ", which asks for a type; of the types only
  // "decimal" passes the prefix test below.
  std::size_t wordStart = cursor;
  while (wordStart > 0 && detail::isWordChar(current[wordStart - 1])) --wordStart;
  OutlineCompletion completion;
  completion.word = std::string(current.substr(wordStart, cursor - wordStart));
  const std::string_view before = current.substr(0, wordStart);
  const std::size_t leadStart = before.find_first_not_of(" \t\r\n\f\v");
  // Comment lines get no completions.
  if (leadStart != std::string_view::npos && before[leadStart] == '#') return {};
  const detail::OutlineShape parsed(lines);
  const Shape shape(parsed);
  Gatherer gatherer(shape, current, before);
  const std::string word = base::asciiLower(completion.word);
  for (OutlineSuggestion& suggestion :
       gatherer.gather(shape.entity(detail::ownerName(lines, line)))) {
    const std::string candidate = base::asciiLower(suggestion.text);
    // Must precede the skip below, which drops a candidate equal to the word since it would
    // complete nothing. This test heeds case; the prefix test does not.
    if (!word.empty() && suggestion.text == completion.word) completion.wordIsCandidate = true;
    if (!candidate.starts_with(word) || suggestion.text == completion.word) continue;
    completion.suggestions.push_back(std::move(suggestion));
  }
  return completion;
}

}  // namespace corvanta
