// Folds, go-to-definition and hover of the outline editor.

#include "corvanta_core/outline/assist.h"

#include "base/text.h"
#include "corvanta_core/naming.h"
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

// False for an empty line, which therefore ends a fold just as a line at the margin does.
bool startsWithSpace(std::string_view line) {
  return !line.empty() && detail::isSpace(line.front());
}

// Indentation is skipped first; on a line of blanks only, the rest is empty.
bool isSummaryLine(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && detail::isSpace(line[at])) ++at;
  return detail::startsAs(detail::LineShape::Summary, line.substr(at));
}

// The first content line, where the "app" line stops being one; the line
// count when there is none.
std::size_t firstContentLine(const std::vector<std::string_view>& lines) {
  std::size_t at = 0;
  while (at < lines.size() && !detail::isContentLine(lines[at])) ++at;
  return at;
}

// The tokens of one of the lines, as outlineTokens gives them for it.
std::vector<OutlineToken> lineTokens(const std::vector<std::string_view>& lines,
                                     std::size_t firstContent, std::size_t line) {
  std::vector<OutlineToken> tokens;
  // The flag holds up to and including the first content line. Without any content line,
  // firstContent is the line count and the flag holds for all lines.
  detail::tokensOfLine(lines[line], static_cast<int>(line), line <= firstContent, tokens);
  return tokens;
}

// The token under the position and the lines, or nothing. Only the
// position's line is tokenized: a keystroke's answers must not cost a pass
// of the tokenizer over a long text.
struct Query {
  // Views into the caller's text, so a Query must not outlive it.
  std::vector<std::string_view> lines;
  std::size_t firstContent = 0;
  OutlineToken token;
  std::string_view line() const { return lines[static_cast<std::size_t>(token.line)]; }
};

// Nothing for a line outside the text or a column that touches no token. Columns count UTF-16
// units, as the tokens do.
std::optional<Query> query(std::string_view text, int line, int column) {
  Query q;
  q.lines = detail::textLines(text);
  if (line < 0 || static_cast<std::size_t>(line) >= q.lines.size()) return std::nullopt;
  q.firstContent = firstContentLine(q.lines);
  auto token = detail::tokenAt(lineTokens(q.lines, q.firstContent, static_cast<std::size_t>(line)),
                               line, column);
  if (!token) return std::nullopt;
  q.token = *token;
  return q;
}

// Where entities and fields are defined, tokenizing only the lines that can
// tell: a head has a bracket, and a field's line stands under its head.
class Definitions {
 public:
  // Keeps a reference, so the Query has to outlive this object.
  explicit Definitions(const Query& q) : _q(q) {}

  // The name must be normalised already; only the token's text is normalised here. When several
  // heads carry the name, the first one wins.
  std::optional<OutlinePosition> entityLine(const std::string& name) const {
    for (std::size_t line = 0; line < _q.lines.size(); ++line) {
      if (_q.lines[line].find('[') == std::string_view::npos) continue;
      for (const OutlineToken& token : lineTokens(_q.lines, _q.firstContent, line)) {
        if (token.kind == Kind::Entity && normalised(token) == name) {
          return OutlinePosition{token.line, token.start};
        }
      }
    }
    return std::nullopt;
  }

