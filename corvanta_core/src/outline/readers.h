#pragma once
// The line readers of the outline reader. Each takes a trimmed line (or a
// field token) and the record it reads into, and answers a problem message
// or nothing; a reader that answers a problem adds nothing.

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/naming.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "normal_name.h"
#include "outline/text_helpers.h"
#include "outline/text_pool.h"

namespace corvanta::detail {

using Problem = std::optional<std::string>;

// Splits at commas outside round and square brackets and, after a formula
// token's "=", outside single quotes, which enclose its text literals; double
// quotes play no part. Pieces trimmed, empty ones dropped.
std::vector<std::string_view> splitFields(std::string_view text);
// Calls `each` with every piece of splitFields in order, without the list.
template <typename Each>
void forEachField(std::string_view text, const Each& each);
// Splits at ";" outside single or double quotes; pieces trimmed, empty ones
// kept.
std::vector<std::string_view> splitParts(std::string_view text);
// Calls `each` with every piece of splitParts in order, without the list.
template <typename Each>
void forEachPart(std::string_view text, const Each& each);
// A field token in canonical form: name normalised, blanks after the name
// dropped except inside a formula.
std::string normaliseToken(std::string_view token);
// Position of the first ":", "[", "(", "=" or "->" of a token, or npos.
std::size_t firstMarker(std::string_view token);
// Whether one of the items (fields, rules, views, ...) has that name.
template <typename Item, typename Allocator>
bool named(const std::vector<Item, Allocator>& items, std::string_view name) {
  for (const Item& item : items) {
    if (item.name == name) return true;
  }
  return false;
}
// Appends the item; a list's first item makes room for a few, as an
// entity has a few of each element.
template <typename Item, typename Allocator>
void append(std::vector<Item, Allocator>& items, Item&& item) {
  if (items.capacity() == 0) items.reserve(2);
  items.push_back(std::move(item));
}
// A new empty item at the end of the list, made in its place; room as
// append makes it.
template <typename Item>
Item& emplaceItem(OutlineList<Item>& items) {
  if (items.capacity() == 0) items.reserve(2);
  return items.emplace_back();
}
// A new automation's steps take their room where the list's items do.
inline OutlineAutomation& emplaceItem(OutlineList<OutlineAutomation>& items) {
  if (items.capacity() == 0) items.reserve(2);
  return items.emplace_back(items.get_allocator().resource());
}
// The note of gathered comment texts, or nothing: kept in the pool, or its
// own text when the pool is null.
std::optional<OutlineText> noteOf(const std::vector<std::string_view>& texts,
                                  TextPool* pool = nullptr);
// Moves "<field>: <text>" comments (and their indented follow-on lines) into
// the notes of the entity's fields or states; the rest stays in `texts`.
// Their notes are kept in the pool.
void placeComments(std::vector<std::string_view>& texts, OutlineEntity& entity, TextPool& pool);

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

// A filter over the names of an entity's fields and states, for whoever
// reads its tokens one after another: a name it surely does not hold needs
// no walk over the fields to be known as new. Holds a bit for each name
// added (a bit may stand for several names). A plain value.
class TakenNames {
 public:
  // The bit that stands for the name, for a reader that both asks and adds.
  static std::uint64_t bit(std::string_view name);

  void add(std::string_view name) { addBit(bit(name)); }
  void addBit(std::uint64_t bit) { _bits |= bit; }
  // False only for a name never added.
  bool mayHold(std::string_view name) const { return mayHoldBit(bit(name)); }
  bool mayHoldBit(std::uint64_t bit) const { return (_bits & bit) != 0; }

