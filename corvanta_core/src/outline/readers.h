#pragma once
// The line readers of the outline reader. Each takes a trimmed line (or a
// field token) and the record it reads into, and answers a problem message
// or nothing; a reader that answers a problem adds nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta::detail {

using Problem = std::optional<std::string>;

// Splits at commas outside round and square brackets and, after a formula
// token's "=", outside single quotes, which enclose its text literals; double
// quotes play no part. Pieces trimmed, empty ones dropped.
std::vector<std::string_view> splitFields(std::string_view text);
// Splits at ";" outside single or double quotes; pieces trimmed, empty ones
// kept.
std::vector<std::string_view> splitParts(std::string_view text);
// A field token in canonical form: name normalised, blanks after the name
// dropped except inside a formula.
std::string normaliseToken(std::string_view token);
// Position of the first ":", "[", "(", "=" or "->" of a token, or npos.
std::size_t firstMarker(std::string_view token);
// Whether one of the items (fields, rules, views, ...) has that name.
template <typename Item>
bool named(const std::vector<Item>& items, std::string_view name) {
  for (const Item& item : items) {
    if (item.name == name) return true;
  }
  return false;
}
// The note of gathered comment texts, or nothing.
std::optional<std::string> noteOf(const std::vector<std::string_view>& texts);
// Moves "<field>: <text>" comments (and their indented follow-on lines) into
// the notes of the entity's fields or states; the rest stays in `texts`.
void placeComments(std::vector<std::string_view>& texts, OutlineEntity& entity);

// Whether a trimmed line is a transition or rule line: one without a bracket,
// or one whose brackets stand inside its condition or message (a line of the
// full form, or any line starting with the word that is no entity head).
bool isLogicLine(std::string_view t);
// The text an entity head is matched in: the name before the first "["
// normalised and joined to the rest by one blank.
std::string headText(std::string_view t);

// What an entity's fields are read from once they are asked for: the field
// text of its head, the comments above the head, and its continuation lines
// with the comments above each (views into the text).
struct PendingFields {
  std::string headFields;
  std::vector<std::string_view> comments;
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> lines;
  bool read = false;
};

// The entities with their fields, states and notes as parseOutline reads
// them, without their other elements, the summaries and the application's
// note: what the editor help needs. The heads (name, kind, parent) are read
// at once; the rest of an entity is read the first time `entity` answers it,
// by the same rules, so that a completion reads only the entities it names.
// The text must outlive the shape. Use from one thread.
class OutlineShape {
 public:
  explicit OutlineShape(std::string_view text);
  // The text split into lines by splitLines; the lines must outlive the
  // shape.
  explicit OutlineShape(const std::vector<std::string_view>& lines);

  // Every entity in text order, with its name, kind and parent only.
  const std::vector<OutlineEntity>& heads() const { return _outline.entities; }
  // The entity of the name (exact), read in full; null when there is none.
  const OutlineEntity* entity(std::string_view name) const;
  // Every entity read in full, as one reading.
  ParsedOutline readAll() const;

 private:
  mutable ParsedOutline _outline;
  mutable std::vector<PendingFields> _pending;
};

// The whole shape of the text at once (OutlineShape::readAll).
ParsedOutline parseOutlineShape(std::string_view text);

Problem readField(std::string_view token, OutlineEntity& entity);
Problem readSummary(std::string_view line, ParsedOutline& result);
// A list or view line.
Problem readView(std::string_view line, OutlineEntity& entity);
// A specification text; nothing when a kind of part comes twice.
std::optional<OutlineSpec> readSpec(std::string_view text);
Problem readAutomation(std::string_view line, OutlineEntity& entity);
Problem readStep(std::string_view line, OutlineAutomation& automation);
// A transition or rule line.
Problem readLogic(std::string_view line, OutlineEntity& entity);

}  // namespace corvanta::detail