  // Scans from the entity's head down to the next head, so a field of the same name in a later
  // entity is not taken for this one. Both names must come normalised.
  std::optional<OutlinePosition> fieldPosition(const std::string& entity,
                                               const std::string& field) const {
    auto head = entityLine(entity);
    if (!head) return std::nullopt;
    for (auto line = static_cast<std::size_t>(head->line); line < _q.lines.size(); ++line) {
      for (const OutlineToken& token : lineTokens(_q.lines, _q.firstContent, line)) {
        // The head line itself is scanned too, as fields may stand on it; comparing lines keeps
        // its own entity token from ending the search at once.
        if (token.kind == Kind::Entity && token.line > head->line) return std::nullopt;
        if (token.kind == Kind::Field && normalised(token) == field) {
          return OutlinePosition{token.line, token.start};
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::string normalised(const OutlineToken& token) const {
    return normaliseName(detail::tokenText(_q.lines[static_cast<std::size_t>(token.line)], token));
  }

  const Query& _q;
};

// Whether describing a token of the kind needs the entities read; words,
// types, functions and options are answered without a pass over the text.
bool needsEntities(Kind kind) {
  return kind == Kind::Entity || kind == Kind::EntityRef || kind == Kind::Field ||
         kind == Kind::FieldRef || kind == Kind::State;
}

// The hover line of a token that needs no entities.
std::optional<std::string> describeWord(Kind kind, const std::string& t) {
  switch (kind) {
    case Kind::Type: {
      // The word is turned into its type first, and the help is looked up by the type's own text.
      auto help = typeWordHelp(typeFromWord(t).text());
      return t + ": " + std::string(help.value_or("not a type"));
    }
    case Kind::Function: {
      auto help = functionHelp(base::asciiLower(t));
      if (!help) return t + ": not a function";
      return std::string(*help);
    }
    case Kind::Keyword: {
      auto help = keywordHelp(base::asciiLower(t));
      // A keyword without help gives no hover at all, unlike an unknown type or function, which is
      // reported as such.
      if (!help) return std::nullopt;
      return std::string(*help);
    }
    case Kind::Option:
      return t + ": an option";
    default:
      return std::nullopt;
  }
}

// The owner must have states; the caller checks. With the order draft, sent, paid and the side
// state void, "sent" in invoice gives "sent: a state of invoice, draft > sent > paid | void".
std::string stateLine(const OutlineEntity& owner, const std::string& state) {
  std::string text =
      state + ": a state of " + owner.name + ", " + detail::join(owner.states->order, " > ");
  if (!owner.states->side.empty()) text += " | " + detail::join(owner.states->side, " | ");
  return text;
}

}  // namespace

std::vector<OutlineFold> outlineFolds(std::string_view text) {
  const std::vector<std::string_view> lines = detail::textLines(text);
  std::vector<OutlineFold> folds;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (startsWithSpace(lines[i])) continue;
    if (!detail::headName(detail::trimmed(lines[i]))) continue;
    std::size_t end = i + 1;
    // A line made of blanks starts with space but still ends the fold, hence the second test.
    while (end < lines.size() && startsWithSpace(lines[end]) &&
           !detail::trimmed(lines[end]).empty()) {
      ++end;
    }
    if (end - i > 1) folds.push_back({static_cast<int>(i), static_cast<int>(end)});
  }
  return folds;
}

// An entity reference leads to its head, a field reference to the field at the end of its path,
// and a state to the field that lists the states. Other tokens have no definition to go to.
std::optional<OutlinePosition> outlineDefinition(std::string_view text, int line, int column) {
  auto q = query(text, line, column);
  if (!q) return std::nullopt;
  const std::string name = normaliseName(detail::tokenText(q->line(), q->token));
  const Definitions definitions(*q);
  if (q->token.kind == Kind::EntityRef) return definitions.entityLine(name);
  // Only a field reference or a state needs the entities read: the other
  // tokens are answered without a pass over the text.
  if (q->token.kind != Kind::FieldRef && q->token.kind != Kind::State) return std::nullopt;
  const detail::OutlineShape parsed(q->lines);
  const Shape shape(parsed);
  const std::optional<std::string> owner = detail::ownerName(q->lines, line);
  if (q->token.kind == Kind::FieldRef) {
    std::optional<std::string> start = owner;
    // A summary line belongs to no entity block, so its paths start from the entity it names after
    // "of".
    if (isSummaryLine(q->line())) {
      if (auto measured = detail::summaryEntityName(q->line())) start = measured;
    }
    // In "customer.city" with the cursor on city, the path is {customer, city}: city is split off,
    // the link customer is followed, and city is looked up in the entity reached. Without a dot
    // the path left is empty and follow answers the start itself.
    std::vector<std::string> path = detail::refPath(q->line(), q->token);
    const std::string last = normaliseName(path.back());
    path.pop_back();
    const OutlineEntity* reached = shape.follow(shape.entity(start), path);
    if (!reached) return std::nullopt;
    return definitions.fieldPosition(reached->name, last);
  }
  const OutlineEntity* entity = shape.entity(owner);
  if (!entity || !entity->states) return std::nullopt;
  auto position = definitions.fieldPosition(entity->name, entity->states->name);
  // On the line that defines the states there is nowhere to go.
  if (!position || position->line == line) return std::nullopt;
  return position;
}

std::optional<std::string> outlineDescribe(std::string_view text, int line, int column) {
  auto q = query(text, line, column);
  if (!q) return std::nullopt;
  const std::string t(detail::trimmed(detail::tokenText(q->line(), q->token)));
  // Answered before the outline is parsed, which keeps hovering over plain words cheap.
  if (!needsEntities(q->token.kind)) return describeWord(q->token.kind, t);
  const detail::OutlineShape parsed(q->lines);
  const Shape shape(parsed);
  const OutlineEntity* owner = shape.entity(detail::ownerName(q->lines, line));
  switch (q->token.kind) {
    case Kind::Entity:
    case Kind::EntityRef: {
      const OutlineEntity* entity = shape.entity(t);
      if (!entity) return "no entity " + t + " yet";
      return detail::entityLine(shape, *entity);
    }
    case Kind::Field: {
      if (!owner) return std::nullopt;
      auto field = shape.field(*owner, t);
      if (!field) return std::nullopt;
      return shape.describe(*owner, *field);
    }
    case Kind::FieldRef: {
      const OutlineEntity* start = owner;
      // Replaces the owner even when the summary names no known entity; there is then no answer.
      if (isSummaryLine(q->line())) start = shape.entity(detail::summaryEntityName(q->line()));
      if (!start) return std::nullopt;
      std::vector<std::string> path = detail::refPath(q->line(), q->token);
      const std::string last = path.back();
      path.pop_back();
      const OutlineEntity* reached = shape.follow(start, path);
      auto field = reached ? shape.field(*reached, last) : std::nullopt;
      if (!field) {
        // The last name goes back on, so the message shows the reference up to the token, as in
        // "customer.cty: no such field".
        path.push_back(last);
        return detail::join(path, ".") + ": no such field";
      }
      return shape.describe(*reached, *field);
    }
    case Kind::State:
      // Without known states the bare word is still shown.
      if (!owner || !owner->states) return t;
      return stateLine(*owner, t);
    default:
      return std::nullopt;
  }
}

}  // namespace corvanta