 private:
  std::uint64_t _bits = 0;
};

// Whether the token is a choice token, name[options] (token_shapes.h's
// choiceToken), told without the scanner when its options hold no quote.
bool isChoiceToken(std::string_view token);

// Reads a trimmed field token into an entity all of whose names are in
// `taken`; the name of the field or states the token gives is added to it.
// The names of a choice's options and of states are kept in `pool`.
Problem readField(std::string_view token, OutlineEntity& entity, TakenNames& taken, TextPool& pool);
// Reads every token of a text of field tokens as forEachField cuts it and
// readField reads each piece; their problems are added to `problems` in
// order.
void readFields(std::string_view text, OutlineEntity& entity, TakenNames& taken, TextPool& pool,
                std::vector<std::string>& problems);
Problem readSummary(std::string_view line, ParsedOutline& result);
// A list or view line; its lists of names are kept in the pool.
Problem readView(std::string_view line, OutlineEntity& entity, TextPool& pool);
Problem readAutomation(std::string_view line, OutlineEntity& entity);
// A step line, kept in the pool as written.
Problem readStep(std::string_view line, OutlineAutomation& automation, TextPool& pool);
// A transition or rule line; its required fields and message are kept in
// the pool.
Problem readLogic(std::string_view line, OutlineEntity& entity, TextPool& pool);
// A list of names kept in the reading's pool as they are read: room for
// at most `most` views is made at once, and each name stands in the pool,
// so no list of strings is made and copied after.
class PooledNames {
 public:
  PooledNames(TextPool& pool, std::size_t most)
      : _pool(pool), _views(pool.room<std::string_view>(most)) {}
  // Adds a copy of the name.
  void add(std::string_view name) { addKept(_pool.keep(name)); }
  // Adds a name the pool keeps already.
  void addKept(std::string_view kept) { new (_views + _count++) std::string_view(kept); }
  // Adds the piece normalised, unless that leaves nothing; a piece that is
  // normal already, as most are, is kept as it stands.
  void addNormalised(std::string_view piece) {
    if (isNormalName(piece)) return add(piece);
    const std::string name = normaliseName(piece);
    if (!name.empty()) add(name);
  }
  // The names added; an empty list when there were none, as before any.
  OutlineNames names() const {
    return _count == 0 ? OutlineNames() : OutlineNames::inPool(_views, _count);
  }

 private:
  TextPool& _pool;
  std::string_view* _views;
  std::size_t _count = 0;
};
// The names of a text cut at commas (the columns of a list or view, the
// fields a transition requires): each piece trimmed, empty ones dropped,
// normalised, kept in the pool with the list.
OutlineNames namesAtCommas(std::string_view text, TextPool& pool);

// Characters a reader stops at: the characters and a table of them, made
// at compile time.
struct StopMarks {
  std::string_view chars;
  std::array<bool, 256> table{};

  explicit constexpr StopMarks(std::string_view marks) : chars(marks) {
    for (const char c : marks) table[static_cast<unsigned char>(c)] = true;
  }
};

// The position of the first of the marks at or after `at`, or the text's
// size.
inline std::size_t nextMark(std::string_view text, std::size_t at, const StopMarks& marks) {
  while (at < text.size() && !marks.table[static_cast<unsigned char>(text[at])]) ++at;
  return at;
}

// The characters splitFields acts on.
inline constexpr StopMarks kFieldSplitMarks("=',()[]");

template <typename Each>
void forEachField(std::string_view text, const Each& each) {
  int depth = 0;
  std::size_t start = 0;
  // Single quotes count only after a formula's "=": elsewhere an apostrophe,
  // as in Owner's Name, is part of a name and must not hold the next comma.
  bool formula = false;
  bool quoted = false;
  auto cut = [&](std::size_t end) {
    // The piece trimmed: most start after one blank and end at the comma.
    std::size_t begin = start;
    std::size_t last = end;
    while (begin < last && isSpace(text[begin])) ++begin;
    while (last > begin && isSpace(text[last - 1])) --last;
    if (begin < last) each(text.substr(begin, last - begin));
    start = end + 1;
    formula = false;
  };
  // The open brackets, innermost last: inside a square bracket a quoted
  // choice option is skipped whole.
  std::string open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only these characters change the state; runs of others are passed
    // over at once.
    i = nextMark(text, i, kFieldSplitMarks);
    if (i == text.size()) break;
    const char c = text[i];
    if (c == '=') formula = true;
    if (c == '\'' && !formula && !open.empty() && open.back() == '[' && opensOption(text, i)) {
      const std::size_t close = closingQuote(text, i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '\'' && formula) quoted = !quoted;
    if (quoted) continue;
    if (c == '(' || c == '[') {
      ++depth;
      open += c;
    }
    if (c == ')' || c == ']') {
      --depth;
      if (!open.empty()) open.pop_back();
    }
    if (c == ',' && depth == 0) cut(i);
  }
  cut(text.size());
}

template <typename Each>
void forEachPart(std::string_view text, const Each& each) {
  std::size_t start = 0;
  static constexpr CharacterSet kStops("'\";");
  forEachUnquoted(text, kStops, [&](std::size_t i) {
    each(trimmed(text.substr(start, i - start)));
    start = i + 1;
  });
  each(trimmed(text.substr(start)));
}

}  // namespace corvanta::detail
