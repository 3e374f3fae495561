#pragma once
// What the outline editor help shares: a read-only view over a parsed
// outline (entities, their fields with the status field, links followed),
// the owner entity of a line, reference paths, and the compiled patterns of
// what is typed within a line. A line's shape is told as the outline tells
// it: by the table of line shapes (line_shapes.h) and, for a head, by the
// tokenizer's scan (entityHeadNameEnd).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "outline/line_shapes.h"
#include "outline/readers.h"

namespace corvanta::detail {

struct AssistPatterns {
  base::Regex summaryOf;
  base::Regex quotedValue;
  base::Regex dottedPath;
  base::Regex linkTarget;
  base::Regex lineOf;
  base::Regex summaryEntity;
  base::Regex headBracket;
  base::Regex requiresPart;
  base::Regex whenPart;
  base::Regex stateWritten;
  base::Regex filterPart;
  base::Regex sortOrGroup;
  base::Regex pieceType;
};

const AssistPatterns& assistPatterns();

// The name of the entity head that the line (from its first non-blank
// character) starts with, or nothing.
std::optional<std::string_view> headName(std::string_view text);

// Whether the line (from its first non-blank character) starts as a line of
// the shape does.
inline bool startsAs(LineShape shape, std::string_view text) {
  return lineShape(shape).starts(text);
}

// The first match of the pattern in the text, or nothing.
std::optional<base::RegexMatch> firstMatch(const base::Regex& pattern, std::string_view text);

class Shape {
 public:
  // The shape must outlive this view.
  explicit Shape(const OutlineShape& outline) : _outline(outline) {}

  // The entity of the name (normalised), or null.
  const OutlineEntity* entity(const std::optional<std::string>& name) const;
  // The entity's fields, then its status field when it has states.
  std::vector<OutlineField> fields(const OutlineEntity& entity) const;
  std::optional<OutlineField> field(const OutlineEntity& entity, std::string_view name) const;
  // Follows the links named in turn; the entity itself for no names.
  const OutlineEntity* follow(const OutlineEntity* entity,
                              const std::vector<std::string>& names) const;
  // "<entity>.<field>: <meaning>[, required][ — <note's first line>]".
  std::string describe(const OutlineEntity& entity, const OutlineField& field) const;

  // Every entity with its name, kind and parent only.
  const std::vector<OutlineEntity>& heads() const { return _outline.heads(); }

 private:
  const OutlineShape& _outline;
};

// The text's lines split at line feeds.
std::vector<std::string_view> textLines(std::string_view text);

// The normalised name of the entity whose head stands above the line (the
// line itself included), or nothing below a summary line or above any head.
std::optional<std::string> ownerName(const std::vector<std::string_view>& lines, int line);

// The entity a summary line measures: the name after its first " of ".
std::optional<std::string> summaryEntityName(std::string_view line);

// The token under the position: the first whose span holds the column (end
// included), a later one replacing a punctuation or operator token.
std::optional<OutlineToken> tokenAt(const std::vector<OutlineToken>& tokens, int line, int column);

// The token's text in its line.
std::string tokenText(std::string_view line, const OutlineToken& token);

// The dotted path that ends with the token: "customer", "address", "city".
std::vector<std::string> refPath(std::string_view line, const OutlineToken& token);

// The first line of a note.
std::string firstLine(const std::string& note);

// The hover line of an entity.
std::string entityLine(const Shape& shape, const OutlineEntity& entity);

}  // namespace corvanta::detail
