/*
 * Answers questions about an outline for the editor's hover, definitions and completions. The text
 * helpers find the token at a position, the dotted path that leads to it and the entity whose
 * block holds the line; Shape then looks these names up in the parsed outline, follows links and
 * words the description. Shape normalises the names it is asked for, so callers may pass them as
 * written. Token columns count UTF-16 units while lines are cut by bytes, so each cut converts
 * first.
 */
#include "outline/assist_shape.h"

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/outline/help.h"
#include "outline/text_helpers.h"
#include "outline/token_scanner.h"
#include "outline/token_shapes.h"

namespace corvanta::detail {
namespace {

base::Regex shapePattern(std::string_view pattern) {
  return base::Regex::fixed(pattern, base::Regex::Mode::Ascii);
}

// Patterns ending in "$" expect text cut off where the word being typed begins, so they match only
// what stands directly before it.
AssistPatterns makeAssistPatterns() {
  return AssistPatterns{
      .summaryOf = shapePattern(R"(\sof\s+([A-Za-z0-9_]+))"),
      .quotedValue = shapePattern(R"re(([A-Za-z_][A-Za-z0-9_.]*)\s*(?:=|!=|==)\s*['"]$)re"),
      .dottedPath = shapePattern(R"(([A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*)\.$)"),
      .linkTarget = shapePattern(R"(->\s*$)"),
      .lineOf = shapePattern(R"(\[\s*line\s+of\s+$)"),
      .summaryEntity = shapePattern(R"(\sof\s+$)"),
      .headBracket = shapePattern(R"(^[A-Za-z][A-Za-z0-9_ ]*\s*\[\s*$)"),
      .requiresPart = shapePattern(R"(,\s*requires\s)"),
      .whenPart = shapePattern(R"(\swhen\s)"),
      .stateWritten = shapePattern(R"([A-Za-z_]\s+$)"),
      .filterPart = shapePattern(R"(^(when|where|filter)\s)"),
      .sortOrGroup = shapePattern(R"(^(sort(\s+by)?\s+-?|group\s+by\s+)$)"),
      .pieceType = shapePattern(R"(:\s*$)"),
  };
}

// Types whose meaning lies in the field's own details are worded here; the rest take the help of
// their type word, or the word itself when it has none.
std::string meaning(const OutlineEntity& entity, const OutlineField& field) {
  const TypeWord& type = field.type;
  if (type == FieldType::Ref) {
    return "link to " + std::string(field.many ? "several " : "") +
           std::string(field.target.value_or(""));
  }
  if (type == FieldType::Lines) return "line items, " + std::string(field.target.value_or(""));
  if (type == FieldType::Choice) {
    return "one of " + join(field.options.value_or(std::vector<std::string>{}), ", ");
  }
  if (type == FieldType::Formula) return "= " + std::string(field.formula.value_or(""));
  if (type == FieldType::AutoNumber) return "numbered";
  if (type == FieldType::Status) {
    // The states come from the entity, because the status field made by Shape::fields carries no
    // list of them.
    if (!entity.states) return "status: ";
    std::string text = "status: " + join(entity.states->order, " > ");
    if (!entity.states->side.empty()) text += " | " + join(entity.states->side, " | ");
    return text;
  }
  if (auto help = typeWordHelp(type.text())) return std::string(*help);
  return type.str();
}

}  // namespace

// Compiled once, on first use, and shared by later calls.
const AssistPatterns& assistPatterns() {
  static const AssistPatterns patterns = makeAssistPatterns();
  return patterns;
}

std::optional<std::string_view> headName(std::string_view text) {
  const std::size_t end = entityHeadNameEnd(text);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(0, end);
}

// Both a search without a result and a search without a match give nothing.
std::optional<base::RegexMatch> firstMatch(const base::Regex& pattern, std::string_view text) {
  auto found = pattern.search(text);
  if (!found || !*found) return std::nullopt;
  return **found;
}

// Null for no name as well as for an unknown one, so the result of ownerName can be passed
// straight in.
const OutlineEntity* Shape::entity(const std::optional<std::string>& name) const {
  if (!name) return nullptr;
  return _outline.entity(normaliseName(*name));
}

// Returns copies, because the status field is not stored among the fields: it is built here from
// the states and put last.
std::vector<OutlineField> Shape::fields(const OutlineEntity& entity) const {
  std::vector<OutlineField> out(entity.fields.begin(), entity.fields.end());
  if (entity.states) {
    OutlineField status;
    status.name = entity.states->name;
    status.type = FieldType::Status;
    status.note = entity.states->note;
    out.push_back(std::move(status));
  }
  return out;
}

std::optional<OutlineField> Shape::field(const OutlineEntity& entity, std::string_view name) const {
  const std::string normal = normaliseName(name);
  for (OutlineField& field : fields(entity)) {
    // Stored names are compared as they stand. Moving is fine, as the list is a temporary copy.
    if (field.name == normal) return std::move(field);
  }
  return std::nullopt;
}

// Each name must be a field with a target. From invoice, {customer, country} goes to the target of
// invoice.customer and then to the target of its country field. With no names the answer is the
// entity given, null included.
const OutlineEntity* Shape::follow(const OutlineEntity* entity,
                                   const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    if (!entity) return nullptr;
    std::optional<OutlineField> link = field(*entity, name);
    if (!link || !link->target) return nullptr;
    entity = this->entity(link->target);
  }
  return entity;
}

// Reads like "invoice.customer: link to customer, required — who pays", with only the note's first
// line.
std::string Shape::describe(const OutlineEntity& entity, const OutlineField& field) const {
  std::string text = entity.name + "." + field.name + ": " + meaning(entity, field);
  if (field.required) text += ", required";
  if (field.note) text += " — " + firstLine(*field.note);
  return text;
}

std::vector<std::string_view> textLines(std::string_view text) { return splitLines(text); }

// Walks up from the line itself, so a head owns its own line; the line must lie within the text. A
// summary line met before a head means there is no owner.
std::optional<std::string> ownerName(const std::vector<std::string_view>& lines, int line) {
  for (int i = line; i >= 0; --i) {
    const std::string_view t = trimmed(lines[static_cast<std::size_t>(i)]);
    if (t.empty() || t.front() == '#') continue;
    // A head holds a bracket and a summary line starts with its word; other
    // lines spare the matcher.
    if (t.find('[') != std::string_view::npos) {
      if (std::optional<std::string_view> name = headName(t)) return normaliseName(*name);
    }
    if (startsAs(LineShape::Summary, t)) return std::nullopt;
  }
  return std::nullopt;
}

// Takes the name after the first "of", as written.
std::optional<std::string> summaryEntityName(std::string_view line) {
  auto m = firstMatch(assistPatterns().summaryOf, line);
  if (!m) return std::nullopt;
  return std::string(m->str(1));
}

// A token's end counts as inside, so a cursor right behind a word still finds it. Where two tokens
// touch, as 0 to 5 and 5 to 6 do at column 5, the first is kept unless it is punctuation or an
// operator. Tokens must come in line order for the early break.
std::optional<OutlineToken> tokenAt(const std::vector<OutlineToken>& tokens, int line, int column) {
  std::optional<OutlineToken> found;
  for (const OutlineToken& token : tokens) {
    if (token.line > line) break;
    if (token.line != line || token.start > column || column > token.end) continue;
    if (!found || found->kind == OutlineTokenKind::Punctuation ||
        found->kind == OutlineTokenKind::Operator) {
      found = token;
    }
  }
  return found;
}

std::string tokenText(std::string_view line, const OutlineToken& token) {
  // In UTF-8 the two counts differ after a character such as "é": a word behind "é " starts at
  // column 2 but at byte 3.
  const std::size_t start =
      base::byteOffsetOfUtf16Column(line, static_cast<std::size_t>(token.start));
  const std::size_t end = base::byteOffsetOfUtf16Column(line, static_cast<std::size_t>(token.end));
  return std::string(line.substr(start, end - start));
}

// Collects the names left of the token, never those right of it: in "customer.country.name" a
// token on country gives {customer, country}. The result holds at least the token itself, so
// callers may take the last name without a check.
std::vector<std::string> refPath(std::string_view line, const OutlineToken& token) {
  std::vector<std::string> path{tokenText(line, token)};
  std::size_t start = base::byteOffsetOfUtf16Column(line, static_cast<std::size_t>(token.start));
  while (start >= 2 && line[start - 1] == '.') {
    std::size_t begin = start - 1;
    while (begin > 0 && isWordChar(line[begin - 1])) --begin;
    path.insert(path.begin(), std::string(line.substr(begin, start - 1 - begin)));
    start = begin;
  }
  return path;
}

// Without a line break, find gives npos and the whole note is returned.
std::string firstLine(const std::string& note) { return note.substr(0, note.find('\n')); }

// Reads like "invoice_line: line items of invoice, 3 fields"; the count includes the status field.
std::string entityLine(const Shape& shape, const OutlineEntity& entity) {
  std::string text = entity.name + ": ";
  text += entity.kind == EntityKind::Line ? "line items of " + entity.parent.value_or("")
                                          : entity.kind.str();
  text += ", " + std::to_string(shape.fields(entity).size()) + " fields";
  if (entity.note) text += " — " + firstLine(*entity.note);
  return text;
}

}  // namespace corvanta::detail
